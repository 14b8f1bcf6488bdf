#include "publish/publish_verify.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <vector>

#include "net/http_downloader.h"
#include "net/server_connection.h"
#include "net/server_endpoint.h"
#include "publish/delta_builder.h"
#include "publish/publish_digest_lists.h"
#include "publish/publish_files.h"
#include "publish/publish_list.h"
#include "publish/publish_lock.h"
#include "updater/delta_index.h"
#include "updater/delta_patch.h"
#include "updater/odx_format.h"
#include "updater/fetch_plan.h"
#include "updater/file_digest.h"
#include "updater/manifest_names.h"
#include "updater/list_signature.h"
#include "updater/release_control.h"
#include "updater/remote_manifest.h"
#include "updater/signed_list_fetch.h"
#include "updater/update_layout.h"
#include "updater/update_mirrors.h"
#include "util/buffer.h"
#include "util/text_codec.h"

namespace {

// The root folder as a prefix of the paths below it.
const std::string root_path = std::string(update_layout::root_path) + "/";

// Outcome of one listed file: a zarn_digest_* code of the check, or
// file_missing when there is no file to check.
const int file_missing = 2;

const char *file_outcome_text(int outcome) {
  return outcome == file_missing ? "missing" : zarn_digest_result_text(outcome);
}

// Where the list and its files come from.
class verify_source {
 public:
  virtual ~verify_source() {}
  virtual std::string where() const = 0;
  // 1 with the bytes, -1 when it is not there, -2 when it is larger than
  // limit, 0 with *error otherwise.
  virtual int fetch(const char *name, size_t limit, std::string *bytes, std::string *error) = 0;
  // Gives a file_outcome as an int, never an error text, so a source has to fold its own failures
  // into one of those values.
  virtual int check_file(const char *name, int size, const char *hash) = 0;
  // A local path holding the file (fetched when the source is a server), at
  // most limit bytes: 1 with *path, -1 when it cannot be had.
  virtual int local_file(const std::string &name, long long limit, std::string *path) = 0;
  // Done with a path local_file gave: a fetched copy is removed.
  virtual void release(const std::string &path) { (void)path; }
};

class area_source : public verify_source {
 public:
  explicit area_source(const std::string &folder) : area(folder) {}
  std::string where() const override { return area; }
  int fetch(const char *name, size_t limit, std::string *bytes, std::string *error) override {
    std::string path = area + "/" + name;
    int result = publish_read_file(path.c_str(), limit, bytes, error);
    struct stat info;
    if (result == 0 && stat(path.c_str(), &info) == 0 && static_cast<unsigned long long>(info.st_size) > limit)
      return -2;
    return result;
  }
  int check_file(const char *name, int size, const char *hash) override {
    std::string path = area + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return file_missing;
    return zarn_verify_file_digest(path.c_str(), size, hash);
  }
  int local_file(const std::string &name, long long, std::string *path) override {
    *path = area + "/" + name;
    struct stat info;
    return stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode) ? 1 : -1;
  }

 private:
  std::string area;
};

// A body digested as it arrives, up to a limit.
struct digest_sink {
  // Largest number of bytes accepted; a body of exactly this length does not count as overflow.
  size_t limit = 0;
  // May stay null, in which case the bytes are only counted. The sink does not free it; check_file
  // does.
  EVP_MD_CTX *digest = nullptr;
  long long received = 0;
  bool overflow = false;
};

// Counts the block before testing it, so the block that crosses the limit is refused whole and
// never digested. With a listed size of 100 the limit is 101: byte 101 still passes, byte 102 sets
// overflow and returns 0.
int digest_sink_data(void *user_data, const unsigned char *data, int count) {
  digest_sink *sink = static_cast<digest_sink *>(user_data);
  sink->received += count;
  if (static_cast<unsigned long long>(sink->received) > sink->limit) {
    sink->overflow = true;
    return 0;
  }
  if (sink->digest) EVP_DigestUpdate(sink->digest, data, static_cast<size_t>(count));
  return 1;
}

