#include "publish/publish_area.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "publish/delta_builder.h"
#include "publish/publish_digest_lists.h"
#include "publish/publish_files.h"
#include "publish/publish_key.h"
#include "publish/publish_lock.h"
#include "publish/publish_signer.h"
#include "updater/delta_index.h"
#include "updater/delta_patch.h"
#include "updater/file_digest.h"
#include "updater/list_signature.h"
#include "updater/manifest_names.h"
#include "updater/minisign_format.h"
#include "updater/release_control.h"
#include "updater/remote_manifest.h"
#include "updater/update_layout.h"

namespace {

namespace dif = delta_index_format;

// A list the launcher would take inflates to at most this; compressed it is
// far smaller, so this bounds reading the list of an area.
const size_t list_file_limit = http_fetch_remote_manifest_data::inflated_size_limit;

std::string area_path(const char *area, const std::string &name) { return std::string(area) + "/" + name; }

// The folder of a build's deltas ("<area>/deltas/<name>").
std::string deltas_folder(const char *area, const std::string &name) {
  Buffer path;
  zarn_delta_request_path(&path, area, name.c_str(), "");
  std::string text = path.text();
  return text.substr(0, text.size() - strlen("/.zst"));
}

// Removes a build's deltas folder (its *.zst and *.odx files and the folder itself).
int remove_deltas(const char *area, const std::string &name, std::string *error) {
  std::string folder = deltas_folder(area, name);
  DIR *listing = opendir(folder.c_str());
  if (!listing) return 1;
  int reason = 0;
  while (dirent *entry = readdir(listing)) {
    std::string file = entry->d_name;
    bool delta = false;
    for (int kind : {zarn_delta_kind_zstd, zarn_delta_kind_odx})
      delta = delta || (file.size() > 4 && file.compare(file.size() - 4, 4, zarn_delta_kind_suffix(kind)) == 0);
    if (delta && unlink((folder + "/" + file).c_str()) != 0) reason = errno;
  }
  closedir(listing);
  if (!reason && rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) reason = errno;
  if (reason)
    *error = "the list no longer names '" + name + "', but the deltas in '" + folder + "' could not all be removed: " +
             strerror(reason);
  return !reason;
}

// Opens a folder the tool writes into to a web server running as another
// user (adds 0755), as the folders it makes are: one made by a run under a
// strict umask would otherwise answer 403 for everything put into it.
void open_to_web_server(const std::string &folder) {
  struct stat info;
  if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 0755) != 0755)
    chmod(folder.c_str(), (info.st_mode & 07777) | 0755);
}

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The signature file of the area: 1 with its bytes (empty when there is
// none), or 0 with *error.
int read_signature(const char *area, std::string *bytes, std::string *error) {
  int read = publish_read_file(area_path(area, update_layout::signature_name).c_str(), minisign_format::signature_file_limit,
                               bytes, error);
  if (read < 0) bytes->clear();
  return read != 0;
}

// Area files are read by a web server that may run as another user.
const int area_file_mode = 0644;

// Writes the area file, or in a dry run describes the write. 1, or 0 with
// *error.
int put_area_file(const char *area, const std::string &name, const std::string &bytes, const std::string &detail,
                  const publish_signing &signing, std::string *error) {
  if (signing.planned) {
    signing.planned->push_back("write " + name + " (" + detail + ")");
    return 1;
  }
  return publish_write_file(area_path(area, name).c_str(), bytes, area_file_mode, error);
}

// The signature the next one continues, for this signing: 1 with *state
// (next_serial 0: the list is written unsigned), or 0 with *error for an
// unsigned rewrite of a signed area, a signature that cannot be read, or a
// key other than the area's without rotate.
int read_state(const char *area, const publish_signing &signing, publish_signature_state *state,
               std::string *error) {
  *state = publish_signature_state();
  std::string current;
  if (!read_signature(area, &current, error)) return 0;
  if (!signing.key) {
    state->next_serial = 0;
    if (current.empty()) return 1;
    *error = std::string("the area is signed (") + update_layout::signature_name +
             "): give --key so that the new list is signed too";
    return 0;
  }
  if (signing.expires_in_days < 1) {
    *error = "the signature must stay valid for at least one day";
    return 0;
  }
  if (!publish_read_signature_state(current, state, error)) return 0;
  std::string key_id = signing.key->key_id_text();
  if (!state->key_id.empty() && state->key_id != key_id && !signing.rotate) {
    *error = "the area is signed with key " + state->key_id + ", not with " + key_id + ": launchers that hold only " +
             state->key_id + " would refuse the list; give --rotate to change keys";
    return 0;
  }
  return 1;
}

// The trusted comment the next signature takes, naming the list's digest.
std::string next_comment(const publish_signing &signing, const publish_signature_state &state,
                         const std::string &digest, const std::string &delta_fields = "") {
  return publish_trusted_comment(state.next_serial, signing.now + 86400LL * signing.expires_in_days, state.controls,
                                 digest, delta_fields);
}

// The list's SHA-256 as the signature names it.
std::string list_digest(const std::string &list) {
  char digest[trusted_comment_format::digest_hex_size + 1];
  zarn_list_digest_text(reinterpret_cast<const unsigned char *>(list.data()), list.size(), digest);
  return digest;
}

// The kinds of delta files in a build's deltas folder, by the first digits
// of their base's SHA-256 ("<64 hex digits><suffix>" names only), best
// kind first.
std::map<std::string, std::string> deltas_held(const char *area, const std::string &name) {
  std::map<std::string, std::string> held;
  DIR *listing = opendir(deltas_folder(area, name).c_str());
  if (!listing) return held;
  const size_t digits = 2 * 32;
  while (dirent *entry = readdir(listing)) {
    std::string file = entry->d_name;
    if (file.size() != digits + 4 || file.find_first_not_of("0123456789abcdef") != digits) continue;
    std::string base = file.substr(0, dif::base_digits);
    if (file.compare(digits, 4, zarn_delta_kind_suffix(zarn_delta_kind_odx)) == 0) held[base].insert(0, 1, dif::odx_letter);
    if (file.compare(digits, 4, zarn_delta_kind_suffix(zarn_delta_kind_zstd)) == 0) held[base].push_back(dif::zstd_letter);
  }
  closedir(listing);
  return held;
}

// The `deltas:` fields (updater/delta_index.h) naming each listed build's
// deltas as the area holds them now; empty when no build has any (launchers
// then ask as they do when a comment says nothing of deltas, and an area of
// one build has nothing to ask for) or when a build with deltas has a name
// the comment cannot carry.
std::string delta_fields(const char *area, const std::vector<publish_record> &records) {
  std::string fields;
  for (const publish_record &record : records) {
    std::map<std::string, std::string> held = deltas_held(area, record.name);
    if (held.empty()) continue;
    if (!zarn_is_release_control_name(record.name.c_str(), record.name.size())) return "";
    fields += std::string(" ") + dif::field + ":" + record.name + dif::name_separator;
    for (auto it = held.begin(); it != held.end(); ++it)
      fields += (it == held.begin() ? "" : std::string(1, dif::base_separator)) + it->first + dif::kinds_separator +
                it->second;
  }
  return fields;
}

// The signature file for the list bytes (empty when unsigned). Rollouts of
// builds the records do not name are left out: launchers refuse a list whose
// comment rolls out a build it does not list. The deltas the area holds are
// named when the comment has room for them. 1, or 0 with *error.
int make_signature(const char *area, const std::string &list, const std::vector<publish_record> &records,
                   const publish_signing &signing, publish_signature_state state, std::string *signature_file,
                   std::string *error) {
  signature_file->clear();
  if (state.next_serial == 0) return 1;
  std::vector<publish_rollout> listed;
  for (const publish_rollout &rollout : state.controls.rollouts)
    for (const publish_record &record : records)
      if (record.name == rollout.name) listed.push_back(rollout);
  state.controls.rollouts = listed;
  const std::string digest = list_digest(list);
  std::string comment = next_comment(signing, state, digest, delta_fields(area, records));
  std::string unused;
  if (!publish_comment_fits(comment, &unused)) comment = next_comment(signing, state, digest);
  return publish_sign_list(*signing.key, list, comment, signature_file, error);
}

// What a dry run says of a signature file: its trusted comment.
std::string signed_detail(const std::string &signature_file) {
  std::string prefix = std::string("\n") + minisign_format::trusted_comment_prefix;
  size_t at = signature_file.find(prefix);
  if (at == std::string::npos) return "signature";
  at += prefix.size();
  return "trusted comment: " + signature_file.substr(at, signature_file.find('\n', at) - at);
}

// Puts the signature in place after the list under its digest name, then
// sweeps digest lists no cache still needs (a dry run describes it all).
// 1, or 0 with *error.
int put_signature(const char *area, const std::string &list, const std::string &signature,
                  const publish_signing &signing, std::string *error) {
  const std::string digest_list = publish_digest_list_name(list_digest(list));
  if (!put_area_file(area, digest_list, list, "the list again, under its digest", signing, error) ||
      !put_area_file(area, update_layout::signature_name, signature, signed_detail(signature), signing, error))
    return 0;
  publish_sweep_digest_lists(area, digest_list, time(nullptr), signing.planned);
  return 1;
}

// Writes the list for the records, then its signature. 1; 0 with *error and
// the list as it was; -1 with *error when the list was replaced but its
// signature could not be written.
int write_list(const char *area, const std::vector<publish_record> &records, const publish_signing &signing,
               const publish_signature_state &state, std::string *error) {
  std::string list;
  std::string signature;
  if (!publish_build_list(records, &list, error) ||
      !make_signature(area, list, records, signing, state, &signature, error))
    return 0;
  std::string detail = std::to_string(records.size()) + " records, " + std::to_string(list.size()) + " bytes";
  if (!put_area_file(area, update_layout::list_name, list, detail, signing, error)) return 0;
  // Until the signature follows, a launcher with keys refuses the new list
  // as "bad signature" and keeps what it has; it never takes a wrong list.
  if (!signature.empty() && !put_signature(area, list, signature, signing, error)) {
    *error = "the list was replaced, but its signature was not: " + *error + "; run sign again";
    return -1;
  }
  return 1;
}

// The list of an area that is signed again as it is: its bytes and records.
// 1, or 0 with *error (no list: nothing to sign).
int read_list_to_sign(const char *area, std::string *list, std::vector<publish_record> *records, std::string *error) {
  std::string path = area_path(area, update_layout::list_name);
  int read = publish_read_file(path.c_str(), list_file_limit, list, error);
  if (read < 0) *error = "'" + path + "' does not exist: nothing to sign";
  if (read <= 0) return 0;
  // A list that does not parse is not signed: launchers would refuse it anyway.
  if (!publish_parse_list(*list, records, error)) {
    *error = "'" + path + "': " + *error;
    return 0;
  }
  return 1;
}

// Signs the list as it is, with the state's controls. 1, or 0 with *error.
int write_signature(const char *area, const std::string &list, const std::vector<publish_record> &records,
                    const publish_signing &signing, const publish_signature_state &state, std::string *error) {
  std::string signature;
  if (!make_signature(area, list, records, signing, state, &signature, error)) return 0;
  return put_signature(area, list, signature, signing, error);
}

// The start of a release command: the list to sign again and the signature
// state, with a key and a name the comment can carry. 1, or 0 with *error.
int begin_release_command(const char *area, const std::string &name, const char *command,
                          const publish_signing &signing, std::string *list, std::vector<publish_record> *records,
                          publish_signature_state *state, std::string *error) {
  if (!signing.key) {
    *error = std::string(command) + " needs --key: launchers apply rollouts and pulls only from a signed list";
    return 0;
  }
  if (!zarn_is_release_control_name(name.c_str(), name.size())) {
    *error = "'" + name + "' is not a build name launchers take, or has a ',' or '=' in it";
    return 0;
  }
  return read_list_to_sign(area, list, records, error) && read_state(area, signing, state, error);
}

bool is_listed(const std::vector<publish_record> &records, const std::string &name) {
  for (const publish_record &record : records)
    if (record.name == name) return true;
  return false;
}

// Removes the files of builds that left the list, and the deltas to them. A
// hand-written name that is not a plain file name leaves the list but its
// file is left alone. 1, or 0 with *error.
int remove_builds(const char *area, const std::vector<publish_record> &removed, const publish_signing &signing,
                  std::string *error) {
  for (const publish_record &record : removed) {
    if (publish_name_problem(record.name.c_str())) continue;
    if (signing.planned) {
      signing.planned->push_back("remove " + record.name + " and the deltas to it");
      continue;
    }
    std::string path = area_path(area, record.name);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = "the list no longer names '" + record.name + "', but '" + path + "' could not be removed: " +
               strerror(errno);
      return 0;
    }
    if (!remove_deltas(area, record.name, error)) return 0;
  }
  return 1;
}

