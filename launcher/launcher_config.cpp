/*
 * Loads and saves the launcher's two stored settings as a small XML document, and picks the update
 * settings without touching that document. Loading checks the header line, then passes the content
 * of the launcher_config element to load_xml_system_config. It ends by comparing the stored
 * version with the built-in one and saves on a mismatch, so a load can also write to disk. Saving
 * works from the beta flag in memory and the built-in version, and does not consult the old file.
 */
#include "launcher/launcher_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/debug_log.h"
#include "util/buffer.h"
#include "util/record_file.h"
#include "util/text_parse.h"
#include "util/xml.h"

std::atomic<int> beta_test_enable{0};
// Replaced while loading and left alone by save_system_config, so after an upgrade it still names
// the previous version for the rest of the run, although the file already holds the new one.
char *old_launcher_version = nullptr;
const char launcher_version[] = OSTRAND_LAUNCHER_VERSION;

namespace {
const char config_file_name[] = "/launcher.cfg";
enum { config_text_size = 1000 };

// The path of the settings file, or 0 when no configuration directory is set.
int config_file_path(Buffer *path) {
  // Without a directory nothing is appended, and both callers give up before they touch the disk.
  const char *directory = zarn_client_get_config_directory_path();
  if (!directory) return 0;
  path->append(directory);
  path->append(config_file_name);
  return 1;
}

void write_leaf(zarn_xml_writer *writer, const char *name, const char *text) {
  writer->start_tag(name, 0, nullptr);
  writer->write_string(text);
  writer->end_tag(name, 0);
}
}  // namespace

// Expects the reader to stand just inside the element. Each tag read here has its content taken by
// read_data or passed over by skip_data before the next read_tag, which keeps the reader in step
// with the document.
void load_xml_system_config(zarn_xml_file_reader *reader) {
  if (!reader) return;
  char tag[config_text_size];
  while (reader->read_tag(tag, sizeof tag)) {
    if (wordcmp(tag, "launcher_version")) {
      char text[config_text_size];
      if (reader->read_data(text, sizeof text)) {
        // The old string is released only after the new text was read, so a failed read keeps the
        // earlier value. If the element appears twice, the last one wins and the first copy is not
        // leaked.
        zarn_string_free(&old_launcher_version);
        old_launcher_version = zarn_string_dup(text);
      }
    } else if (wordcmp(tag, "beta_test_enable")) {
      // Read into a plain int first, because the setting itself is atomic; it stays unchanged when
      // the content cannot be read.
      int value = 0;
      if (reader->read_data(&value)) beta_test_enable = value;
    } else {
      // Unknown elements do not stop the load, but they are lost at the next save, which writes
      // just the two known ones.
      reader->skip_data();
    }
  }
}

void load_system_config() {
  Buffer path;
  if (!config_file_path(&path)) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("Unable to load system config - no config file directory.\n");
    return;
  }
  if (zarn_client_debug_log_level > log_level_details)
    zarn_client_debug_log_function("load_system_config_file() - using core config file name '%s'.\n", path.text());
  FILE *f = fopen(path.text(), "rb");
  if (!f) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("Unable to load system config - cannot open config file '%s'.\n", path.text());
  } else {
    char line[config_text_size];
    // Gives the header check a valid empty string should fget_line store nothing, as with an empty
    // file.
    line[0] = 0;
    fget_line(f, line, sizeof line);
    zarn_xml_file_reader reader(f);
    if (!reader.check_xml_header_string(line)) {
      if (zarn_client_debug_log_level > log_level_errors)
        zarn_client_debug_log_function("Warning in load_system_config_file() - bad XML header, bailing.\n");
    } else {
      char tag[config_text_size];
      while (reader.read_tag(tag, sizeof tag)) {
        if (wordcmp(tag, "launcher_config")) {
          load_xml_system_config(&reader);
        } else {
          if (zarn_client_debug_log_level > log_level_errors)
            zarn_client_debug_log_function("load_system_config_file() got unknown tag '%s'\n", tag);
          reader.skip_data();
        }
      }
    }
    // Closed before the version check below, which may replace this same file.
    fclose(f);
  }
  // A null version covers a first run, a refused header and a file without the version element;
  // each gets a fresh file. With "1.0" stored and "1.1" built in, strcmp is not 0 and the file is
  // rewritten, carrying over the beta flag just read.
  if (!old_launcher_version || strcmp(old_launcher_version, launcher_version) != 0) save_system_config();
}

