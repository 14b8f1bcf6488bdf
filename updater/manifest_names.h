// The rules for the names of managed files, shared by the launcher's update
// and boot paths and by the publisher: which record names may be installed,
// which are beta builds, the names the launcher keeps for its own files in
// the managed directory, and where a managed file lives on disk. Stateless;
// any thread may call these.
#pragma once

class Buffer;

// The longest record name taken, in bytes. The local manifest reads lines of
// at most 1,023 characters, and no file system stores a path component longer
// than 255; a name within 255 bytes in all fits both with room for the hash
// and size before it.
const int kvu_manifest_name_limit = 255;

// 1 when a record name may be installed as a path below the target directory
// and survives a save and load of the local manifest: not empty, at most
// kvu_manifest_name_limit bytes, no leading blank (the record reader skips
// it), no control character, no ".." component (components end at '/' or
// '\', since directory creation treats both as separators), and not one of
// the launcher's own files (kvu_is_launcher_file_name).
int kvu_is_safe_manifest_name(const char *name);

// 1 when the name stands for one of the files the launcher itself keeps in
// the managed directory, or names no file there at all ("", "/", "./"):
//   update_manifest.lst  the local manifest (and its save temporaries),
//   download.tmp         the download in progress (and its .new, .zst and
//                        .resume companions),
//   lock.tmp             the updater lock,
//   pending_removals.lst old builds whose files are still to be removed
//                        (updater/build_cleanup.h),
//   deltas               the server's folder of deltas.
// A name is refused when its first component is one of these, or one of these
// followed by '.' and anything (so that temporaries to come are covered too),
// whatever follows below it: a build at "lock.tmp/x" would turn the lock into
// a folder. The comparison ignores ASCII case (a
// case-insensitive file system takes "Lock.TMP" for the lock) and skips
// leading '/' and "./" components, which lead to the same file.
int kvu_is_launcher_file_name(const char *name);

// The pending-removals file's name in the managed directory.
extern const char kvu_pending_removals_name[];

// 1 when a record name is a beta build's: it contains "beta" (case-sensitive).
int kvu_is_beta_manifest_name(const char *name);

// Appends where a managed file lives: "<directory>/<name>", or with no
// directory (null or empty) the name relative to the current directory, its
// leading '/'s dropped so that it never becomes an absolute path.
void kvu_managed_file_path(Buffer *out, const char *directory, const char *name);

// Appends a record name for a status line, with control characters shown as
// '?', so that a hostile name cannot drive the terminal the lines go to.
void kvu_append_printable_name(Buffer *out, const char *name);
// Resets out to "<prefix><name><suffix>", the name as above.
void kvu_quote_name(Buffer *out, const char *prefix, const char *name, const char *suffix);