// Whether the name ends in ".tmp-<digits>-<digits>", the shape of the
// temporaries zarn_atomic_file leaves and later removes as stale.
bool looks_like_temporary(const std::string &name) {
  size_t mark = name.rfind(".tmp-");
  if (mark == std::string::npos) return false;
  std::string rest = name.substr(mark + 5);
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size()) return false;
  for (size_t i = 0; i < rest.size(); ++i)
    if (i != dash && !isdigit(static_cast<unsigned char>(rest[i]))) return false;
  return true;
}

// Takes the files of builds this run copied out of the area again (their
// deltas with them) after a failure left them unlisted. A build whose
// source was its file in the area (in_place) was there before the run and
// stays: it may be the only copy.
void remove_unlisted(const char *area, const std::vector<publish_record> &copied,
                     const std::set<std::string> &in_place) {
  std::string ignored;
  for (const publish_record &record : copied) {
    if (!in_place.count(record.name)) unlink(area_path(area, record.name).c_str());
    remove_deltas(area, record.name, &ignored);
  }
}

bool same_file(const std::string &a, const std::string &b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// How far below a folder `add` looks for an area, and how many folders it
// opens at most on the way.
const int area_search_depth = 3;
const int area_search_folders = 2000;

// The first folder below `folder` (not following links) that holds an
// area, within `depth` levels and *budget folders, or "".
std::string area_below(const std::string &folder, int depth, int *budget) {
  if (depth <= 0 || *budget <= 0) return std::string();
  --*budget;
  DIR *listing = opendir(folder.c_str());
  if (!listing) return std::string();
  std::vector<std::string> folders;
  while (dirent *entry = readdir(listing)) {
    std::string name = entry->d_name;
    struct stat info;
    if (name != "." && name != ".." && lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      folders.push_back(folder + "/" + name);
  }
  closedir(listing);
  for (const std::string &below : folders)
    if (publish_is_area(below.c_str())) return below;
  for (const std::string &below : folders) {
    std::string found = area_below(below, depth - 1, budget);
    if (!found.empty()) return found;
  }
  return std::string();
}

// Whether the folder holds anything but the area's lock.
bool holds_files(const char *folder) {
  DIR *listing = opendir(folder);
  if (!listing) return false;
  bool found = false;
  while (dirent *entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name != publish_lock_name) found = true;
  }
  closedir(listing);
  return found;
}

}  // namespace