class server_source : public verify_source {
 public:
  // One kept connection for every fetch, as a launcher makes it: every
  // address, the proxy variables, keep-alive.
  explicit server_source(const zarn_server_endpoint &endpoint)
      : server(endpoint), plan(endpoint, "", zarn_default_idle_limit_ms) {}
  ~server_source() override {
    if (!scratch.empty()) rmdir(scratch.c_str());
  }
  std::string where() const override {
    Buffer text;
    zarn_server_endpoint_text(server, &text);
    return std::string(text.text()) + root_path;
  }
  int fetch(const char *name, size_t limit, std::string *bytes, std::string *error) override {
    std::vector<unsigned char> body;
    Buffer certificate_failure;
    std::string path = std::string(root_path) + name;
    Buffer failure_line;
    int result = zarn_fetch_into_memory(plan.list_attempt(), path.c_str(), limit, &body, &certificate_failure, &failure_line);
    bytes->assign(body.begin(), body.end());
    if (result == zarn_memory_fetch_ok) return 1;
    if (result == zarn_memory_fetch_too_large) return -2;
    if (result == zarn_memory_fetch_refused) return -1;
    if (certificate_failure.length())
      *error = "certificate check failed: " + std::string(certificate_failure.text());
    else if (failure_line.length())
      *error = "no answer from " + where() + " (" + failure_line.text() + ")";
    else
      *error = "no answer from " + where();
    return 0;
  }
  int check_file(const char *name, int size, const char *hash) override {
    digest_sink sink;
    // One byte more than listed shows a wrong size without taking it all.
    sink.limit = size < 0 ? 0 : static_cast<size_t>(size) + 1;
    const char *digest_name = zarn_digest_name_for_hash_text(hash);
    if (digest_name) {
      sink.digest = EVP_MD_CTX_new();
      if (!sink.digest || EVP_DigestInit_ex(sink.digest, EVP_get_digestbyname(digest_name), nullptr) != 1) {
        EVP_MD_CTX_free(sink.digest);
        return zarn_digest_unreadable;
      }
    }
    int outcome = get(name, &sink) ? zarn_digest_ok : file_missing;
    if (sink.overflow || (outcome == zarn_digest_ok && sink.received != size)) outcome = zarn_digest_size_mismatch;
    if (outcome == zarn_digest_ok && sink.digest) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      char hex[2 * EVP_MAX_MD_SIZE + 1] = "";
      if (EVP_DigestFinal_ex(sink.digest, digest, &length) != 1) outcome = zarn_digest_unreadable;
      zarn_hex_text(digest, length, hex);
      if (outcome == zarn_digest_ok && strcmp(hex, hash) != 0) outcome = zarn_digest_hash_mismatch;
    }
    EVP_MD_CTX_free(sink.digest);
    return outcome;
  }
  int local_file(const std::string &name, long long limit, std::string *path) override {
    if (scratch.empty()) {
      char folder[] = "/tmp/ostrand-verify-XXXXXX";
      if (!mkdtemp(folder)) return -1;
      scratch = folder;
    }
    *path = scratch + "/" + std::to_string(serial++);
    zarn_http_downloader downloader;
    downloader.size_limit = limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
    downloader.size_limit_is_maximum(1);
    std::string request = std::string(root_path) + name;
    if (downloader.get(plan.connection(), request.c_str(), path->c_str())) return 1;
    unlink(path->c_str());
    return -1;
  }
  void release(const std::string &path) override { unlink(path.c_str()); }

 private:
  // One GET below the root path into the sink; 1 when a whole 200 body came.
  int get(const char *name, digest_sink *sink) {
    zarn_http_downloader downloader;
    downloader.data_callback = digest_sink_data;
    downloader.user_data = sink;
    std::string path = std::string(root_path) + name;
    return downloader.get(plan.connection(), path.c_str()) == 1 && !sink->overflow;
  }

  zarn_server_endpoint server;
  // The one server with its kept connection, for every fetch.
  zarn_one_server_plan plan;
  std::string scratch;  // folder of fetched files, made on first use
  int serial = 0;       // names the next file in it
};

// The report and its verdict: problems make a launcher refuse or install
// nothing; warnings do not.
class verify_report {
 public:
  // Only borrows the stream; it is flushed at the end but never closed here.
  explicit verify_report(FILE *stream) : out(stream) {}
  void line(const std::string &text) { fprintf(out, "%s\n", text.c_str()); }
  // Keeps the first text for the verdict and prints every one. An empty first_problem means
  // success, so a problem must not be reported with an empty text.
  void problem(const std::string &text) {
    if (first_problem.empty()) first_problem = text;
    line("PROBLEM: " + text);
  }
  void warning(const std::string &text) { line("WARNING: " + text); }
  // To be called once, after the last check, because it prints the closing line for everything
  // reported so far.
  int finish() {
    if (first_problem.empty())
      line("Result: OK, a launcher would install from this list.");
    else
      line("Result: FAILED, " + first_problem + ".");
    fflush(out);
    return first_problem.empty() ? 1 : 0;
  }

