/*
 * Sends the process-wide debug log to a temporary file and reads it back from a remembered offset.
 * The constructor opens the log and calls clear() to skip what opening wrote; the searches then
 * work on text(), which starts at that offset. Log name and level are global, so two captures must
 * not overlap.
 */
#include "tests/support/report_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/debug_log.h"
#include "tests/support/temp_dir.h"

report_capture::report_capture(int level) : saved_level(zarn_client_debug_log_level), offset(0) {
  char name[] = "/tmp/ostrand-test-log-XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  log_path = name;
  if (zarn_client_is_debug_logfile_open()) zarn_client_debug_logfile_close();
  zarn_client_set_debug_logfile_name(log_path.c_str());
  zarn_client_debug_log_level = level;
  // Open now, so the log is open for the whole test and the open's own
  // report is not part of what the test reads.
  zarn_client_try_debug_logfile_open();
  clear();
}

report_capture::~report_capture() {
  if (zarn_client_is_debug_logfile_open()) zarn_client_debug_logfile_close();
  zarn_client_set_debug_logfile_name(nullptr);
  zarn_client_debug_log_level = saved_level;
  unlink(log_path.c_str());
}

std::string report_capture::text() const {
  const std::string all = read_file(log_path);
  // The comparison keeps substr() from getting a position beyond the end.
  return offset < static_cast<long>(all.size()) ? all.substr(static_cast<size_t>(offset)) : std::string();
}

bool report_capture::has_line(const std::string &line) const {
  std::istringstream in(text());
  std::string l;
  while (std::getline(in, l))
    if (l == line) return true;
  return false;
}

bool report_capture::contains(const std::string &fragment) const {
  return text().find(fragment) != std::string::npos;
}

// Truncates nothing: the current end of the file becomes the new start, or 0 if the file cannot be
// opened.
void report_capture::clear() {
  offset = 0;
  if (FILE *f = fopen(log_path.c_str(), "rb")) {
    fseek(f, 0, SEEK_END);
    offset = ftell(f);
    fclose(f);
  }
}