void save_system_config() {
  Buffer path;
  if (!config_file_path(&path)) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("Unable to save system config - no config file directory.\n");
    return;
  }
  // The new file replaces the old one only once it is complete on disk, so a
  // failure at any point keeps the previous settings file as it was.
  zarn_atomic_file out;
  FILE *f = out.open(path.text());
  bool saved = false;
  if (f) {
    zarn_xml_file_writer writer(f);
    // A header that cannot be written means the new file is useless: it is abandoned, and the
    // early return skips the commit.
    if (writer.print_standard_header() <= 0) {
      if (zarn_client_debug_log_level > log_level_errors)
        zarn_client_debug_log_function(
            "Error in save_system_config_file(), unable to write to system config file '%s'.\n", path.text());
      out.abandon();
      return;
    }
    if (zarn_client_debug_log_level > log_level_details)
      zarn_client_debug_log_function("Saving system config to file '%s'.\n", path.text());
    writer.start_tag("launcher_config", 1, nullptr);
    write_leaf(&writer, "launcher_version", launcher_version);
    char number[1024];
    snprintf(number, sizeof number, "%d", beta_test_enable.load());
    write_leaf(&writer, "beta_test_enable", number);
    writer.end_tag("launcher_config", 1);
    writer.print_blank_line();
    // There is no fclose here, because the stream came from out.open. The commit has to follow the
    // last write, since it puts the new file in place of the old.
    saved = out.commit() == 1;
  }
  // Reached with saved still false both when the open gave no stream and when the commit did not
  // return 1, so one message serves both cases.
  if (!saved && zarn_client_debug_log_level > log_level_errors)
    zarn_client_debug_log_function("Unable to save system config - cannot open config file '%s'.\n", path.text());
  fflush(nullptr);
}

const char *config_get_previous_launcher_version() { return old_launcher_version; }

const char *config_get_launcher_version() { return launcher_version; }

int config_get_beta_test_enable() { return beta_test_enable; }

void config_set_beta_test_enable(int value) {
  // The exchange stores the new value and fetches the old in one step, so the comparison uses the
  // value really replaced. The raw numbers are compared: 0 to 0 writes nothing, while 1 to 2 saves
  // although both mean on.
  const int old_value = beta_test_enable.exchange(value);
  if (value != old_value) save_system_config();
}

const char *launcher_update_server() {
  return zarn_update_setting_choice(OSTRAND_UPDATE_SERVER_DEFAULT, getenv("OSTRAND_UPDATE_SERVER"));
}

const char *launcher_update_ca_file() {
  return zarn_update_setting_choice(OSTRAND_UPDATE_CA_FILE_DEFAULT, getenv("OSTRAND_UPDATE_CA_FILE"));
}

zarn_update_settings launcher_update_settings(Buffer *trust_path) {
  // Emptied first so that the same buffer can be used again; otherwise a second call would append
  // a second path to the first.
  trust_path->reset();
  trust_path->append(zarn_client_get_config_directory_path());
  trust_path->append("/update_trust.lst");
  zarn_update_settings settings;
  settings.servers = launcher_update_server();
  settings.public_keys =
      zarn_update_setting_choice(OSTRAND_UPDATE_PUBLIC_KEYS_DEFAULT, getenv("OSTRAND_UPDATE_PUBLIC_KEYS"));
  settings.ca_file = launcher_update_ca_file();
  // Taken after the last append, so that it points to the finished path.
  settings.trust_file_path = trust_path->text();
  return settings;
}
