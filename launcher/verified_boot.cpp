/*
 * Decides which installed builds may start by checking them against their manifest records, in
 * descending name order, until one verifies. After begin, an update run calls
 * check_after_update_run, which can download a damaged build again through that run's updater;
 * finish does the check from the saved manifest if that call did not come. Both paths go through
 * check_candidates, which drops damaged records it could not repair and records the state of each
 * build it settles. recorded_state then answers by name from that table.
 */
#include "launcher/verified_boot.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_config.h"
#include "launcher/launcher_state.h"
#include "updater/crash_detect_file.h"
#include "updater/file_digest.h"
#include "updater/file_updater.h"
#include "updater/manifest_names.h"
#include "updater/release_control.h"
#include "util/buffer.h"
#include "util/sorted_heap.h"

namespace {

// Lets the heap, which handles bare pointers, order manifest entries by name; both names must be
// non-null.
int entry_name_cmp(void *a, void *b) {
  return executable_filename_cmp(static_cast<kvu_file_manifest_entry *>(a)->name,
                                 static_cast<kvu_file_manifest_entry *>(b)->name);
}

const kvu_file_manifest_entry *find_listed(const kvu_file_manifest_entry *listed, const char *name) {
  for (; listed; listed = listed->next)
    if (listed->name && strcmp(listed->name, name) == 0) return listed;
  return nullptr;
}

void say(zarn_update_events *events, const char *prefix, const char *name, const char *suffix) {
  Buffer line;
  line.append(prefix);
  line.append(name);
  line.append(suffix);
  if (events) events->status(line.text());
}

}  // namespace

// The run's repair means, when the server's list is known.
struct launcher_installed_check::repair_means {
  zarn_file_updater *updater;
  const kvu_file_manifest_entry *listed;
  const zarn_fetch_plan *plan;  // the run's, with the server that delivered the list
  // Passed back to the updater together with the plan, so a repair starts from the server that
  // delivered the list.
  int list_server;
  const zarn_release_controls *controls;
};

launcher_installed_check::launcher_installed_check()
    : recorded_count(0),
      check_ran(0),
      check_done_by_hook(0),
      require_digest_setting(0),
      events(nullptr),
      check_running(0) {}

// Keeps one state per name: a second call for the same name overwrites the first.
void launcher_installed_check::record_state(const char *name, int state) {
  for (int i = 0; i < recorded_count; ++i)
    if (strcmp(recorded[i].name, name) == 0) {
      recorded[i].state = state;
      return;
    }
  // A name that does not fit is left out rather than cut short, since a shortened name would match
  // no later look-up. recorded_state then reports build_unchecked for it, as it does for a build
  // that finds the table full.
  if (recorded_count == record_capacity || strlen(name) >= sizeof recorded[0].name) return;
  snprintf(recorded[recorded_count].name, sizeof recorded[0].name, "%s", name);
  recorded[recorded_count++].state = state;
}

// Downloads the listed build again through the run's updater (temporary
// file, size and digest check, rename, manifest record) and checks the
// installed file once more: its new state.
int launcher_installed_check::repair_build(const repair_means &repair, const kvu_file_manifest_entry *record) {
  PointerArray<const kvu_file_manifest_entry> one;
  one.push(record);
  repair.updater->update(*repair.plan, repair.list_server, one);
  // The file is checked against the record the manifest holds after the update, so the result does
  // not rest on the update call having succeeded. No record counts as build_unreadable, which
  // leads to the build being dropped.
  const kvu_file_manifest_entry *entry = repair.updater->manifest.get(record);
  return entry ? launcher_check_build(entry, executable_dest_dir.text(), require_digest_setting) : build_unreadable;
}

