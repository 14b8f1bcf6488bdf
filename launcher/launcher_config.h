// The launcher's settings kept between runs in "launcher.cfg" in the
// configuration directory: beta test mode and the version of the launcher that
// last wrote the file. This module owns both settings; the stored version is a
// heap string.
#pragma once

#include <atomic>

class zarn_xml_file_reader;

// 0 off, any other value on. Written on the GUI thread, read by the updater
// thread and the boot, hence atomic.
extern std::atomic<int> beta_test_enable;
// The version read from the file, or null when it had none.
extern char *old_launcher_version;
// The version of this launcher, written into launcher.cfg and passed to the client.
// Set by the build (OSTRAND_LAUNCHER_VERSION in the top CMakeLists.txt).
extern const char launcher_version[];  // "1.096-mst-alpha1"

// Reads the file, then rewrites it when another launcher version wrote it.
void load_system_config();
// Writes the whole file from the current settings; the previous file is
// replaced only by a complete new one.
void save_system_config();
// Reads the content of the "launcher_config" element.
void load_xml_system_config(zarn_xml_file_reader *reader);

const char *config_get_previous_launcher_version();
const char *config_get_launcher_version();
int config_get_beta_test_enable();
// Stores the value and saves the file when it differs from the stored one.
void config_set_beta_test_enable(int value);
