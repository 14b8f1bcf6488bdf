// Which listed records an update run downloads: the selection rule as a
// decision over plain inputs, so that it can be tested with a table. Of all
// the records a server lists, only the first ordinary build and (with beta
// testing on) the first beta build are brought up to date by version; any
// other listed file is downloaded again only when a copy on disk has another
// size than listed. A name that is not safe to install is never chosen, but
// still counts as the first of its kind, so that no later record stands in.
// Stateless; any thread.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

class kvu_file_manifest;
class kvu_file_manifest_entry;

// The files below the folder the records' files stand in, read once before a
// choice: a record whose name names none of them has no file on disk, so that
// a long list costs one walk of the folder and a stat only for the few
// records that can have a file there. What the walk cannot vouch for is left
// to the disk: names below a symbolic link (a stat follows it), names not
// written plainly ("a//b", "./a", "a/..", "a/"), and every name when the folder
// cannot be read whole (unreadable, or more than 100,000 entries read or 32
// folders deep: no game folder of this launcher's). Paths longer than a
// record name can be (kvu_manifest_name_limit) are neither kept nor walked
// into. Names match ignoring ASCII case, so
// that no file of a case-insensitive file system is missed (a false match
// only costs a stat); a name outside ASCII, and every name in a folder that
// holds one, is left to the disk, since such a file system may fold or
// normalise it to another spelling. Owned by its caller; one thread.
class zarn_folder_entries {
 public:
  // Walks the folder (null or "": the current folder): 1, or 0 when it
  // cannot be walked whole; may_hold then says 1 for every name.
  int read(const char *directory);
  // 0 when no file can stand at the record name's place in the folder (a
  // leading '/' dropped, as kvu_managed_file_path does).
  int may_hold(const char *name) const;

 private:
  int read_below(int folder, const std::string &prefix, int depth);
  std::unordered_set<std::string> paths;   // every entry, "a/b", folded to lower case
  std::unordered_set<std::string> opaque;  // entries a stat sees through (links)
  std::unordered_set<std::string> unfolded;  // folders ("" or "a/") holding a name outside ASCII
  size_t entries_read = 0;                 // by the walk, counted against its bound
  bool complete = false;
};

// Why a record was chosen or left, in the order the rule asks.
enum zarn_choice_reason {
  zarn_choice_no_name = 0,       // a record without a name: left, the rule's flags untouched
  zarn_choice_unsafe_name = 1,   // kvu_is_safe_manifest_name refuses it: left
  zarn_choice_not_listed = 2,    // the player is not to have it (see is_listed): left, as if not listed
  zarn_choice_size_differs = 3,  // its file on disk has another size than listed: chosen
  zarn_choice_up_to_date = 4,    // the local manifest shows this version: left
  zarn_choice_first = 5,         // the first ordinary record, not up to date: chosen
  zarn_choice_first_beta = 6,    // the first beta record, not up to date, beta testing on: chosen
  zarn_choice_not_first = 7      // not up to date, but not the first of its kind, or beta testing off: left
};

struct zarn_download_choice {
  const kvu_file_manifest_entry *record;
  int reason;     // a zarn_choice_reason
  int chosen;     // 1 for the reasons that download
  int on_disk;    // a file stands at the record's place
};

struct zarn_choice_inputs {
  // The server's records in list order, linked by next.
  const kvu_file_manifest_entry *listed;
  // The local manifest: what is installed, by name, size and hash text.
  const kvu_file_manifest *installed;
  int beta;  // the beta test setting
  // The size of the file at a record name's place on disk, or -1 when there
  // is none.
  long long (*size_on_disk)(const char *name, void *context);
  // Null, or 0 for a record the player is not to have: it is treated as not
  // listed at all (never chosen, and not the first of its kind).
  int (*is_listed)(const kvu_file_manifest_entry *record, void *context);
  void *context;
  // Null, or the folder's entries: size_on_disk is then asked only of the
  // records that may_hold a file (the others have none).
  const zarn_folder_entries *folder;
};

// 1 when the local manifest holds the record's name with the same size and
// hash text.
int zarn_manifest_shows_version(const kvu_file_manifest &installed, const kvu_file_manifest_entry *record);

// One choice per listed record, in list order.
void zarn_choose_downloads(const zarn_choice_inputs &inputs, std::vector<zarn_download_choice> *choices);

// Where the status lines of choosing go: print(user_data, line).
typedef void (*zarn_status_print_function)(void *user_data, const char *line);

// Status lines that both ways of choosing from a list print (the update run
// and the list-name form of zarn_file_updater::update), through print:
// "Error fetching update file '<list>' from remote server, aborting update.",
// "Retrieved <n> records from remote server." and "One file to update." or
// "<n> files to update." (count above 0).
void zarn_print_list_fetch_failure(zarn_status_print_function print, void *user_data, const char *list_name);
void zarn_print_records_retrieved(zarn_status_print_function print, void *user_data, int count);
void zarn_print_files_to_update(zarn_status_print_function print, void *user_data, int count);
