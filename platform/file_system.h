// File-system helpers of the platform layer: thin POSIX wrappers, recursive
// directory creation, the writeable-directory probe and exclusive advisory
// file locks. Callers own the descriptors these return.
#pragma once

class Buffer;

char *zarn_getcwd(char *buffer, int size);
int zarn_chdir(const char *path);
int zarn_file_unlink(const char *path);
// Creates every directory of the path up to its last '/' or '\'; the text
// after the last separator is taken to be a file name and not created. On
// failure the path that failed is appended to error (when given).
int zarn_recursive_mkdir(const char *path, int mode, Buffer *error);
// Creates the directory (mode 0700) and proves a file can be created in it.
// The probe "xx-rw-test.qqq.<process id>" is created exclusively and never
// through a symbolic link; whatever sat at its path before is removed (not
// followed). Probers at the same time never fail each other: one that finds
// its name taken meanwhile tries "xx-rw-test.qqq.<process id>.<n>" (n from 1,
// a few times). On failure the last probe path tried is appended to error.
int zarn_create_and_check_writeable_directory(const char *path, int mode, Buffer *error);
// Clears the way for a file the caller is about to create or empty in a
// folder it owns: a symbolic link planted there would make the write change
// whatever the link points to. A link at path is reported (a warning naming
// the path) and removed, never followed. 1 when no link stands at path now,
// 0 when one does (it could not be removed).
int zarn_remove_symbolic_link(const char *path);
// 1 for a regular file itself, not a link to one.
int zarn_is_regular_file(const char *path);
// Empties the file in place, never through a link: a link found there is
// removed instead (reported as above), and a file that cannot be emptied is
// removed. A missing file stays missing.
void zarn_empty_file(const char *path);
// Makes the file's content durable (fsync) before it replaces another: 1 on
// success, 0 when it cannot be opened (a link in its place included) or synced.
int zarn_sync_file(const char *path);
// Exclusive lockf lock without waiting: the descriptor holding it, or -1. A
// link at the path is never followed (the lock is then unavailable, ELOOP).
int zarn_try_get_file_lock(const char *path);
// The same lock attempt, telling a lock that another process holds apart from
// one that cannot be had here at all (the file cannot be created or opened:
// permissions, a read-only file system, no such directory). *descriptor is
// the descriptor holding the lock when taken, else -1; *error_number the
// errno of the failed call when unavailable, else 0.
enum zarn_file_lock_result { zarn_lock_unavailable = -1, zarn_lock_held_elsewhere = 0, zarn_lock_taken = 1 };
zarn_file_lock_result zarn_try_get_file_lock_result(const char *path, int *descriptor, int *error_number);
int zarn_release_file_lock(int descriptor);
int zarn_get_program_run_lock(const char *path);
void zarn_release_program_run_lock();
