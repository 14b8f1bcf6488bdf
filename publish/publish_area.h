// Changes to an update area, a local folder that the web server serves as
// /downloads/tamsel_v3/: builds copied in, the compressed list and its
// signature rewritten, builds pruned. The order of the writes is the point:
// every file a new list names is in place before the list, the signature is
// made in memory before anything is written, and files that a list no longer
// names are removed only after that list is in place. The list is also
// written under its digest just before the signature that names it, and old
// such copies are removed after it (publish/publish_digest_lists.h). So a
// launcher never sees a list naming a file that is missing, and a failure at
// any step leaves the area as good as it was. Files are written 0644 (folders
// 0755 through the tool's umask), so that a web server running as another
// user reads them. Callers that change an area hold its lock
// (publish/publish_lock.h) around the whole call. Single-threaded; nothing is
// kept between calls.
#pragma once

#include <string>
#include <vector>

#include "publish/publish_list.h"

class publish_secret_key;

// How a rewritten list is signed. Without a key the list is written unsigned,
// which is refused for an area that holds a signature (it would no longer
// match, and launchers with keys would refuse every update). A key other
// than the one that signed the area is refused unless rotate is set: every
// launcher that holds only the old key would refuse the new list.
//
// Every signature carries on the rollouts and pulled builds of the one it
// replaces (publish_read_signature_state), less the rollouts of builds the
// new list no longer names.
struct publish_signing {
  const publish_secret_key *key = nullptr;
  int expires_in_days = 30;
  long long now = 0;  // Unix time the expiry counts from
  bool rotate = false;
  // A dry run (--dry-run): every check is made and the signature is made in
  // memory, but nothing is written or removed; each write or removal the
  // call would make is described, in order, in *planned instead.
  std::vector<std::string> *planned = nullptr;
};

// 1 when the folder holds an area's list or its signature.
int publish_is_area(const char *folder);

// Whether `add` may put builds into the folder: 1 when it is an update area
// (it holds the list or its signature), or an empty folder (lock.tmp aside)
// or, with allow_new, one that holds other files: *is_new says it would
// become a new area. An area that holds its signature but has lost its list
// is refused unless allow_new: a list made anew would leave out every build.
// 0 with a one-line *error for a folder that is not empty
// and holds no list (without allow_new), one inside an area (an area or a
// folder named "deltas" above it) and one with an area below it (looked for
// a few levels down). Reads the folder; writes nothing.
int publish_check_add_folder(const char *area, bool allow_new, bool *is_new, std::string *error);

// 0 with a one-line *error when the area holds its signature but not its
// list (lost by a slip or a sync that stopped half-way): a list made anew
// would leave out every build. 1 otherwise, a new area included.
int publish_check_list_present(const char *area, std::string *error);

// The area's list (an area without one has no records). 1, or 0 with *error.
int publish_area_read_list(const char *area, std::vector<publish_record> *records, std::string *error);

// Checks the builds to add against the list before anything is written: each
// file name must be publishable, not already listed nor named twice, not the
// list's or signature's name, and contain "beta" exactly when beta is set. 1,
// or 0 with *error. Pure.
int publish_check_new_builds(const std::vector<std::string> &names, bool beta,
                             const std::vector<publish_record> &listed, std::string *error);

// The steps of `add`, each usable alone (a test stops after the first):
// copies the files into the area and returns their records in the order
// given (1, or 0 with *error; files copied before a failure stay, unlisted).
// With planned given, nothing is copied: the records are read from the
// sources and each copy is described there.
int publish_area_put_builds(const char *area, const std::vector<std::string> &files,
                            std::vector<publish_record> *added, std::string *error,
                            std::vector<std::string> *planned = nullptr);
// Writes the list for the records, then its signature when signing has a key.
// 1 on success; 0 with *error and the list as it was; -1 with *error when the
// list was replaced but its signature could not be written.
int publish_area_write_list(const char *area, const std::vector<publish_record> &records,
                            const publish_signing &signing, std::string *error);

// `add`: check, copy the builds, put their records on top of the list (the
// first file named first), write the list. 1 with the new records in *added,
// or 0 with *error; a failure before the list is replaced removes the files
// (and deltas) this call copied. With deltas above 0, each new build also gets deltas from
// the `deltas` newest listed builds of its kind (publish_area_put_deltas).
// With rollout below 100 the new builds start in a rollout at that percent,
// which needs a key. A pulled name is refused like a listed one.
int publish_area_add(const char *area, const std::vector<std::string> &files, bool beta,
                     const publish_signing &signing, std::vector<publish_record> *added, std::string *error,
                     int deltas = 3, int rollout = 100);
// Writes deltas/<build>/<SHA-256 of the old file>.zst for each added build
// from the first `deltas` listed builds of the same kind (list order is
// newest first) whose files are in the area. 1, or 0 with *error. With
// planned given, nothing is written: each delta is described there.
int publish_area_put_deltas(const char *area, const std::vector<publish_record> &added,
                            const std::vector<publish_record> &listed, int deltas, std::string *error,
                            std::vector<std::string> *planned = nullptr);
// `sign`: signs the list as it is. 1, or 0 with *error.
int publish_area_sign(const char *area, const publish_signing &signing, std::string *error);
// `sign --refresh`: signs the list again (next serial, new expiry, the same
// rollouts and pulled builds) only when the area's signature was made by
// the signing key over the list as it is now, so that a timer never signs a
// list that changed behind the admin's back. 1, or 0 with *error (no
// signature, another key, or a list that does not match it).
int publish_area_refresh(const char *area, const publish_signing &signing, std::string *error);
// `prune`: keeps the newest `keep` builds of each kind in the list, writes it,
// then removes the other builds' files and their deltas folders. *removed lists what left the list.
int publish_area_prune(const char *area, int keep, const publish_signing &signing,
                       std::vector<publish_record> *removed, std::string *error);

// The release commands. Each needs a key, signs the area's list with the
// next serial, and changes nothing when it refuses (0 with *error).

// `rollout`: sets the listed build's percent (100 ends its rollout) and signs
// the list as it is. Lowering it needs force, since the players already in
// keep the build. 1 with the percent it had in *previous; nothing is written
// when that is the percent asked for.
int publish_area_rollout(const char *area, const std::string &name, int percent, bool force,
                         const publish_signing &signing, int *previous, std::string *error);
// `pull`: marks the build pulled and, when it is listed, takes it out of the
// list in the same signed step, then removes its file and the deltas to it
// (as prune does). A name no longer listed is only marked, for the
// launchers that still hold it, and only with unlisted_ok (the tool's
// --force): a name the list does not hold is more often a typo than a build
// pruned before it was found bad. 1 with *was_listed.
int publish_area_pull(const char *area, const std::string &name, const publish_signing &signing, bool *was_listed,
                      std::string *error, bool unlisted_ok = true);
// `unpull`: ends the mark of a pulled build that is not listed. 1.
int publish_area_unpull(const char *area, const std::string &name, const publish_signing &signing,
                        std::string *error);
