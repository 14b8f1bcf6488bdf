// The lock of an update area: every command that changes an area holds it
// from its first read of the area to its last write, so that two runs at
// once (two admins, a script beside a timer) take turns instead of each
// writing a list made from what it read before the other wrote. The lock is
// an advisory lockf lock on "lock.tmp" in the area (mode 0600, empty): a
// name launchers keep for their own files (kvu_is_launcher_file_name), so it
// is never taken for a build nor listed, and nothing reads its content. A
// lockf lock ends when the process closes any descriptor of the file, so
// nothing else in the tool opens lock.tmp. The object owns the descriptor;
// one thread.
#pragma once

#include <string>

// The lock file's name in the area.
extern const char publish_lock_name[];

class publish_area_lock {
 public:
  publish_area_lock() = default;
  ~publish_area_lock() { release(); }
  publish_area_lock(const publish_area_lock &) = delete;
  publish_area_lock &operator=(const publish_area_lock &) = delete;

  // Takes the area's lock, trying again every 100 ms while another process
  // holds it, for at most wait_seconds (0: one try). 1 when held; 0 with a
  // one-line *error when the wait ran out or the lock file cannot be made
  // (with the system's reason).
  int take(const char *area, int wait_seconds, std::string *error);
  void release();

 private:
  int descriptor = -1;
};
