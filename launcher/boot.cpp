#include "launcher/boot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wx/window.h>

#include "launcher/launcher_state.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_update.h"
#include "launcher/verified_boot.h"
#include "platform/debug_log.h"
#include "platform/process_launch.h"
#include "updater/crash_detect_file.h"
#include "updater/manifest_names.h"

void fill_executable_name_list() {
  // If either call returns 0 or less, no candidates are added, and launcher_boot treats an empty
  // list as nothing to start.
  if (local_file_manifest_list.load_file(manifest_file_name.text()) <= 0) return;
  if (local_file_manifest_list.remove_entries_for_deleted_files(executable_dest_dir.text()) <= 0) return;
  PointerArray<const kvu_file_manifest_entry> entries;
  // The entries array is a temporary ordering; the names pushed below belong to the manifest,
  // which must stay loaded and unchanged while the candidates are in use.
  launcher_order_boot_candidates(local_file_manifest_list, config_get_beta_test_enable(), &entries);
  for (int i = 0; i < entries.count(); ++i) executable_name_list.push(entries[i]->name);
}

int launcher_has_boot_candidates() {
  kvu_file_manifest manifest;
  if (manifest.load_file(manifest_file_name.text()) <= 0) return 0;
  if (manifest.remove_entries_for_deleted_files(executable_dest_dir.text()) <= 0) return 0;
  PointerArray<const kvu_file_manifest_entry> entries;
  launcher_order_boot_candidates(manifest, config_get_beta_test_enable(), &entries);
  // What the check found counts: a damaged or pulled build will not start.
  const launcher_installed_check &check = launcher_events.check;
  for (int i = 0; i < entries.count(); ++i)
    if (!check.ran() || !launcher_build_damaged(check.recorded_state(entries[i]->name))) return 1;
  return 0;
}

// The manifest entry the candidate name points into.
static const kvu_file_manifest_entry *find_manifest_entry(const char *name) {
  // The search compares addresses, not text, so a copy of the name would find nothing and give
  // null.
  const kvu_file_manifest_entry *entry = local_file_manifest_list.first();
  while (entry && entry->name != name) entry = entry->next;
  return entry;
}

// Nothing is installed that the manifest lists: the five lines.
static void log_no_candidates() {
  if (zarn_client_debug_log_level > log_level_errors) {
    zarn_client_debug_log_function("\n");
    zarn_client_debug_log_function("Sorry, no executables found - cannot start game.\n");
    zarn_client_debug_log_function("This launcher will attempt to download one if you restart it.\n");
    zarn_client_debug_log_function("If this message continues to occur, please notify the game admin.\n");
    zarn_client_debug_log_function("\n");
  }
}

// The starting states of the candidates: what this process's check recorded,
// or (without a check in this process: the boot driven on its own) verified
// for every candidate, as before checks existed.
static void initial_states(int *states, int count) {
  const launcher_installed_check &check = launcher_events.check;
  for (int i = 0; i < count; i++)
    states[i] = check.ran() ? check.recorded_state(executable_name_list[i]) : build_verified;
}

// Writes the crash-detect file and replaces the process with the build; on
// return the start failed (logged).
static void try_start(const char *name) {
  write_crash_detect_file(crash_detect_filename.text(), name);
  Buffer path;
  kvu_managed_file_path(&path, executable_dest_dir.text(), name);
  if (zarn_client_debug_log_level > log_level_details)
    zarn_client_debug_log_function("Trying executable '%s'.\n", path.text());
  char *arguments[] = {const_cast<char *>(name), const_cast<char *>("-l"), const_cast<char *>(launcher_version),
                       nullptr};
  fflush(nullptr);
  zarn_boot_exec(path.text(), arguments);
  if (zarn_client_debug_log_level > log_level_errors) {
    zarn_client_debug_log_function("Boot exec for filename '%s' failed.\n", path.text());
    zarn_client_debug_log_function("Trying next in line.\n");
  }
}

// Goes through the candidates in the boot choice's order, checking a build
// before it starts when no check has yet; returns only when none started.
static void start_first_usable(const char *previous_boot_name) {
  const int count = executable_name_list.count();
  const char **names = new const char *[count];
  int *states = new int[count];
  int previous_index = -1;
  for (int i = 0; i < count; i++) {
    names[i] = executable_name_list[i];
    if (previous_index < 0 && strcmp(names[i], previous_boot_name) == 0) previous_index = i;
  }
  initial_states(states, count);
  const int require_digest = launcher_events.check.requires_digest();
  bool previous_logged = false;
  int check_first = 0;
  // Each pass settles one candidate (checked, or tried and failed).
  for (int pass = 0; pass < 2 * count; pass++) {
    int i = launcher_next_boot_candidate(names, states, count, previous_boot_name, &check_first);
    if (i < 0) break;
    if (check_first) {
      states[i] = launcher_check_build(find_manifest_entry(names[i]), executable_dest_dir.text(), require_digest);
      if (launcher_build_damaged(states[i])) launcher_print_damaged_build(launcher_events, names[i], states[i]);
      continue;
    }
    if (!previous_logged && previous_index >= 0 && previous_index <= i) {
      previous_logged = true;
      if (zarn_client_debug_log_level > log_level_errors) {
        zarn_client_debug_log_function("Previous boot of image '%s' failed.\n", previous_boot_name);
        zarn_client_debug_log_function(previous_index == i ? "No other images, retrying.\n"
                                                           : "Skipping, will try older images.\n");
      }
    }
    try_start(names[i]);
    states[i] = build_start_failed;
  }
  delete[] names;
  delete[] states;
}

void launcher_boot(wxWindow *frame) {
  fill_executable_name_list();
  int count = executable_name_list.count();
  if (count == 0) {
    log_no_candidates();
    // The window stays to say why; without one there is nothing to show.
    if (frame) return;
    exit(0);
  }
  if (zarn_client_debug_log_level > log_level_details)
    zarn_client_debug_log_function("Loaded %d entries from current manifest file '%s'.\n", count,
                                   manifest_file_name.text());
  for (int i = 0; i < count; i++)
    if (zarn_client_debug_log_level > log_level_more)
      zarn_client_debug_log_function("Got executable filename '%s'.\n", executable_name_list[i]);

  char previous_boot_name[1024];
  read_previous_boot_name(crash_detect_filename.text(), previous_boot_name, sizeof previous_boot_name);
  start_first_usable(previous_boot_name);

  if (zarn_client_debug_log_level > log_level_errors) {
    zarn_client_debug_log_function("Sorry, no valid executables found - cannot start game.\n");
    zarn_client_debug_log_function("If this message continues to occur, please notify the game admin.\n");
  }
  if (!frame) exit(0);
}
