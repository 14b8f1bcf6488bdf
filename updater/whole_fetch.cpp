#include "updater/whole_fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/file_system.h"
#include "updater/download_resume.h"
#include "updater/file_digest.h"
#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "util/buffer.h"

namespace {

// The offset to resume the entry's download from, from the resume record and
// the partial file. When that is 0 (and always for a null entry: start
// again), the partial file is emptied and the record names the entry, so a
// cut from here on can be resumed.
int resume_offset_for(const zarn_build_fetch &setup, const kvu_file_manifest_entry *entry, const char *record_path) {
  // A link at either path would size the partial by, or empty, the file it
  // points to.
  zarn_remove_symbolic_link(record_path);
  zarn_remove_symbolic_link(setup.temporary_path);
  kvu_file_manifest_entry *recorded = entry ? zarn_resume_record_load(record_path) : nullptr;
  struct stat info;
  long long partial = stat(setup.temporary_path, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
  int offset = static_cast<int>(zarn_resume_offset(recorded, entry, partial));
  delete recorded;
  if (offset > 0) {
    if (setup.verbose) {
      Buffer text;
      buffer_append_format(&text, "Resuming download at byte %d.", offset);
      zarn_fetch_print(setup, text.text());
    }
    return offset;
  }
  zarn_empty_file(setup.temporary_path);
  if (entry) zarn_resume_record_save(record_path, entry);
  return 0;
}

// The downloader's failure line as a phrase to put in a sentence: "the
// server sent less than 1 KiB/s for 30 s" for "Download stopped: the server
// sent less than 1 KiB/s for 30 s.".
void append_failure_phrase(Buffer *out, const char *line) {
  static const char *const prefixes[] = {"Download stopped: ", "The download failed: "};
  for (const char *prefix : prefixes)
    if (strncmp(line, prefix, strlen(prefix)) == 0) line += strlen(prefix);
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '.') --length;
  if (length == 0) {
    out->append("the download from the server failed");
    return;
  }
  out->append_char(line[0] >= 'A' && line[0] <= 'Z' ? static_cast<char>(line[0] - 'A' + 'a') : line[0]);
  for (size_t i = 1; i < length; ++i) out->append_char(line[i]);
}

}  // namespace

int zarn_build_attempt(const zarn_build_fetch &setup, int attempt, zarn_fetch_attempt *out) {
  const int server = setup.plan->servers->file_server(setup.list_server, attempt);
  if (server < 0) return 0;
  *out = {setup.plan, server, setup.bounds};
  return 1;
}

int zarn_fetch_out_of_time(const zarn_build_fetch &setup, long long now_ms) {
  return setup.bounds.slow_deadline_ms > 0 && now_ms >= setup.bounds.slow_deadline_ms;
}

int zarn_fetch_get(const zarn_build_fetch &setup, int attempt, zarn_http_downloader *downloader, const char *path,
                   const char *file, Buffer *why) {
  zarn_fetch_attempt transfer;
  if (!zarn_build_attempt(setup, attempt, &transfer)) return 0;
  Buffer line;
  if (zarn_attempt_get(transfer, downloader, path, file, nullptr, &line)) return 1;
  if (line.length() > 0) zarn_fetch_print(setup, line.text());
  if (setup.disk_full && downloader->disk_full()) *setup.disk_full = 1;
  if (why) {
    why->reset();
    append_failure_phrase(why, downloader->failure_text());
  }
  return 0;
}

void zarn_fetch_print(const zarn_build_fetch &setup, const char *text) {
  if (setup.print) setup.print(setup.print_user_data, text);
}

void zarn_append_check_failure(Buffer *out, int digest_result, const char *unreadable_text) {
  if (digest_result == zarn_digest_size_mismatch || digest_result == zarn_digest_hash_mismatch) {
    out->append("has the ");
    out->append(zarn_digest_result_text(digest_result));
  } else {
    out->append(unreadable_text);
  }
}

int zarn_fetch_into_temporary(const zarn_build_fetch &setup, int attempt, const char *name, int expected_size,
                              int resume_offset, int *resume_outcome, Buffer *why) {
  Buffer path;
  path.append(setup.plan->root_path);
  if (!name || name[0] != '/') path.append("/");
  path.append(name);
  if (setup.verbose) {
    Buffer text;
    kvu_quote_name(&text, "Starting download of file '", path.text(), "'.");
    zarn_fetch_print(setup, text.text());
  }
  // The downloader writes wherever the path leads.
  if (!zarn_remove_symbolic_link(setup.temporary_path)) return 0;
  zarn_http_downloader downloader;
  downloader.progress_callback = setup.progress;
  downloader.user_data = setup.progress_user_data;
  downloader.size_limit = expected_size;
  downloader.resume_from(resume_offset);
  // A cut download stays for the next attempt or start to resume.
  downloader.keep_partial_file(1);
  int result = zarn_fetch_get(setup, attempt, &downloader, path.text(), setup.temporary_path, why);
  if (resume_outcome) *resume_outcome = downloader.resume_result();
  return result;
}

int zarn_fetch_whole(const zarn_build_fetch &setup, const kvu_file_manifest_entry *entry, Buffer *why) {
  const char *name = entry->name;
  Buffer text, record_path;
  zarn_resume_record_path(&record_path, setup.temporary_path);
  zarn_fetch_attempt transfer;
  int restarted = 0;
  for (int attempt = 0; zarn_build_attempt(setup, attempt, &transfer); ++attempt) {
    if (zarn_fetch_out_of_time(setup, zarn_monotonic_ms())) {
      if (why) {
        why->reset();
        why->append("the time for the update ran out");
      }
      return 0;
    }
    if (attempt > 0 && setup.verbose) {
      kvu_quote_name(&text, "Trying file '", name, "' from ");
      zarn_server_endpoint_text(zarn_attempt_server(transfer), &text);
      zarn_fetch_print(setup, text.text());
    }
    int offset = resume_offset_for(setup, entry, record_path.text());
    int outcome = zarn_http_downloader::range_not_asked;
    int downloaded = zarn_fetch_into_temporary(setup, attempt, name, entry->size, offset, &outcome, why);
    if (!downloaded && outcome == zarn_http_downloader::range_refused) {
      kvu_quote_name(&text, "Download of '", name, "' cannot be resumed, starting again.");
      zarn_fetch_print(setup, text.text());
      resume_offset_for(setup, nullptr, record_path.text());
      downloaded = zarn_fetch_into_temporary(setup, attempt, name, entry->size, 0, nullptr, why);
    }
    if (!downloaded) continue;
    // A clean end of the transfer proves nothing about the content: the file
    // must have the listed size, and the listed digest when the hash text is one.
    int verified = zarn_verify_file_digest(setup.temporary_path, entry->size, entry->hash);
    if (verified == zarn_digest_ok) return 1;
    kvu_quote_name(&text, "Downloaded file '", name, "' ");
    zarn_append_check_failure(&text, verified, "cannot be read back");
    text.append(".");
    if (why) {
      why->reset();
      why->append("the downloaded file ");
      zarn_append_check_failure(why, verified, "cannot be read back");
    }
    zarn_fetch_print(setup, text.text());
    unlink(setup.temporary_path);
    unlink(record_path.text());
    // The bytes kept from before may be what failed (a server that sent
    // something else, then went away): the same server is asked once more,
    // for the whole file.
    if (outcome == zarn_http_downloader::range_appended && !restarted) {
      restarted = 1;
      --attempt;
      kvu_quote_name(&text, "Download of '", name, "' failed its check after resuming, starting again.");
      zarn_fetch_print(setup, text.text());
    }
  }
  return 0;
}
