// The boot: lists the client executables that the local manifest names and
// that exist, newest name first, skips the one whose previous boot failed,
// records the one about to start in "bootname.txt" and replaces this process
// with it. The candidate names point into local_file_manifest_list.
// The boot leaves a shared flock on "bootname.txt" open across the exec, so
// the started client holds it while it runs: a name found in the file while
// that lock is held is a start under way in another launcher, not a crash.
#pragma once

class wxWindow;

// Heap order of the candidates: strcmp of b against a, so the greatest name
// comes out first.
int executable_filename_cmp(void *a, void *b);

// 1 when the local manifest names a boot candidate whose file exists and
// that the check of the installed builds did not find damaged or pulled (the
// boot may still find an unchecked one damaged); the manifest is read afresh.
int launcher_has_boot_candidates();

// Fills executable_name_list from the manifest at manifest_file_name, leaving
// out names whose files are missing under executable_dest_dir and, unless
// beta test mode is on, names containing "beta".
void fill_executable_name_list();

// Reads the first line of the crash-detect file (the image whose boot was
// last tried) into name; empty when there is none.
void read_crash_detect_file(char *name, int size);

// Writes the name and a newline as the whole crash-detect file.
void write_crash_detect_file(const char *name);

// Boots the first usable candidate: the process is replaced. When none can
// start, the "Sorry, no ... executables found" lines are logged and, with a
// frame, the call returns so that the window can say why
// (launcher_mw::stay_until_dismissed, which ends the process with status 0);
// without a frame the process exits with status 0.
void launcher_boot(wxWindow *frame);
