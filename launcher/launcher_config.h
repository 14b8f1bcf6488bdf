// The launcher's settings. Kept between runs in "launcher.cfg" in the
// configuration directory: beta test mode and the version of the launcher that
// last wrote the file. This module owns both; the stored version is a heap
// string. Also the update settings in force, read afresh from the build and
// the environment on each call, so every thread may ask for them and the
// start-up, the main window and the updater lock all take them from here.
#pragma once

#include <atomic>

#include "updater/update_settings.h"

class Buffer;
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

// The update settings in force. Each of the build-time values (servers,
// public keys, CA file) is replaced by its environment variable
// (OSTRAND_UPDATE_SERVER, OSTRAND_UPDATE_PUBLIC_KEYS, OSTRAND_UPDATE_CA_FILE)
// when that holds more than blanks; an empty variable never clears a build
// value, so it cannot turn signature checking off. The trust file is
// "update_trust.lst" in the configuration directory; its path is written to
// trust_path, which must outlive the returned settings.
zarn_update_settings launcher_update_settings(Buffer *trust_path);
// The update server setting and the CA file alone, as above.
const char *launcher_update_server();
const char *launcher_update_ca_file();