int publish_is_area(const char *folder) {
  std::string path = folder;
  return publish_path_exists((path + "/" + update_layout::list_name).c_str()) ||
         publish_path_exists((path + "/" + update_layout::signature_name).c_str());
}

int publish_check_add_folder(const char *area, bool allow_new, bool *is_new, std::string *error) {
  *is_new = false;
  char resolved[PATH_MAX];
  if (!publish_is_directory(area) || !realpath(area, resolved)) {
    *error = std::string("'") + area + "' is not a directory";
    return 0;
  }
  std::string folder = resolved;
  if (publish_is_area(folder.c_str())) {
    if (allow_new || publish_check_list_present(area, error)) return 1;
    *error += "; or give --new to start the list again (the signature's serial goes on)";
    return 0;
  }
  // From the folder up: a deltas/ folder, or a list above, means the folder
  // is part of an area.
  for (std::string at = folder; at.size() > 1;) {
    std::string above = at.substr(0, std::max<size_t>(at.rfind('/'), 1));
    if (at.compare(above.size(), std::string::npos, "/deltas") == 0) {
      *error = std::string("'") + area + "' is inside the deltas folder '" + at +
               "' of an update area: give the area's folder";
      return 0;
    }
    if (publish_is_area(above.c_str())) {
      *error = std::string("'") + area + "' is inside the update area '" + above + "': give that folder";
      return 0;
    }
    at = above;
  }
  int budget = area_search_folders;
  std::string below = area_below(folder, area_search_depth, &budget);
  if (!below.empty()) {
    *error = std::string("'") + area + "' holds the update area '" + below + "' below it: give that folder";
    return 0;
  }
  if (holds_files(folder.c_str()) && !allow_new) {
    *error = std::string("'") + area + "' is not an update area: it holds files but no " + update_layout::list_name +
             "; give the area's folder, or --new to make a new area here";
    return 0;
  }
  *is_new = true;
  return 1;
}

