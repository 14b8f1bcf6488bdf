// Test helper: a manifest entry parsed from one record line ("hash size
// name"), owned by the caller. The parse must succeed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "updater/file_manifest.h"

inline std::unique_ptr<kvu_file_manifest_entry> entry_from(const std::string &line) {
  kvu_file_manifest_entry *entry = nullptr;
  EXPECT_EQ(1, parse_manifest_entry("test", line.c_str(), &entry));
  return std::unique_ptr<kvu_file_manifest_entry>(entry);
}
