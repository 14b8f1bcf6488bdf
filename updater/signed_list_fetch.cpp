#include "updater/signed_list_fetch.h"

#include "net/http_downloader.h"
#include "platform/debug_log.h"
#include "updater/file_manifest.h"
#include "updater/release_control.h"
#include "updater/remote_manifest.h"
#include "updater/update_layout.h"
#include "updater/update_trust.h"
#include "util/buffer.h"

namespace {

// Borrows the caller's vector for one download. too_large is kept because a stop at the limit
// otherwise looks like any other failed transfer.
struct memory_sink {
  std::vector<unsigned char> *bytes;
  size_t limit;
  int too_large;
};

// Appends a piece of body; 0 (stopping the download) once the limit is passed.
int collect(void *user_data, const unsigned char *data, int count) {
  memory_sink *sink = static_cast<memory_sink *>(user_data);
  if (sink->bytes->size() + static_cast<size_t>(count) > sink->limit) {
    sink->too_large = 1;
    Buffer message;
    buffer_append_format(&message, "Error in zarn_fetch_into_memory(), body larger than %zu bytes.", sink->limit);
    library_code_notify(message.text(), report_warning, report_from_update);
    return 0;
  }
  sink->bytes->insert(sink->bytes->end(), data, data + count);
  return 1;
}

// The answer 0 stands for no accepted serial, so without a history no list is refused as older.
long long highest_accepted(const char *key_id_text, void *context) {
  return context ? zarn_update_trust::lookup(key_id_text, context) : 0;
}

}  // namespace

int zarn_fetch_into_memory(const zarn_fetch_attempt &attempt, const char *path, size_t limit,
                           std::vector<unsigned char> *bytes, Buffer *certificate_failure, Buffer *failure_line,
                           zarn_transfer_problem *problem) {
  bytes->clear();
  memory_sink sink = {bytes, limit, 0};
  zarn_http_downloader downloader;
  downloader.data_callback = collect;
  downloader.user_data = &sink;
  Buffer certificate, line;
  int ok = zarn_attempt_get(attempt, &downloader, path, nullptr, &certificate, &line, problem);
  // Only the server's word that it has no such file (a 4xx answer) says the
  // file is not there; a transfer cut, stopped by a bound or refused by a
  // proxy, or a server in trouble (5xx), says nothing about the file.
  int answered = downloader.failure() == zarn_http_downloader::failed_status && downloader.status() >= 400 &&
                 downloader.status() <= 499;
  if (certificate_failure) certificate_failure->append(certificate.text());
  if (failure_line && certificate.length() == 0) failure_line->append(line.text());
  if (ok) return zarn_memory_fetch_ok;
  bytes->clear();
  if (sink.too_large) return zarn_memory_fetch_too_large;
  return answered ? zarn_memory_fetch_refused : zarn_memory_fetch_no_answer;
}

int zarn_fetch_signed_list(const zarn_fetch_attempt &attempt, const char *list_path,
                           const zarn_minisign_public_key *keys, int key_count, long long now,
                           const zarn_update_trust *trust, http_fetch_remote_manifest_data *list,
                           zarn_signed_list_found *found, zarn_memory_fetch_function fetch) {
  found->refusal = zarn_list_signature_ok;
  found->certificate_failure.reset();
  found->failure_line.reset();
  found->problem = {0, 0, ""};
  Buffer signature_path;
  signature_path.append(list_path);
  signature_path.append(minisign_format::signature_file_suffix);
  std::vector<unsigned char> signature;
  // One byte past the limit tells an oversized file from one at the limit.
  int fetched = fetch(attempt, signature_path.text(), minisign_format::signature_file_limit + 1, &signature,
                      &found->certificate_failure, &found->failure_line, &found->problem);
  if (fetched == zarn_memory_fetch_no_answer) return zarn_signed_list_not_fetched;
  if (fetched != zarn_memory_fetch_ok) {
    found->refusal =
        fetched == zarn_memory_fetch_too_large ? zarn_list_signature_too_large : zarn_list_signature_missing;
    return zarn_signed_list_refused;
  }

  // A signature that names its list's digest is paired with the list kept
  // under that name: a cache may hand out an old signature with the new
  // list under the plain name, never another file under this one. An area
  // that no longer keeps that list (or never did) serves the plain name.
  std::vector<unsigned char> compressed;
  char digest[trusted_comment_format::digest_hex_size + 1];
  int got = zarn_memory_fetch_refused;
  if (zarn_signature_names_digest(signature.data(), signature.size(), digest)) {
    Buffer digest_path;
    digest_path.append(list_path);
    digest_path.append(update_layout::digest_list_separator);
    digest_path.append(digest);
    got = fetch(attempt, digest_path.text(), http_fetch_remote_manifest_data::inflated_size_limit, &compressed,
                &found->certificate_failure, &found->failure_line, &found->problem);
  }
  if (got == zarn_memory_fetch_refused) {
    found->failure_line.reset();
    got = fetch(attempt, list_path, http_fetch_remote_manifest_data::inflated_size_limit, &compressed,
                &found->certificate_failure, &found->failure_line, &found->problem);
  }
  if (got != zarn_memory_fetch_ok) return zarn_signed_list_not_fetched;

  int key_index = -1;
  int result = zarn_check_signed_list(signature.data(), signature.size(), compressed.data(), compressed.size(), keys,
                                      key_count, now, highest_accepted, const_cast<zarn_update_trust *>(trust),
                                      &found->fields, &key_index, &found->controls, &found->deltas);
  if (result == zarn_list_signature_ok) {
    if (list->parse_compressed(compressed.data(), compressed.size()) < 0) return zarn_signed_list_not_fetched;
    std::vector<const char *> names;
    for (const kvu_file_manifest_entry *record = list->first(); record; record = record->next)
      if (record->name) names.push_back(record->name);
    result = zarn_check_release_controls_list(found->controls, names.data(), names.size());
  }
  if (result != zarn_list_signature_ok) {
    list->reset();
    found->refusal = result;
    return zarn_signed_list_refused;
  }
  zarn_format_key_id(keys[key_index].key_id, found->key_id_text);
  return zarn_signed_list_ok;
}