int publish_check_list_present(const char *area, std::string *error) {
  if (publish_path_exists(area_path(area, update_layout::list_name).c_str()) ||
      !publish_path_exists(area_path(area, update_layout::signature_name).c_str()))
    return 1;
  *error = std::string("'") + area + "' holds the signature " + update_layout::signature_name + " but not the list " +
           update_layout::list_name + ": restore the list from a backup of the area, from its copy under the digest " +
           "the signature names, or from a server that still serves it (a new list would leave out every build " +
           "the area holds)";
  return 0;
}

int publish_area_read_list(const char *area, std::vector<publish_record> *records, std::string *error) {
  records->clear();
  std::string bytes;
  std::string path = area_path(area, update_layout::list_name);
  int read = publish_read_file(path.c_str(), list_file_limit, &bytes, error);
  if (read < 0) return 1;
  if (read == 0) return 0;
  if (!publish_parse_list(bytes, records, error)) {
    *error = "'" + path + "': " + *error;
    return 0;
  }
  return 1;
}

int publish_check_new_builds(const std::vector<std::string> &names, bool beta,
                             const std::vector<publish_record> &listed, std::string *error) {
  // The deltas folder is refused with the launcher's own names (publish_name_problem).
  // The list's name, and every name made from it: its signature and the
  // lists kept under their digests ("<list name>.<digest>").
  const std::string own_prefix = publish_digest_list_name("");
  std::set<std::string> taken;
  for (const publish_record &record : listed) taken.insert(record.name);
  for (const std::string &name : names) {
    if (const char *problem = publish_name_problem(name.c_str())) {
      *error = "the build name '" + name + "' " + problem;
      return 0;
    }
    if (name == update_layout::list_name || name.compare(0, own_prefix.size(), own_prefix) == 0) {
      *error = "'" + name + "' is a name the area uses itself";
      return 0;
    }
    if (looks_like_temporary(name)) {
      *error = "the build name '" + name + "' ends like a temporary file (.tmp-<digits>-<digits>), which is swept away";
      return 0;
    }
    if (!taken.insert(name).second) {
      *error = "'" + name + "' is listed already; a published build is never replaced, give the new one a new name";
      return 0;
    }
    if (kvu_is_beta_manifest_name(name.c_str()) != (beta ? 1 : 0)) {
      *error = beta ? "'" + name + "' is not a beta build name (it must contain \"beta\")"
                    : "'" + name + "' is a beta build name: add it with --beta";
      return 0;
    }
  }
  return 1;
}