 private:
  FILE *out;
  std::string first_problem;
};

std::string number(long long value) {
  Buffer text;
  buffer_append_format(&text, "%lld", value);
  return text.text();
}

// The list the signature names by its digest, which launchers fetch
// instead of the plain name: it must be the list itself. Without it they
// fall back to the plain name, which a cache may pair with another signature.
void check_digest_list(verify_source *source, const std::string &list, const char *digest, verify_report *report) {
  char own[trusted_comment_format::digest_hex_size + 1];
  zarn_list_digest_text(reinterpret_cast<const unsigned char *>(list.data()), list.size(), own);
  if (strcmp(own, digest) != 0) {
    report->problem("signature check failed: the signature names another list's digest");
    return;
  }
  const std::string name = publish_digest_list_name(digest);
  std::string kept, error;
  int fetched = source->fetch(name.c_str(), http_fetch_remote_manifest_data::inflated_size_limit, &kept, &error);
  if (fetched == -1)
    report->warning("'" + name + "' is missing: launchers fall back to the plain list name, which a cache may pair "
                    "with another signature (sign again to write it)");
  else if (fetched == 0)
    report->problem("'" + name + "' cannot be read: " + error);
  else if (fetched != 1 || kept != list)
    report->problem("'" + name + "' is not the signed list: launchers refuse it as \"bad signature\"");
}

// Checks the signature as a launcher with the given keys would, and reads
// the release controls and the deltas it vouches for into *controls and
// *deltas. Without keys it says so, which is a problem unless the launchers
// have no keys either.
void check_signature(const publish_verify_settings &settings, verify_source *source, const std::string &list,
                     const std::vector<publish_record> &records, zarn_release_controls *controls,
                     zarn_delta_index *deltas, verify_report *report) {
  controls->clear();
  deltas->clear();
  zarn_minisign_public_key keys[update_layout::key_limit];
  int key_count = 0;
  if (!settings.public_keys.empty()) {
    key_count = zarn_parse_public_key(settings.public_keys.c_str(), settings.public_keys.size(), keys) ==
                        zarn_list_signature_ok
                    ? 1
                    : zarn_parse_public_key_list(settings.public_keys.c_str(), keys, update_layout::key_limit);
    if (key_count <= 0) {
      report->problem("the public key given is malformed");
      return;
    }
  }
  std::string signature;
  std::string error;
  int fetched = source->fetch(update_layout::signature_name, minisign_format::signature_file_limit, &signature, &error);
  if (key_count == 0) {
    report->line("Signature: not checked (no key given)");
    if (!settings.keyless_launchers) {
      report->problem("no key given: launchers built with keys check the signature (give --pub or --key-text, or "
                      "--unsigned when the launchers have none)");
      return;
    }
    // Unchecked, the comment is only a hint of what keyless launchers miss.
    zarn_minisign_signature parsed;
    zarn_trusted_comment_fields fields;
    zarn_release_controls unchecked;
    if (fetched == 1 &&
        zarn_parse_signature_file(reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                                  &parsed) == zarn_list_signature_ok &&
        zarn_parse_trusted_comment(parsed.trusted_comment, &fields, &unchecked) == zarn_list_signature_ok &&
        unchecked.rollout_count() + unchecked.pulled_count() > 0)
      report->warning("the signature names rollouts or pulled builds; launchers without keys do not apply them");
    return;
  }
  if (fetched == 0) {
    report->problem("signature check failed: " + error);
    return;
  }
  if (fetched == -2) {
    report->problem(std::string("signature check failed: ") +
                    zarn_list_signature_reason(zarn_list_signature_too_large));
    return;
  }
  // The launcher's steps one by one, so that an expired list still shows
  // which key signed it and when it ran out.
  zarn_minisign_signature parsed;
  zarn_trusted_comment_fields fields;
  int key_index = -1;
  int code = zarn_parse_signature_file(reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                                       &parsed);
  if (code == zarn_list_signature_ok)
    code = zarn_verify_list_signature(&parsed, keys, key_count, reinterpret_cast<const unsigned char *>(list.data()),
                                      list.size(), &key_index);
  if (code == zarn_list_signature_ok)
    code = zarn_parse_trusted_comment(parsed.trusted_comment, &fields, controls, deltas);
  if (code == zarn_list_signature_ok) code = zarn_check_list_freshness(&fields, settings.now, 0);
  if (code != zarn_list_signature_ok && code != zarn_list_signature_expired) {
    report->problem("signature check failed: " + std::string(zarn_list_signature_reason(code)));
    return;
  }
  char key_id[2 * minisign_format::key_id_size + 1];
  zarn_format_key_id(keys[key_index].key_id, key_id);
  long long days = publish_days_left(fields.expires, settings.now);
  report->line("Signature: good, key " + std::string(key_id) + ", serial " + number(fields.serial) + ", expires " +
               publish_utc_time(fields.expires) + " (" + publish_expiry_text(fields.expires, settings.now) + ")");
  if (fields.digest[0]) check_digest_list(source, list, fields.digest, report);
  for (int i = 0; i < controls->rollout_count(); ++i)
    report->line("Rollout: " + std::string(controls->rollout_name(i)) + " at " +
                 number(controls->rollout_percent(i)) + " %");
  for (int i = 0; i < controls->pulled_count(); ++i) report->line("Pulled: " + std::string(controls->pulled_name(i)));
  std::vector<const char *> names;
  for (const publish_record &record : records) names.push_back(record.name.c_str());
  int listing = zarn_check_release_controls_list(*controls, names.data(), names.size());
  if (listing != zarn_list_signature_ok)
    report->problem("signature check failed: " + std::string(zarn_list_signature_reason(listing)));
  if (code == zarn_list_signature_expired)
    report->problem("signature check failed: " + std::string(zarn_list_signature_reason(code)) +
                    " (sign again: ostrand-publish sign)");
  else if (days < settings.warn_days)
    report->warning("the signature expires in " + number(days) + " days; sign again before then");
}

