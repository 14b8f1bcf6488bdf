// Verified boot: a client build starts only when its file still matches what
// the local manifest records for it (its size and, when the hash text is a
// digest, its digest), so bytes damaged on disk after the install are never
// run and never blamed on the build through the crash-detect rule.
//
// The check runs on the updater thread right after the update run, over the
// builds the boot may choose, in the boot's order, and stops at the first one
// that checks out. A damaged build that this run's server list names is
// downloaded again through the run's file updater and checked again; any
// other damaged build loses its record in the local manifest (saved whole, in
// one step) and its file stays for the next update to replace. The outcomes
// are kept in a launcher_installed_check (the launcher has one, in its update
// events: launcher/launcher_update.h) for the boot (launcher/boot), which
// skips a damaged build like a failed image, never falls back to one, and
// checks any build it reaches that was not checked yet. This module includes
// neither of those: it stands on the updater and the launcher's state.
//
// Threads: the updater thread calls launcher_installed_check's begin, its
// check after the run and its finish; the outcomes it records are read by the
// GUI thread only once downloader_finished is 1, which the updater thread
// sets after the check. running() may be read from any thread.
#pragma once

#include <atomic>

#include "updater/update_job.h"

class kvu_file_manifest;
class kvu_file_manifest_entry;
class zarn_file_updater;
template <class T>
class PointerArray;

// What is known about a boot candidate.
enum launcher_build_state {
  build_unchecked = 0,
  build_verified = 1,
  build_wrong_size = 2,
  build_wrong_hash = 3,
  build_unreadable = 4,
  // Signed mode only: a hash text that is not a digest proves nothing.
  build_no_digest = 5,
  // Verified, but starting it failed in this boot.
  build_start_failed = 6,
  // The publisher has pulled it (a signed list's "pulled:" field): never
  // started, never downloaded again, whatever its file holds.
  build_pulled = 7
};

// 1 for the states in which a build must never start (damaged or pulled).
int launcher_build_damaged(int state);
// The reason shown for a damaged state ("wrong hash"), null for the others.
const char *launcher_build_damage_text(int state);
// The state a file check result (a zarn_digest_* code of updater/file_digest.h)
// gives a build whose record holds hash_text. require_digest is 1 in signed
// mode, where a record without a digest does not verify.
int launcher_build_state_for(int digest_result, const char *hash_text, int require_digest);

// What follows a check of a build.
enum launcher_check_action {
  check_action_boot = 0,    // verified: the boot may start it
  check_action_repair = 1,  // damaged, and this run can download it again
  check_action_drop = 2     // damaged: drop its record, go on with the next build
};
// listed_now: the server list of this run names the build (0 without a list).
int launcher_check_action_for(int state, int listed_now);

// The boot choice over the candidates in boot order (newest name first) with
// their states: the index of the build to go on with, or -1 when none is
// left; *check_first is set to 1 when that build must be checked before it
// may start. A damaged build is never chosen, nor one whose start already
// failed. The previous boot's image (bootname.txt) is passed over while the
// list holds any other build that is not damaged, started or not; so it is
// retried only as the last build standing, and a damaged build is never the
// last resort.
int launcher_next_boot_candidate(const char *const *names, const int *states, int count,
                                 const char *previous_boot_name, int *check_first);

// Heap order of the boot candidates' names: strcmp of b against a, so the
// greatest name comes out first.
int executable_filename_cmp(void *a, void *b);

// The boot candidates of a manifest, newest name first: entries with a name,
// leaving out beta builds (kvu_is_beta_manifest_name) unless beta is set.
void launcher_order_boot_candidates(const kvu_file_manifest &manifest, int beta,
                                    PointerArray<const kvu_file_manifest_entry> *out);

// Checks one installed build against its record: a launcher_build_state.
int launcher_check_build(const kvu_file_manifest_entry *entry, const char *directory, int require_digest);

// Prints the status line of a damaged build to events.
void launcher_print_damaged_build(zarn_update_events &events, const char *name, int state);

// The check of the installed builds and what it found, for one launcher
// process: the updater thread runs the check, the GUI thread (the boot and
// the status line) reads what it recorded. The outcome store holds no heap
// memory, so an exit while the check runs ('q') has nothing to tear down
// under the updater thread.
class launcher_installed_check {
 public:
  launcher_installed_check();

  // Updater thread, before the update run: forgets the last outcomes and
  // takes the signed-mode setting (require_digest 1 when update keys are
  // set) and where status lines go.
  void begin(int require_digest, zarn_update_events *events);
  // The end of a run that reached its selection step: checks the installed
  // builds with the run's updater at hand for repairs.
  void check_after_update_run(const zarn_update_finish &finish);
  // Updater thread, after the update run: checks the installed builds from
  // the local manifest on disk unless check_after_update_run has done so (the
  // run stopped before its list was known: nothing can be downloaded again),
  // then clears the running mark.
  void finish();

  // Any thread: 1 while a check is running.
  int running() const { return check_running.load(); }
  // GUI thread, after the updater thread has finished: 1 when a check ran in
  // this process (the boot then checks any build it reaches unchecked).
  int ran() const { return check_ran; }
  // GUI thread, after the updater thread has finished: the state the check
  // recorded for the name, or build_unchecked.
  int recorded_state(const char *name) const;
  // The signed-mode setting of the last check.
  int requires_digest() const { return require_digest_setting; }

 private:
  struct repair_means;
  void check_candidates(kvu_file_manifest *manifest, const repair_means *repair);
  int repair_build(const repair_means &repair, const kvu_file_manifest_entry *record);
  void record_state(const char *name, int state);

  // Only damaged builds and the one that verified are recorded (the check
  // stops there), so a small fixed store suffices; a build it has no room
  // for reads as unchecked and the boot checks it itself.
  struct recorded_build {
    char name[1024];
    int state;
  };
  enum { record_capacity = 64 };
  recorded_build recorded[record_capacity];
  int recorded_count;
  int check_ran;
  int check_done_by_hook;
  int require_digest_setting;
  zarn_update_events *events;
  std::atomic<int> check_running;
};