// Checks the candidates of the manifest in boot order until one verifies,
// repairing or dropping the damaged ones; saves the manifest when records
// were dropped.
void launcher_installed_check::check_candidates(kvu_file_manifest *manifest, const repair_means *repair) {
  PointerArray<const kvu_file_manifest_entry> entries;
  launcher_order_boot_candidates(*manifest, config_get_beta_test_enable(), &entries);
  int count = entries.count();
  if (count == 0) return;
  const char **names = new const char *[count];
  int *states = new int[count];
  for (int i = 0; i < count; ++i) {
    names[i] = entries[i]->name;
    states[i] = build_unchecked;
    // A pulled build is neither checked nor repaired: the run's clean-up
    // removes it, and should that fail it still never starts.
    if (repair && repair->controls && repair->controls->is_pulled(names[i])) {
      // build_pulled counts as damaged, so launcher_next_boot_candidate passes over this build and
      // the loop below neither checks it nor adds it to dropped.
      states[i] = build_pulled;
      record_state(names[i], build_pulled);
    }
  }
  char previous[1024];
  read_crash_detect_file(crash_detect_filename.text(), previous, sizeof previous);

  PointerArray<const kvu_file_manifest_entry> dropped;
  int check_first = 0;
  // Each pass settles one unchecked build, so count passes are enough.
  for (int pass = 0; pass < count; ++pass) {
    // With builds c, b and a, all unchecked and none the previous boot, c is picked first. If it
    // is damaged and cannot be repaired, the next pass picks b. Once b verifies, the third pass
    // returns b again with check_first 0 and the loop ends, leaving a unchecked. Files that are
    // not needed for the boot are thus not read.
    int i = launcher_next_boot_candidate(names, states, count, previous, &check_first);
    if (i < 0 || !check_first) break;
    int state = launcher_check_build(entries[i], executable_dest_dir.text(), require_digest_setting);
    if (launcher_build_damaged(state) && events) launcher_print_damaged_build(*events, names[i], state);
    const kvu_file_manifest_entry *listed = repair ? find_listed(repair->listed, names[i]) : nullptr;
    // In signed mode only a SHA-256 in the signed list vouches for the bytes
    // a repair would install; without one the build is dropped instead.
    if (listed && require_digest_setting && !zarn_is_sha256_text(listed->hash)) {
      say(events, "Installed file '", names[i], "' cannot be downloaded again: the list gives no SHA-256 for it.");
      listed = nullptr;
    }
    // listed can only be non-null when repair is, so the dereference of repair below needs no test
    // of its own.
    if (launcher_check_action_for(state, listed != nullptr) == check_action_repair) {
      state = repair_build(*repair, listed);
      if (state == build_verified) say(events, "Installed file '", names[i], "' was downloaded again.");
    }
    // The state may be the one after a repair. Passing 0 for the list turns any damage that
    // remains into a drop, so each build gets one repair attempt at most.
    if (launcher_check_action_for(state, 0) == check_action_drop) dropped.push(entries[i]);
    states[i] = state;
    record_state(names[i], state);
  }

  // The names point into the entries, so records go only after the walk.
  for (int i = 0; i < dropped.count(); ++i) manifest->remove_entry(dropped[i]->name);
  if (dropped.count() > 0 && !manifest->save_file(manifest_file_name.text()))
    say(events, "Unable to save manifest file '", manifest_file_name.text(),
        "'; the damaged builds stay listed but will not start.");
  delete[] names;
  delete[] states;
}

// The arguments are swapped to sort in descending byte order: "build-0102" comes before
// "build-0101".
int executable_filename_cmp(void *a, void *b) {
  return strcmp(static_cast<const char *>(b), static_cast<const char *>(a));
}

// build_unchecked, build_verified and build_start_failed are not damage: a build that failed to
// start keeps its record, and launcher_next_boot_candidate excludes it separately.
int launcher_build_damaged(int state) {
  return state == build_wrong_size || state == build_wrong_hash || state == build_unreadable ||
         state == build_no_digest || state == build_pulled;
}

// Returns null for a state that is not damage, so callers test launcher_build_damaged before they
// append the text.
const char *launcher_build_damage_text(int state) {
  switch (state) {
    case build_wrong_size: return zarn_digest_result_text(zarn_digest_size_mismatch);
    case build_wrong_hash: return zarn_digest_result_text(zarn_digest_hash_mismatch);
    case build_unreadable: return zarn_digest_result_text(zarn_digest_unreadable);
    case build_no_digest: return "no digest to check";
    case build_pulled: return "pulled by the publisher";
    default: return nullptr;
  }
}

int launcher_build_state_for(int digest_result, const char *hash_text, int require_digest) {
  switch (digest_result) {
    case zarn_digest_ok:
      // A matching file is not enough when a digest is required: the hash text must also be of a
      // kind zarn_digest_name_for_hash_text recognises. If it is not, the same file gives
      // build_no_digest with require_digest 1 and build_verified with 0.
      return require_digest && !zarn_digest_name_for_hash_text(hash_text) ? build_no_digest : build_verified;
    case zarn_digest_size_mismatch: return build_wrong_size;
    case zarn_digest_hash_mismatch: return build_wrong_hash;
    // Any result not named above counts as unreadable, so an unexpected value cannot make a build
    // bootable.
    default: return build_unreadable;
  }
}

