// Test helper: points the debug log at a private file so that a test can read
// back exactly what went through library_code_notify and the debug log.
#pragma once

#include <string>

class report_capture {
 public:
  // Opens the debug log on a fresh file and sets the level to `level` (3
  // shows category 256 reports too); the destructor restores both.
  explicit report_capture(int level = 3);
  ~report_capture();
  report_capture(const report_capture &) = delete;
  report_capture &operator=(const report_capture &) = delete;

  // Everything written to the debug log since construction (or clear()).
  std::string text() const;
  // True when some whole line of the log equals `line` (without its "\n").
  bool has_line(const std::string &line) const;
  bool contains(const std::string &fragment) const;
  void clear();
  const std::string &path() const { return log_path; }

 private:
  std::string log_path;
  int saved_level;
  long offset;
};