// The builds of a kind that launchers install, newest first: each build in
// a rollout, then the next for the players outside it, down to the first at
// 100 %. Pulled builds are skipped. *everyone is whether the chain ends in a
// build at 100 %.
std::string offered_builds(const std::vector<publish_record> &records, const zarn_release_controls &controls,
                           int beta, bool *everyone) {
  std::string text;
  *everyone = false;
  for (const publish_record &record : records) {
    const char *name = record.name.c_str();
    if (kvu_is_beta_manifest_name(name) != beta || controls.is_pulled(name)) continue;
    text += (text.empty() ? "" : ", then ") + record.name;
    int percent = controls.percent(name);
    if (percent >= 100) {
      *everyone = true;
      break;
    }
    text += " (rollout " + number(percent) + " %)";
  }
  return text.empty() ? "none" : text;
}

void check_records(const std::vector<publish_record> &records, const zarn_release_controls &controls,
                   bool signed_mode, verify_source *source, verify_report *report) {
  int ok = 0;
  for (const publish_record &record : records) {
    const char *name = record.name.c_str();
    if (!kvu_is_safe_manifest_name(name)) {
      report->problem("the name '" + record.name + "' is refused by launchers");
      continue;
    }
    const char *digest = zarn_digest_name_for_hash_text(record.hash.c_str());
    if (signed_mode && (!digest || strcmp(digest, "SHA256") != 0)) {
      report->problem("'" + record.name + "' has no SHA-256 hash: " +
                      zarn_list_signature_reason(zarn_list_signature_unverifiable_record));
      continue;
    }
    int outcome = source->check_file(name, record.size, record.hash.c_str());
    if (outcome != zarn_digest_ok) {
      report->problem("'" + record.name + "' (" + number(record.size) + " bytes): " + file_outcome_text(outcome));
      continue;
    }
    if (!digest) report->warning("'" + record.name + "': its hash text is not a digest, only the size is checked");
    if (controls.is_pulled(name))
      report->warning("'" + record.name + "' is listed and pulled: launchers neither install nor boot it");
    ++ok;
  }
  report->line("Files: " + number(ok) + " of " + number(static_cast<long long>(records.size())) +
               " present with the listed size and hash");

  bool ordinary_for_everyone = false;
  bool beta_for_everyone = false;
  std::string ordinary = offered_builds(records, controls, 0, &ordinary_for_everyone);
  report->line("Newest build: " + ordinary);
  report->line("Newest beta build: " + offered_builds(records, controls, 1, &beta_for_everyone));
  if (ordinary == "none")
    report->problem("the list names no ordinary build");
  else if (!ordinary_for_everyone)
    report->warning("no ordinary build is at 100 %: players outside the rollouts who hold none get none");
  int later = -1;
  int misordered = publish_first_misordered_record(records, &later);
  if (misordered >= 0)
    report->warning("'" + records[misordered].name + "' is listed above '" + records[later].name +
                    "' but sorts before it; launchers boot the greatest name they hold");
}

