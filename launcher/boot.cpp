#include "launcher/boot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wx/window.h>

#include "launcher/launcher_app.h"
#include "launcher/launcher_config.h"
#include "platform/debug_log.h"
#include "platform/process_launch.h"
#include "util/record_file.h"
#include "util/sorted_heap.h"

int executable_filename_cmp(void *a, void *b) {
  return strcmp(static_cast<const char *>(b), static_cast<const char *>(a));
}

void fill_executable_name_list() {
  if (local_file_manifest_list.load_file(manifest_file_name.text()) <= 0) return;
  if (local_file_manifest_list.remove_entries_for_deleted_files(executable_dest_dir.text()) <= 0) return;
  SortedVoidHeap heap(executable_filename_cmp);
  int beta = config_get_beta_test_enable();
  for (const kvu_file_manifest_entry *entry = local_file_manifest_list.first(); entry; entry = entry->next) {
    if (!entry->name) continue;
    if (beta || !strstr(entry->name, "beta")) heap.store(entry->name);
  }
  while (heap.count > 0) executable_name_list.push(static_cast<const char *>(heap.get()));
}

void launcher_mw::generate_sorted_executable_list() { fill_executable_name_list(); }

void write_crash_detect_file(const char *name) {
  FILE *file = fopen(crash_detect_filename.text(), "wb");
  if (!file) {
    if (zarn_client_debug_log_level > 0)
      zarn_client_debug_log_function("write_crash_detect_file(), unable to open file '%s' for writing.\n",
                                     crash_detect_filename.text());
    return;
  }
  fprintf(file, "%s\n", name);
  fclose(file);
}

static void hide_and_exit(wxWindow *frame) {
  if (frame) frame->Hide();
  exit(0);
}

void launcher_boot(wxWindow *frame) {
  fill_executable_name_list();

  char previous_boot_name[1024] = "";
  if (FILE *file = fopen(crash_detect_filename.text(), "rb")) {
    fget_line(file, previous_boot_name, sizeof previous_boot_name);
    fclose(file);
  }

  int count = executable_name_list.count();
  if (count == 0) {
    if (zarn_client_debug_log_level > 0) {
      zarn_client_debug_log_function("\n");
      zarn_client_debug_log_function("Sorry, no executables found - cannot start game.\n");
      zarn_client_debug_log_function("This launcher will attempt to download one if you restart it.\n");
      zarn_client_debug_log_function("If this message continues to occur, please notify the game admin.\n");
      zarn_client_debug_log_function("\n");
    }
    hide_and_exit(frame);
  }

  if (zarn_client_debug_log_level > 2)
    zarn_client_debug_log_function("Loaded %d entries from current manifest file '%s'.\n", count,
                                   manifest_file_name.text());
  for (int i = 0; i < count; i++)
    if (zarn_client_debug_log_level > 1)
      zarn_client_debug_log_function("Got executable filename '%s'.\n", executable_name_list[i]);

  for (int i = 0; i < count; i++) {
    const char *name = executable_name_list[i];
    if (strcmp(name, previous_boot_name) == 0) {
      if (zarn_client_debug_log_level > 0)
        zarn_client_debug_log_function("Previous boot of image '%s' failed.\n", name);
      if (count > 1) {
        if (zarn_client_debug_log_level > 0) zarn_client_debug_log_function("Skipping, will try older images.\n");
        continue;
      }
      if (zarn_client_debug_log_level > 0) zarn_client_debug_log_function("No other images, retrying.\n");
    }
    write_crash_detect_file(name);

    Buffer path;
    path.append(executable_dest_dir.text());
    path.append("/");
    path.append(name);
    if (zarn_client_debug_log_level > 2) zarn_client_debug_log_function("Trying executable '%s'.\n", path.text());
    char *arguments[] = {const_cast<char *>(name), const_cast<char *>("-l"), const_cast<char *>(launcher_version),
                         nullptr};
    fflush(nullptr);
    zarn_boot_exec(path.text(), arguments);
    if (zarn_client_debug_log_level > 0) {
      zarn_client_debug_log_function("Boot exec for filename '%s' failed.\n", path.text());
      zarn_client_debug_log_function("Trying next in line.\n");
    }
  }

  if (zarn_client_debug_log_level > 0) {
    zarn_client_debug_log_function("Sorry, no valid executables found - cannot start game.\n");
    zarn_client_debug_log_function("If this message continues to occur, please notify the game admin.\n");
  }
  exit(0);
}
