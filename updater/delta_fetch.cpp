#include "updater/delta_fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "net/http_downloader.h"
#include "platform/file_system.h"
#include "updater/delta_patch.h"
#include "updater/file_digest.h"
#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "updater/whole_fetch.h"
#include "util/buffer.h"

const char *const zarn_delta_patch_suffix = ".zst";
const char *const zarn_delta_result_suffix = ".new";

namespace {

// Downloads the delta into patch_path: 1 on success.
int download_delta(const zarn_build_fetch &setup, const kvu_file_manifest_entry *wanted, const char *request,
                   const char *patch_path) {
  zarn_http_downloader downloader;
  downloader.progress_callback = setup.progress;
  downloader.user_data = setup.progress_user_data;
  // A delta is worth nothing if it is larger than the file it stands for.
  downloader.size_limit = wanted->size;
  downloader.size_limit_is_maximum(1);
  // Deltas come from the first server files come from; a failure there
  // falls back to the whole file, which may try the others.
  return zarn_fetch_get(setup, 0, &downloader, request, patch_path);
}

}  // namespace

const kvu_file_manifest_entry *kvu_choose_delta_base(const kvu_file_manifest_entry *installed,
                                                     const kvu_file_manifest_entry *wanted,
                                                     kvu_base_check_function check, void *context) {
  if (!wanted || !wanted->name || !zarn_is_sha256_text(wanted->hash)) return nullptr;
  const int beta = kvu_is_beta_manifest_name(wanted->name);
  // Newest first: each round takes the greatest name below the last one tried.
  const char *below = nullptr;
  for (;;) {
    const kvu_file_manifest_entry *newest = nullptr;
    for (const kvu_file_manifest_entry *e = installed; e; e = e->next) {
      if (!e->name || kvu_is_beta_manifest_name(e->name) != beta || !zarn_is_sha256_text(e->hash)) continue;
      if (below && strcmp(e->name, below) >= 0) continue;
      if (!newest || strcmp(e->name, newest->name) > 0) newest = e;
    }
    if (!newest) return nullptr;
    if (check(newest, context)) return newest;
    below = newest->name;
  }
}

int zarn_fetch_delta(const zarn_build_fetch &setup, const kvu_file_manifest_entry *base, const char *base_path,
                     const kvu_file_manifest_entry *wanted, Buffer *ready_path, long long *received_bytes,
                     int kind, int next_kind) {
  Buffer text;
  if (setup.verbose) {
    kvu_quote_name(&text, "Asking for a delta from '", base->name, "'.");
    zarn_fetch_print(setup, text.text());
  }
  Buffer request, patch;
  zarn_delta_request_path(&request, setup.plan->root_path, wanted->name, base->hash, kind);
  patch.append(setup.temporary_path);
  patch.append(zarn_delta_patch_suffix);
  ready_path->append(setup.temporary_path);
  ready_path->append(zarn_delta_result_suffix);

  Buffer failure;
  // The downloader and the delta decoder write wherever these paths lead.
  if (!zarn_remove_symbolic_link(patch.text()) || !zarn_remove_symbolic_link(ready_path->text()) ||
      !download_delta(setup, wanted, request.text(), patch.text())) {
    failure.append("download failed");
  } else {
    int applied = zarn_apply_delta(base_path, patch.text(), ready_path->text(), wanted->size, kind);
    if (applied != zarn_delta_ok) {
      failure.append(zarn_delta_result_text(applied));
    } else {
      int verified = zarn_verify_file_digest(ready_path->text(), wanted->size, wanted->hash);
      if (verified != zarn_digest_ok) {
        failure.append("result ");
        zarn_append_check_failure(&failure, verified, "unreadable");
      }
    }
  }
  struct stat info;
  if (received_bytes) *received_bytes = stat(patch.text(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
  unlink(patch.text());
  if (failure.length() == 0) return 1;
  unlink(ready_path->text());
  kvu_quote_name(&text, "Delta for '", wanted->name, "' unusable (");
  text.append(failure.text());
  if (next_kind) {
    text.append("), trying the ");
    text.append(zarn_delta_kind_suffix(next_kind));
    text.append(" delta.");
  } else {
    text.append("), downloading the whole file.");
  }
  zarn_fetch_print(setup, text.text());
  return 0;
}
