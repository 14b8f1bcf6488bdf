// Whole-file reads and the publisher's writes: every file the tool puts into
// an update area or a key directory goes through zarn_atomic_file, so a
// reader sees the old file or the complete new one, never a part. Stateless;
// any thread.
#pragma once

#include <string>

// Failures name the system's reason ("Permission denied", "No space left on
// device") as strerror gives it.

// Reads at most limit bytes of the file into *bytes. 1 on success; 0 with
// *error when it cannot be read or is larger than limit; -1 (no error text)
// when it does not exist.
int publish_read_file(const char *path, size_t limit, std::string *bytes, std::string *error);

// Replaces the file with the bytes in one step. mode 0 keeps the mode of an
// existing file (new files get 0666 less the umask); any other mode is set
// before the first byte is written. 1 on success, 0 with *error.
int publish_write_file(const char *path, const std::string &bytes, int mode, std::string *error);

// Copies the source file to the target in one step (mode 0644, an area
// file) and returns the copy's size and lowercase hex SHA-256 (read back
// from the copy). 1 on success, 0 with *error.
int publish_copy_file(const char *source, const char *target, long long *size, std::string *sha256,
                      std::string *error);

// 1 when the path names an existing directory.
int publish_is_directory(const char *path);
// 1 when anything exists at the path (a dangling symbolic link too).
int publish_path_exists(const char *path);