int publish_area_put_builds(const char *area, const std::vector<std::string> &files,
                            std::vector<publish_record> *added, std::string *error,
                            std::vector<std::string> *planned) {
  added->clear();
  // Every source is checked before the first copy.
  for (const std::string &file : files) {
    struct stat info;
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      *error = "'" + file + "' is not a readable file";
      return 0;
    }
    if (info.st_size > INT_MAX) {
      *error = "'" + file + "' is larger than the 2 GiB a list record can hold";
      return 0;
    }
  }
  for (const std::string &file : files) {
    publish_record record;
    record.name = base_name(file);
    long long size = 0;
    if (planned) {
      char hex[2 * EVP_MAX_MD_SIZE + 1];
      if (zarn_file_digest_text(file.c_str(), "SHA256", hex, &size) != zarn_digest_ok) {
        *error = "cannot read '" + file + "'";
        return 0;
      }
      record.hash = hex;
      planned->push_back("copy " + file + " to " + record.name + " (" + std::to_string(size) + " bytes)");
    } else if (!publish_copy_file(file.c_str(), area_path(area, record.name).c_str(), &size, &record.hash, error)) {
      return 0;
    }
    record.size = static_cast<int>(size > INT_MAX ? 0 : size);
    // Kept even when too large, so that the caller removes the copy.
    added->push_back(record);
    if (size > INT_MAX) {
      *error = "'" + file + "' grew past 2 GiB while it was copied";
      return 0;
    }
  }
  return 1;
}