int launcher_check_action_for(int state, int listed_now) {
  if (!launcher_build_damaged(state)) return check_action_boot;
  return listed_now ? check_action_repair : check_action_drop;
}

int launcher_next_boot_candidate(const char *const *names, const int *states, int count,
                                 const char *previous_boot_name, int *check_first) {
  *check_first = 0;
  // Counts the undamaged builds before choosing, because the rule for the previous boot's build
  // depends on whether it is the only one left.
  int standing = 0;
  for (int i = 0; i < count; ++i) standing += !launcher_build_damaged(states[i]);
  for (int i = 0; i < count; ++i) {
    if (launcher_build_damaged(states[i]) || states[i] == build_start_failed) continue;
    // With c and b both unchecked and c the previous boot, standing is 2, so c is passed over and
    // b returned. If b is damaged, standing is 1 and c is returned after all.
    if (previous_boot_name && strcmp(names[i], previous_boot_name) == 0 && standing > 1) continue;
    *check_first = states[i] == build_unchecked;
    return i;
  }
  return -1;
}

// Fills out with pointers into the manifest, so they hold only as long as its records do. Entries
// without a name are skipped because the comparison would pass null to strcmp.
void launcher_order_boot_candidates(const kvu_file_manifest &manifest, int beta,
                                    PointerArray<const kvu_file_manifest_entry> *out) {
  SortedVoidHeap heap(entry_name_cmp);
  for (const kvu_file_manifest_entry *entry = manifest.first(); entry; entry = entry->next) {
    if (!entry->name) continue;
    if (beta || !kvu_is_beta_manifest_name(entry->name)) heap.store(const_cast<kvu_file_manifest_entry *>(entry));
  }
  while (heap.count > 0) out->push(static_cast<const kvu_file_manifest_entry *>(heap.get()));
}

int launcher_check_build(const kvu_file_manifest_entry *entry, const char *directory, int require_digest) {
  Buffer path;
  kvu_managed_file_path(&path, directory, entry->name);
  return launcher_build_state_for(zarn_verify_file_digest(path.text(), entry->size, entry->hash), entry->hash,
                                  require_digest);
}

// Expects a damaged state, as the damage text is null for others. A missing digest has its own
// wording, since nothing was found wrong with the file itself.
void launcher_print_damaged_build(zarn_update_events &events, const char *name, int state) {
  Buffer line;
  line.append("Installed file '");
  line.append(name);
  if (state == build_no_digest)
    line.append("' cannot be verified (no digest to check), not starting it.");
  else {
    line.append("' is damaged (");
    line.append(launcher_build_damage_text(state));
    line.append("), not starting it.");
  }
  events.status(line.text());
}

// Has to come before the update run: it clears the flag by which finish tells whether the run
// already did the check. The events pointer is kept and used during the check, so the object must
// outlive it; null means no status lines.
void launcher_installed_check::begin(int require_digest, zarn_update_events *status_events) {
  recorded_count = 0;
  check_done_by_hook = 0;
  require_digest_setting = require_digest;
  events = status_events;
}

// Works on the run's own manifest in memory, so repairs and drops apply to the records the updater
// holds. The repair means only borrow from finish and are gone when this returns.
void launcher_installed_check::check_after_update_run(const zarn_update_finish &finish) {
  repair_means repair = {finish.updater, finish.listed, finish.plan, finish.list_server, finish.controls};
  check_running = 1;
  check_candidates(&finish.updater->manifest, &repair);
  // Set even when the manifest had no candidates, so finish does not check a second time.
  check_done_by_hook = 1;
}

void launcher_installed_check::finish() {
  // Without the hook there is no server list to repair from, so a damaged build found here is
  // dropped. Records whose files are gone are removed first, which keeps them from being reported
  // as damaged.
  if (!check_done_by_hook) {
    check_running = 1;
    kvu_file_manifest manifest;
    if (manifest.load_file(manifest_file_name.text()) > 0 &&
        manifest.remove_entries_for_deleted_files(executable_dest_dir.text()) > 0)
      check_candidates(&manifest, nullptr);
  }
  // Set even if no manifest could be loaded: it says the check is over, not that a build verified.
  // It comes before check_running is cleared, so the two are not both 0 in between.
  check_ran = 1;
  check_running = 0;
}

// An unknown name gives build_unchecked, which means not settled here and must not be read as
// verified.
int launcher_installed_check::recorded_state(const char *name) const {
  for (int i = 0; i < recorded_count; ++i)
    if (strcmp(recorded[i].name, name) == 0) return recorded[i].state;
  return build_unchecked;
}
