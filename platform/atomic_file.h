// Whole-file replacement that never leaves a half-written file behind: the new
// content goes to a temporary file in the target's directory, which is flushed,
// synced to disk and then renamed over the target. Until commit succeeds the
// target keeps its old content. The object owns the temporary file and its
// stream; an object destroyed before commit removes the temporary file.
#pragma once

#include <cstdio>

class zarn_atomic_file {
 public:
  zarn_atomic_file();
  ~zarn_atomic_file();
  zarn_atomic_file(const zarn_atomic_file &) = delete;
  zarn_atomic_file &operator=(const zarn_atomic_file &) = delete;

  // Creates the temporary file for the target path and returns a stream open
  // for writing on it, or null (nothing is created then). An existing
  // target's permission bits are carried over to the new file. Temporary
  // files of the same target left by processes that no longer run (killed
  // during a save) are removed first.
  FILE *open(const char *target_path);
  FILE *stream() const { return file; }
  // Checks the stream for write errors, flushes, fsyncs, closes and renames
  // the temporary file over the target: 1 on success. On any failure the
  // temporary file is removed, the target is untouched, and 0 is returned.
  int commit();
  // Closes and removes the temporary file without touching the target.
  void abandon();

  const char *temporary_path() const { return temp_path; }

 private:
  FILE *file;
  char *target;
  char *temp_path;
};

// Removes the temporary files that saves of target_path left behind in
// processes that no longer run (killed during a save). open() does this for
// its own target; an owner whose program may go many starts without saving a
// file calls it at start-up, so that such leftovers do not stay for good.
void zarn_atomic_file_remove_stale(const char *target_path);

// Syncs the directory that holds path (its text before the last '/', or "."),
// which makes a rename inside it durable. Best effort: failures are ignored.
void zarn_sync_parent_directory(const char *path);