int publish_area_write_list(const char *area, const std::vector<publish_record> &records,
                            const publish_signing &signing, std::string *error) {
  publish_signature_state state;
  if (!read_state(area, signing, &state, error)) return 0;
  return write_list(area, records, signing, state, error);
}

int publish_area_put_deltas(const char *area, const std::vector<publish_record> &added,
                            const std::vector<publish_record> &listed, int deltas, std::string *error,
                            std::vector<std::string> *planned) {
  for (const publish_record &build : added) {
    int bases = 0;
    for (const publish_record &old : listed) {
      if (bases >= deltas) break;
      if (kvu_is_beta_manifest_name(old.name.c_str()) != kvu_is_beta_manifest_name(build.name.c_str())) continue;
      ++bases;
      std::string old_path = area_path(area, old.name);
      // Named after the old file's actual bytes: a launcher asks by the hash
      // of what it holds, whatever the list once said.
      char hex[2 * EVP_MAX_MD_SIZE + 1];
      long long size = 0;
      if (publish_name_problem(old.name.c_str()) ||
          zarn_file_digest_text(old_path.c_str(), "SHA256", hex, &size) != zarn_digest_ok)
        continue;
      if (size > zarn_delta_size_cap || build.size > zarn_delta_size_cap) continue;
      Buffer delta;
      zarn_delta_request_path(&delta, area, build.name.c_str(), hex);
      if (planned) {
        planned->push_back("write " + std::string(delta.text() + strlen(area) + 1) + " (the delta from " + old.name +
                           ")");
        continue;
      }
      std::string reason;
      if (!publish_build_delta(old_path.c_str(), area_path(area, build.name).c_str(), delta.text(),
                               publish_delta_default_level, &reason)) {
        *error = "the delta from '" + old.name + "' to '" + build.name + "' could not be written: " + reason;
        return 0;
      }
      // The approximate-match kind beside it, kept only when smaller.
      Buffer odx;
      zarn_delta_request_path(&odx, area, build.name.c_str(), hex, zarn_delta_kind_odx);
      struct stat written;
      if (stat(delta.text(), &written) != 0 ||
          !publish_build_odx_delta(old_path.c_str(), area_path(area, build.name).c_str(), odx.text(),
                                   static_cast<long long>(written.st_size), &reason)) {
        *error = "the odx delta from '" + old.name + "' to '" + build.name + "' could not be written: " + reason;
        return 0;
      }
      open_to_web_server(area_path(area, "deltas"));
      open_to_web_server(deltas_folder(area, build.name));
    }
  }
  return 1;
}

