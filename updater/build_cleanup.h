// Removal of old client builds from the player's disk: of each kind (ordinary,
// beta: kvu_is_beta_manifest_name) the newest kvu_builds_kept_per_kind builds
// by the boot order (greatest name by strcmp) stay, and so does the build the
// crash-detect file named when the update run started (the boot may still
// fall back to it); every other installed build loses its record in the local
// manifest and then its file. A build the publisher has pulled goes in the
// same way, whatever its place.
//
// What may go: only a record whose name is safe (kvu_is_safe_manifest_name)
// and whose file below the managed directory is a regular file, reached
// without following a symbolic link. A link, an unlisted file or anything
// else there is never touched, and a record whose file is missing or is not
// a regular file neither counts towards the kept builds nor goes.
//
// Order on disk, so that a kill at any point leaves no record without its
// file and no file that is never cleaned:
//   1. the records that go are written to the pending-removals file
//      "pending_removals.lst" in the managed directory (in one step, through
//      zarn_atomic_file);
//   2. the local manifest without them is saved (in one step);
//   3. their files are removed;
//   4. the pending-removals file is removed, or rewritten with the removals
//      that failed.
// Every later call first finishes a pending-removals file it finds: a record
// the manifest lists again (the save in step 2 never happened, or the build
// was installed again since) is dropped from it, and any other's file is
// removed when it is still the regular file of the size recorded there and
// holds the build the record's hash text names (a recognised digest,
// updater/file_digest.h). The file cannot prove that this launcher wrote it,
// so a planted or stale one never removes anything but such a build; a
// record without a digest leaves its file in place.
//
// The pending-removals file (one of the launcher's own names, see
// kvu_is_launcher_file_name) is a comment line, one manifest record per build
// (hash text, the file's size on disk when its removal was decided, name),
// and the line "# end". A file that is not a regular file, is larger than
// 256 KiB, has a line that does not parse or lacks the end line is reported
// and removes nothing; it is itself removed when it is a regular file.
//
// Failures (a file that cannot be removed, a save that fails) are reported
// through the status callback and as warnings through library_code_notify,
// and never stop anything: a save that fails leaves every file in place.
// Stateless; the update run calls it on its own thread after its selection
// step, with the manifest its file updater holds.
#pragma once

class kvu_file_manifest;

// Builds of each kind that stay.
const int kvu_builds_kept_per_kind = 2;

// The decision alone. names[i] and installed[i] (1 when the record's file is
// a regular file on disk) for each of count records; keep_name is the name
// the crash-detect file holds (null or "" for none); pulled[i] (pulled may be
// null) is 1 for a build the publisher has pulled: it always goes, even as
// keep_name, and does not count towards the builds kept. Sets goes[i] to 1
// for each record that goes and 0 for the others; returns how many go. A
// record counts (and may go) only when it is installed and its name is safe.
int kvu_choose_builds_to_remove(const char *const *names, const int *installed, int count, const char *keep_name,
                                int *goes, const int *pulled = nullptr);

// Receives each status line ("Removed old build 'tamsel_1.097'.").
typedef void (*kvu_cleanup_report_function)(void *context, const char *line);
// Asked of each record: 1 for a build the publisher has pulled (a signed
// list's "pulled:" field); context is the report's.
typedef int (*kvu_pulled_function)(const char *name, void *context);

// Finishes a pending-removals file, then removes the old builds of manifest
// (the run's local manifest, saved to manifest_path; records leave it only
// once the saved file no longer holds them) from directory. crash_detect_name
// as for kvu_choose_builds_to_remove. report and pulled may be null; a
// pulled build's removal gets its own line ("Removed build '<name>': the
// publisher has pulled it."). Returns the number of builds whose files were
// removed.
int kvu_remove_old_builds(kvu_file_manifest *manifest, const char *manifest_path, const char *directory,
                          const char *crash_detect_name, kvu_cleanup_report_function report, void *context,
                          kvu_pulled_function pulled = nullptr);
