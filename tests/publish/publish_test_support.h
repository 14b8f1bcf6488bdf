// Test helper for the publisher: the whole content of an update area, to
// show that a refused command left it exactly as it was.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

// Every entry below the folder by relative path: a file's bytes, or
// "(folder)".
inline std::map<std::string, std::string> folder_contents(const std::string &folder) {
  std::map<std::string, std::string> all;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
    all[std::filesystem::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? read_file(entry.path().string()) : "(folder)";
  return all;
}