int publish_area_add(const char *area, const std::vector<std::string> &files, bool beta,
                     const publish_signing &signing, std::vector<publish_record> *added, std::string *error,
                     int deltas, int rollout) {
  std::vector<publish_record> listed;
  std::vector<std::string> names;
  for (const std::string &file : files) names.push_back(base_name(file));
  if (!publish_is_directory(area)) {
    *error = std::string("'") + area + "' is not a directory";
    return 0;
  }
  if (!publish_area_read_list(area, &listed, error) || !publish_check_new_builds(names, beta, listed, error))
    return 0;
  // Refusals that depend on the signature (a signed area without --key, an
  // unreadable serial, another key, a comment too long) come before the
  // first file is copied.
  publish_signature_state state;
  if (!read_state(area, signing, &state, error)) return 0;
  for (const std::string &name : names) {
    if (state.controls.is_pulled(name)) {
      *error = "'" + name + "' was pulled; a pulled name is never published again, give the build a new name";
      return 0;
    }
    if (rollout >= 100) continue;
    if (state.next_serial == 0) {
      *error = "--rollout needs --key: launchers apply rollouts only from a signed list";
      return 0;
    }
    if (!zarn_is_release_control_name(name.c_str(), name.size())) {
      *error = "'" + name + "' cannot start in a rollout: a ',' or '=' in its name";
      return 0;
    }
    state.controls.set_percent(name, rollout);
  }
  // The list's digest is not known yet; one of the same length fits alike.
  if (state.next_serial != 0 &&
      !publish_comment_fits(next_comment(signing, state, std::string(trusted_comment_format::digest_hex_size, '0')),
                            error))
    return 0;

  // Deltas go after the builds and before the list that names them. Until
  // the list is replaced, nothing copied here is listed, so a failure takes
  // it all out again.
  std::set<std::string> in_place;
  for (const std::string &file : files)
    if (same_file(file, area_path(area, base_name(file)))) in_place.insert(base_name(file));
  int written = publish_area_put_builds(area, files, added, error, signing.planned);
  if (written && deltas > 0) written = publish_area_put_deltas(area, *added, listed, deltas, error, signing.planned);
  std::vector<publish_record> records = *added;
  records.insert(records.end(), listed.begin(), listed.end());
  if (written) written = write_list(area, records, signing, state, error);
  if (written == 0) {
    if (!signing.planned) remove_unlisted(area, *added, in_place);
    added->clear();
  }
  return written == 1;
}

int publish_area_sign(const char *area, const publish_signing &signing, std::string *error) {
  std::string list;
  std::vector<publish_record> records;
  if (!read_list_to_sign(area, &list, &records, error)) return 0;
  if (!signing.key) {
    *error = "sign needs --key";
    return 0;
  }
  publish_signature_state state;
  return read_state(area, signing, &state, error) && write_signature(area, list, records, signing, state, error);
}

int publish_area_refresh(const char *area, const publish_signing &signing, std::string *error) {
  std::string list;
  std::vector<publish_record> records;
  std::string current;
  publish_signature_state state;
  if (!signing.key) {
    *error = "sign needs --key";
    return 0;
  }
  if (!read_list_to_sign(area, &list, &records, error) || !read_signature(area, &current, error)) return 0;
  if (current.empty()) {
    *error = std::string("the area has no signature (") + update_layout::signature_name +
             ") to refresh; sign it once with sign";
    return 0;
  }
  if (!read_state(area, signing, &state, error)) return 0;
  zarn_minisign_public_key key;
  zarn_minisign_signature parsed;
  std::string key_text = signing.key->public_key_text();
  if (zarn_parse_public_key(key_text.c_str(), key_text.size(), &key) != zarn_list_signature_ok ||
      zarn_parse_signature_file(reinterpret_cast<const unsigned char *>(current.data()), current.size(), &parsed) !=
          zarn_list_signature_ok ||
      zarn_verify_list_signature(&parsed, &key, 1, reinterpret_cast<const unsigned char *>(list.data()), list.size(),
                                 nullptr) != zarn_list_signature_ok) {
    *error = std::string("the list does not match the area's signature: it changed after it was signed; refresh "
                         "signs only the list the signature vouches for (check ") +
             update_layout::list_name + ", then use sign)";
    return 0;
  }
  return write_signature(area, list, records, signing, state, error);
}

