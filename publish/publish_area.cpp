#include "publish/publish_area.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

#include "publish/delta_builder.h"
#include "publish/publish_files.h"
#include "publish/publish_key.h"
#include "publish/publish_signer.h"
#include "updater/delta_patch.h"
#include "updater/file_digest.h"
#include "updater/manifest_names.h"
#include "updater/minisign_format.h"
#include "updater/remote_manifest.h"
#include "updater/update_layout.h"

namespace {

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

// Removes a build's deltas folder (its *.zst files and the folder itself).
int remove_deltas(const char *area, const std::string &name, std::string *error) {
  std::string folder = deltas_folder(area, name);
  DIR *listing = opendir(folder.c_str());
  if (!listing) return 1;
  int ok = 1;
  while (dirent *entry = readdir(listing)) {
    std::string file = entry->d_name;
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".zst") == 0 && unlink((folder + "/" + file).c_str()) != 0)
      ok = 0;
  }
  closedir(listing);
  if (ok && rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) ok = 0;
  if (!ok) *error = "the list is pruned, but the deltas in '" + folder + "' could not all be removed";
  return ok;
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

// Whether the area's list may be rewritten with this signing: 1 with the
// serial the new signature takes (0: the list is written unsigned), or 0 with
// *error for an unsigned rewrite of a signed area or an unreadable serial.
int next_serial(const char *area, const publish_signing &signing, long long *serial, std::string *error) {
  *serial = 0;
  std::string current;
  if (!read_signature(area, &current, error)) return 0;
  if (!signing.key) {
    if (current.empty()) return 1;
    *error = std::string("the area is signed (") + update_layout::signature_name +
             "): give --key so that the new list is signed too";
    return 0;
  }
  if (signing.expires_in_days < 1) {
    *error = "the signature must stay valid for at least one day";
    return 0;
  }
  return publish_next_serial(current, serial, error);
}

// The signature file for the list bytes (empty for serial 0). 1, or 0.
int make_signature(const std::string &list, const publish_signing &signing, long long serial,
                   std::string *signature_file, std::string *error) {
  signature_file->clear();
  if (serial == 0) return 1;
  long long expires = signing.now + 86400LL * signing.expires_in_days;
  return publish_sign_list(*signing.key, list, publish_trusted_comment(serial, expires), signature_file, error);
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
// deltas with them) after a failure left them unlisted.
void remove_unlisted(const char *area, const std::vector<publish_record> &copied) {
  std::string ignored;
  for (const publish_record &record : copied) {
    unlink(area_path(area, record.name).c_str());
    remove_deltas(area, record.name, &ignored);
  }
}

}  // namespace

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
  const std::set<std::string> own = {update_layout::list_name, update_layout::signature_name};
  std::set<std::string> taken;
  for (const publish_record &record : listed) taken.insert(record.name);
  for (const std::string &name : names) {
    if (const char *problem = publish_name_problem(name.c_str())) {
      *error = "the build name '" + name + "' " + problem;
      return 0;
    }
    if (own.count(name)) {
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
                            std::vector<publish_record> *added, std::string *error) {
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
    if (!publish_copy_file(file.c_str(), area_path(area, record.name).c_str(), &size, &record.hash, error)) return 0;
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
  std::string list;
  std::string signature;
  long long serial = 0;
  if (!publish_build_list(records, &list, error) || !next_serial(area, signing, &serial, error) ||
      !make_signature(list, signing, serial, &signature, error))
    return 0;
  if (!publish_write_file(area_path(area, update_layout::list_name).c_str(), list, 0, error)) return 0;
  // Until the signature follows, a launcher with keys refuses the new list
  // as "bad signature" and keeps what it has; it never takes a wrong list.
  if (!signature.empty() &&
      !publish_write_file(area_path(area, update_layout::signature_name).c_str(), signature, 0, error)) {
    *error = "the list was replaced, but its signature was not: " + *error + "; run sign again";
    return -1;
  }
  return 1;
}

int publish_area_put_deltas(const char *area, const std::vector<publish_record> &added,
                            const std::vector<publish_record> &listed, int deltas, std::string *error) {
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
      std::string reason;
      if (!publish_build_delta(old_path.c_str(), area_path(area, build.name).c_str(), delta.text(),
                               publish_delta_default_level, &reason)) {
        *error = "the delta from '" + old.name + "' to '" + build.name + "' could not be written: " + reason;
        return 0;
      }
    }
  }
  return 1;
}

int publish_area_add(const char *area, const std::vector<std::string> &files, bool beta,
                     const publish_signing &signing, std::vector<publish_record> *added, std::string *error,
                     int deltas) {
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
  // unreadable serial) come before the first file is copied.
  long long serial = 0;
  if (!next_serial(area, signing, &serial, error)) return 0;

  // Deltas go after the builds and before the list that names them. Until
  // the list is replaced, nothing copied here is listed, so a failure takes
  // it all out again.
  int written = publish_area_put_builds(area, files, added, error);
  if (written && deltas > 0) written = publish_area_put_deltas(area, *added, listed, deltas, error);
  std::vector<publish_record> records = *added;
  records.insert(records.end(), listed.begin(), listed.end());
  if (written) written = publish_area_write_list(area, records, signing, error);
  if (written == 0) {
    remove_unlisted(area, *added);
    added->clear();
  }
  return written == 1;
}

int publish_area_sign(const char *area, const publish_signing &signing, std::string *error) {
  std::string list;
  std::string path = area_path(area, update_layout::list_name);
  int read = publish_read_file(path.c_str(), list_file_limit, &list, error);
  if (read < 0) *error = "'" + path + "' does not exist: nothing to sign";
  if (read <= 0) return 0;
  // A list that does not parse is not signed: launchers would refuse it anyway.
  std::vector<publish_record> records;
  if (!publish_parse_list(list, &records, error)) {
    *error = "'" + path + "': " + *error;
    return 0;
  }
  if (!signing.key) {
    *error = "sign needs --key";
    return 0;
  }
  std::string signature;
  long long serial = 0;
  if (!next_serial(area, signing, &serial, error) || !make_signature(list, signing, serial, &signature, error))
    return 0;
  return publish_write_file(area_path(area, update_layout::signature_name).c_str(), signature, 0, error);
}

int publish_area_prune(const char *area, int keep, const publish_signing &signing,
                       std::vector<publish_record> *removed, std::string *error) {
  std::vector<publish_record> listed;
  std::vector<publish_record> kept;
  if (!publish_area_read_list(area, &listed, error)) return 0;
  publish_prune_records(listed, keep, &kept, removed);
  if (removed->empty()) return 1;
  if (publish_area_write_list(area, kept, signing, error) != 1) return 0;
  // The list no longer names them; their files (and any files derived from
  // them) can go. A hand-written name that is not a plain file name leaves
  // the list but its file is left alone.
  for (const publish_record &record : *removed) {
    if (publish_name_problem(record.name.c_str())) continue;
    std::string path = area_path(area, record.name);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = "the list is pruned, but '" + path + "' could not be removed: " + strerror(errno);
      return 0;
    }
    if (!remove_deltas(area, record.name, error)) return 0;
  }
  return 1;
}