// Whether the record names a file launchers take and has a SHA-256 hash,
// which is what deltas are named by.
bool delta_candidate(const publish_record &record) {
  const char *digest = zarn_digest_name_for_hash_text(record.hash.c_str());
  return kvu_is_safe_manifest_name(record.name.c_str()) && digest && strcmp(digest, "SHA256") == 0;
}

// 1 when the file is an ".odx" delta of the first release's transform, which
// launchers of today refuse for the ".zst".
int odx_of_an_older_publisher(const std::string &path) {
  unsigned char header[odx_format::header_size];
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) return 0;
  const size_t got = fread(header, 1, sizeof header, file);
  fclose(file);
  return got == sizeof header && memcmp(header, odx_format::magic, sizeof odx_format::magic) == 0 &&
         header[odx_format::transform_offset] == odx_format::transform_first_references;
}

// Each delta a launcher would ask for between two listed builds of a kind
// (new one listed above the old one; the kinds the signed comment names, or
// the ".zst" when it names none) must decode to the new build's listed
// bytes, and each one the comment names must be there.
// Taken old build by old build, so that a server's copy of each is fetched
// once and at most one old build and one delta sit in the scratch folder.
void check_deltas(const std::vector<publish_record> &records, const zarn_delta_index &deltas, verify_source *source,
                  verify_report *report) {
  int found = 0;
  int good = 0;
  // Per new build, how many deltas of each kind decode.
  std::vector<std::map<int, int>> kinds(records.size());
  for (size_t j = 1; j < records.size(); ++j) {
    const publish_record &old = records[j];
    if (!delta_candidate(old)) continue;
    std::string old_path;
    int have_old = 0;  // 1 fetched, -1 cannot be had, 0 not tried yet
    for (size_t i = 0; i < j; ++i) {
      const publish_record &build = records[i];
      if (kvu_is_beta_manifest_name(old.name.c_str()) != kvu_is_beta_manifest_name(build.name.c_str()) ||
          !delta_candidate(build))
        continue;
      int order[2];
      const int kind_count = zarn_delta_kinds_to_try(&deltas, build.name.c_str(), old.hash.c_str(), order);
      for (int k = 0; k < kind_count; ++k) {
        const int kind = order[k];
        const std::string what = std::string(kind == zarn_delta_kind_zstd ? "the delta" : "the .odx delta") +
                                 " from '" + old.name + "' to '" + build.name + "'";
        Buffer name;
        zarn_delta_request_path(&name, "", build.name.c_str(), old.hash.c_str(), kind);
        std::string delta_path;
        // A delta larger than its build is refused by launchers before it arrives.
        if (source->local_file(name.text() + 1, build.size, &delta_path) != 1) {
          // Launchers then fall back to the next way; slower, not broken.
          if (deltas.listed())
            report->warning("the signature names " + what + ", but it cannot be had: launchers fetch more instead");
          continue;
        }
        if (kind == zarn_delta_kind_odx && odx_of_an_older_publisher(delta_path)) {
          report->warning(what + " was made by an older publisher, and launchers take the .zst instead: "
                          "remove it and sign again (sign --refresh)");
          source->release(delta_path);
          continue;
        }
        ++found;
        if (have_old == 0) have_old = source->local_file(old.name, old.size, &old_path) == 1 ? 1 : -1;
        if (have_old == 1 &&
            publish_delta_decodes_to(old_path.c_str(), delta_path.c_str(), build.size, build.hash.c_str(), kind)) {
          ++good;
          ++kinds[i][kind];
        } else {
          report->problem(what + " does not give the listed file");
        }
        source->release(delta_path);
      }
    }
    if (have_old == 1) source->release(old_path);
  }
  report->line("Deltas: " + number(good) + " of " + number(found) + " decode to the listed build");
  for (size_t i = 0; i < records.size(); ++i) {
    if (kinds[i].empty()) continue;
    std::string text = "Deltas to '" + records[i].name + "':";
    for (const auto &held : kinds[i]) text += " " + number(held.second) + " " + zarn_delta_kind_suffix(held.first);
    report->line(text);
  }
}

// How deep below an area, and how many entries, the reading check looks at
// (the area holds its files and deltas/<build>/<hash>.zst), and how many
// it names before it only counts.
const int readable_depth = 3;
const int readable_entries = 100000;
const int readable_named = 10;

