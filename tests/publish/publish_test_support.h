// Test helpers for the publisher: the whole content of an update area, to
// show that a refused command left it exactly as it was, and a launcher's
// update run against what the area serves.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/update_job.h"
#include "updater/update_layout.h"
#include "updater/update_run.h"

// Every entry below the folder by relative path: a file's bytes, or
// "(folder)".
inline std::map<std::string, std::string> folder_contents(const std::string &folder) {
  std::map<std::string, std::string> all;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
    all[std::filesystem::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? read_file(entry.path().string()) : "(folder)";
  return all;
}

// A launcher's update run for a player folder (made here when new: its
// "executables" folder, manifest and trust file inside), set to the server
// with the keys: its result, with what it printed in *output.
inline int player_update_run(const std::string &server, const std::string &keys, const std::string &player,
                             std::string *output) {
  const std::string exe = player + "/executables";
  mkdir(exe.c_str(), 0700);
  const std::string manifest = exe + "/update_manifest.lst";
  const std::string temporary = exe + "/download.tmp";
  const std::string trust = player + "/update_trust.lst";
  zarn_stdout_update_events events;
  zarn_update_job job = {{server.c_str(), keys.c_str(), "", trust.c_str()},
                         update_layout::root_path, update_layout::list_name, manifest.c_str(), exe.c_str(),
                         temporary.c_str(), nullptr, nullptr, global_verbose_level, &events,
                         zarn_default_update_bounds()};
  stdout_capture out;
  int result = zarn_run_update(job);
  out.restore();
  *output = out.text();
  return result;
}

// The sample client's source with one call added (the code and strings
// after it move), written to path: false when the source no longer holds
// the line the edit replaces.
inline bool write_sample_client_with_a_call_added(const std::string &path) {
  std::string edited = read_file(std::string(OSTRAND_SOURCE_DIR) + "/tools/sample_client.c");
  const std::string line = "if (fclose(f) != 0) return 2;";
  const size_t at = edited.find(line);
  if (at == std::string::npos) return false;
  edited.replace(at, line.size(), "if (fclose(f) != 0) { puts(\"the record could not be written\"); return 2; }");
  return write_file(path, edited);
}
