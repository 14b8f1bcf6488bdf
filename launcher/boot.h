// The boot: lists the client executables that the local manifest names and
// that exist, newest name first, skips the one whose previous boot failed,
// records the one about to start in "bootname.txt" and replaces this process
// with it. The candidate names point into local_file_manifest_list. The
// choice among the candidates and the check of a build before it starts are
// the check's (launcher/verified_boot.h); "bootname.txt" and its
// double-start lock rule are updater/crash_detect_file.h's. GUI thread only,
// once the updater thread has finished.
#pragma once

class wxWindow;

// 1 when the local manifest names a boot candidate whose file exists and
// that the check of the installed builds did not find damaged or pulled (the
// boot may still find an unchecked one damaged); the manifest is read afresh.
int launcher_has_boot_candidates();

// Fills executable_name_list from the manifest at manifest_file_name, leaving
// out names whose files are missing under executable_dest_dir and, unless
// beta test mode is on, names containing "beta".
void fill_executable_name_list();

// Boots the first usable candidate: the process is replaced. When none can
// start, the "Sorry, no ... executables found" lines are logged and, with a
// frame, the call returns so that the window can say why
// (launcher_mw::stay_until_dismissed, which ends the process with status 0);
// without a frame the process exits with status 0.
void launcher_boot(wxWindow *frame);
