// The crash-detect file "bootname.txt": one line naming the build that a
// launcher last tried to start (a name relative to the executables folder).
// Its one home: the launcher's boot writes it just before each start and
// reads it with the double-start lock rule below; the check of the installed
// builds and the update run's clean-up read the name as it stands. Nothing
// else opens the file. The client may empty it once it runs well.
//
// The lock rule. The file alone cannot tell a build that crashed at its last
// start from one that another launcher, started at the same moment, is
// starting right now: both leave its name in the file. So every boot holds a
// shared flock on the file from before it writes the name, and that
// descriptor stays open across the exec (no close-on-exec): the client
// inherits the lock and holds it for as long as it runs. A name read while
// someone else holds the lock is a start under way, not a failed one; a
// client that crashed is gone and its lock with it. flock rather than lockf:
// an flock belongs to the open file, not to the process, so it survives the
// exec and this process can test it; plain reads and writes ignore it, so
// the file's format and the client's emptying of it stay as they are.
//
// Threads: stateless; each call opens the file itself. The boot's read keeps
// one descriptor open for the rest of the process, by design.
#pragma once

// The file's first line (carriage returns dropped, no newline) into name, at
// most size - 1 characters; empty when the file is missing or holds no line.
// The name as it stands: a build being started elsewhere and one whose start
// failed read alike, so this is the read for keeping that build on the disk.
void read_crash_detect_file(const char *path, char *name, int size);

// The boot's read, with the lock rule: takes an exclusive flock without
// waiting (so that no launcher writes between the test and the read), reads
// the name, then holds the lock shared for the rest of this process and the
// client it becomes. The name is left empty when another process held the
// lock (logged at level > 0: "Image '...' is being started by another
// launcher, not a failed boot."). Without a lock (the file cannot be opened
// or created, or the file system has no flock) the name counts as it stands.
void read_previous_boot_name(const char *path, char *name, int size);

// Writes the name and a newline as the whole file (mode "wb"). A file that
// cannot be opened is logged at level > 0 ("write_crash_detect_file(), unable
// to open file '...' for writing.") and the boot goes on.
void write_crash_detect_file(const char *path, const char *name);