int publish_area_prune(const char *area, int keep, const publish_signing &signing,
                       std::vector<publish_record> *removed, std::string *error) {
  std::vector<publish_record> listed;
  std::vector<publish_record> kept;
  publish_signature_state state;
  // The signing is checked even when nothing is pruned, so that a wrong key
  // shows at once and not at the next prune that has work.
  if (!publish_check_list_present(area, error) || !publish_area_read_list(area, &listed, error) ||
      !read_state(area, signing, &state, error))
    return 0;
  publish_prune_records(listed, keep, &kept, removed);
  if (removed->empty()) return 1;
  if (write_list(area, kept, signing, state, error) != 1) return 0;
  // The list no longer names them; their files (and any files derived from
  // them) can go.
  return remove_builds(area, *removed, signing, error);
}

int publish_area_rollout(const char *area, const std::string &name, int percent, bool force,
                         const publish_signing &signing, int *previous, std::string *error) {
  std::string list;
  std::vector<publish_record> records;
  publish_signature_state state;
  if (!begin_release_command(area, name, "rollout", signing, &list, &records, &state, error)) return 0;
  if (!is_listed(records, name)) {
    *error = "'" + name + "' is not listed" + (state.controls.is_pulled(name) ? " (it is pulled)" : "");
    return 0;
  }
  *previous = state.controls.percent(name);
  if (percent == *previous) return 1;
  if (percent < *previous && !force) {
    *error = "lowering the rollout of '" + name + "' from " + std::to_string(*previous) + " % to " +
             std::to_string(percent) + " % needs --force: the players already in keep the build";
    return 0;
  }
  state.controls.set_percent(name, percent);
  return write_signature(area, list, records, signing, state, error);
}

int publish_area_pull(const char *area, const std::string &name, const publish_signing &signing, bool *was_listed,
                      std::string *error, bool unlisted_ok) {
  std::string list;
  std::vector<publish_record> records;
  publish_signature_state state;
  if (!begin_release_command(area, name, "pull", signing, &list, &records, &state, error)) return 0;
  if (state.controls.is_pulled(name)) {
    *error = "'" + name + "' is pulled already";
    return 0;
  }
  state.controls.set_percent(name, 100);
  state.controls.pulled.push_back(name);
  std::vector<publish_record> kept;
  std::vector<publish_record> removed;
  for (const publish_record &record : records) (record.name == name ? removed : kept).push_back(record);
  *was_listed = !removed.empty();
  if (!*was_listed && !unlisted_ok) {
    *error = "'" + name + "' is not listed (a typo?); pulling a name the list does not hold, for a build pruned before "
             "it was found bad, needs --force";
    return 0;
  }
  if (!*was_listed) return write_signature(area, list, records, signing, state, error);
  if (write_list(area, kept, signing, state, error) != 1) return 0;
  return remove_builds(area, removed, signing, error);
}

int publish_area_unpull(const char *area, const std::string &name, const publish_signing &signing,
                        std::string *error) {
  std::string list;
  std::vector<publish_record> records;
  publish_signature_state state;
  if (!begin_release_command(area, name, "unpull", signing, &list, &records, &state, error)) return 0;
  if (!state.controls.is_pulled(name)) {
    *error = "'" + name + "' is not pulled";
    return 0;
  }
  if (is_listed(records, name)) {
    *error = "'" + name + "' is listed: ending its mark would hand it out again; unpull is for a name no longer listed";
    return 0;
  }
  std::vector<std::string> &pulled = state.controls.pulled;
  pulled.erase(std::remove(pulled.begin(), pulled.end(), name), pulled.end());
  return write_signature(area, list, records, signing, state, error);
}