// Adds each entry at and below path (never through a link) that a user
// other than its owner and group cannot read: a file without o+r, a folder
// without o+x (it cannot be entered).
void find_unreadable(const std::string &path, int depth, int *budget, std::vector<std::string> *found) {
  struct stat info;
  if (--*budget < 0 || lstat(path.c_str(), &info) != 0) return;
  bool folder = S_ISDIR(info.st_mode);
  if ((folder && !(info.st_mode & 01)) || (S_ISREG(info.st_mode) && !(info.st_mode & 04))) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    found->push_back((folder ? "the folder '" : "'") + path + "' (mode " + mode + ")");
  }
  if (!folder || depth <= 0) return;
  DIR *listing = opendir(path.c_str());
  if (!listing) return;
  std::vector<std::string> names;
  while (dirent *entry = readdir(listing)) {
    std::string name = entry->d_name;
    // The area's lock is private to the publisher on purpose.
    if (name != "." && name != ".." && !(depth == readable_depth && name == publish_lock_name))
      names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names)
    find_unreadable(path + "/" + name, depth - 1, budget, found);
}

// A web server usually runs as a user of its own: what it cannot read, it
// answers with 403, and players get nothing.
void check_readable(const std::string &area, verify_report *report) {
  std::vector<std::string> found;
  int budget = readable_entries;
  find_unreadable(area, readable_depth, &budget, &found);
  for (size_t i = 0; i < found.size() && i < readable_named; ++i)
    report->warning(found[i] + " cannot be read by a web server running as another user (ostrand-publish writes "
                               "files 0644 and folders 0755)");
  if (found.size() > static_cast<size_t>(readable_named))
    report->warning("and " + number(static_cast<long long>(found.size() - readable_named)) +
                    " more entries a web server running as another user cannot read");
}

// The whole check of one area or server.
void check_source(const publish_verify_settings &settings, verify_source *source, verify_report *report) {
  std::string list;
  std::string error;
  std::vector<publish_record> records;
  int fetched = source->fetch(update_layout::list_name, http_fetch_remote_manifest_data::inflated_size_limit, &list, &error);
  if (fetched == 1 && !publish_parse_list(list, &records, &error)) fetched = 0;
  if (fetched != 1) {
    report->line("List: " + source->where());
    report->problem(fetched == -1   ? "no list at " + source->where()
                    : fetched == -2 ? "the list is larger than a launcher takes"
                                    : error);
    return;
  }
  report->line("List: " + source->where() + ", " + number(static_cast<long long>(records.size())) + " records");
  // Launchers verify before they parse; the order here only shapes the report.
  zarn_release_controls controls;
  zarn_delta_index deltas;
  check_signature(settings, source, list, records, &controls, &deltas, report);
  check_records(records, controls, !settings.public_keys.empty(), source, report);
  check_deltas(records, deltas, source, report);
}

}  // namespace

// Division truncates towards zero, so the negative side is rounded by hand. 172799 seconds left
// give 1 day and 0 seconds give 0, but one second past the expiry gives -(86400 / 86400) = -1, and
// 86401 seconds past give -2.
long long publish_days_left(long long expires, long long now) {
  long long seconds = expires - now;
  return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

int publish_verify(const publish_verify_settings &settings, FILE *stream) {
  verify_report report(stream);
  if (publish_is_directory(settings.target.c_str())) {
    area_source area(settings.target);
    check_source(settings, &area, &report);
    check_readable(settings.target, &report);
    return report.finish();
  }
  zarn_update_mirrors servers;
  if (!servers.parse(settings.target.c_str())) {
    report.problem("'" + settings.target + "' is neither a directory nor an update server setting");
    return report.finish();
  }
  // Every mirror is checked: one that serves a bad list withholds updates
  // from every launcher that tries it first.
  for (int i = 0; i < servers.count(); ++i) {
    server_source server(servers.at(i));
    check_source(settings, &server, &report);
  }
  return report.finish();
}

std::string publish_utc_time(long long seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  char text[64] = "?";
  if (gmtime_r(&t, &parts)) strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

std::string publish_expiry_text(long long expires, long long now) {
  long long days = publish_days_left(expires, now);
  if (expires > now) return number(days) + (days == 1 ? " day left" : " days left");
  long long ago = (now - expires) / 86400;
  if (ago == 0) return "expired less than a day ago";
  return "expired " + number(ago) + (ago == 1 ? " day ago" : " days ago");
}
