/*
 * Ties a partial download to one build through a one-line manifest record, and decides from that
 * record what the bytes on disk are worth. The record is compared as text first, which is cheap;
 * only then are file contents checked by size and digest. Loading a record allocates an entry,
 * which the functions here that load one delete before they return.
 */
#include "updater/download_resume.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "updater/delta_fetch.h"
#include "updater/file_digest.h"
#include "updater/manifest_names.h"
#include "util/record_file.h"

void zarn_resume_record_path(Buffer *out, const char *temporary_path) {
  out->append(temporary_path);
  out->append(".resume");
}

int zarn_resume_record_names(const kvu_file_manifest_entry *recorded, const kvu_file_manifest_entry *wanted) {
  // The hashes are compared as text, so the same digest spelled in another letter case counts as
  // another build.
  return recorded && wanted && recorded->name && wanted->name && recorded->hash && wanted->hash &&
         strcmp(recorded->name, wanted->name) == 0 && strcmp(recorded->hash, wanted->hash) == 0 &&
         recorded->size == wanted->size;
}

int zarn_resume_record_file_names(const char *record_path, const kvu_file_manifest_entry *wanted) {
  // A missing or malformed record loads as null, which the comparison answers with 0 and delete
  // ignores.
  kvu_file_manifest_entry *recorded = zarn_resume_record_load(record_path);
  const int names = zarn_resume_record_names(recorded, wanted);
  delete recorded;
  return names;
}

long long zarn_resume_offset(const kvu_file_manifest_entry *recorded, const kvu_file_manifest_entry *wanted,
                             long long partial_size) {
  if (!zarn_resume_record_names(recorded, wanted)) return 0;
  // For a listed size of 1000, a partial of 400 resumes at 400, while 1000, 0 and -1 all give 0. A
  // partial of full length is a matter for zarn_resume_holds_complete.
  return partial_size > 0 && partial_size < wanted->size ? partial_size : 0;
}

kvu_file_manifest_entry *zarn_resume_record_load(const char *record_path) {
  FILE *file = record_path ? fopen(record_path, "rb") : nullptr;
  if (!file) return nullptr;
  char line[Buffer::capacity];
  kvu_file_manifest_entry *entry = nullptr;
  // An empty file skips the parse and leaves entry null.
  if (fget_line(file, line, sizeof line) > 0 && !parse_manifest_entry("resume record", line, &entry)) entry = nullptr;
  fclose(file);
  return entry;
}

int zarn_resume_record_save(const char *record_path, const kvu_file_manifest_entry *entry) {
  if (!record_path || !entry || !entry->name || !entry->hash) return 0;
  Buffer line;
  // The line is built before the file is opened, so an entry that cannot be written as a record
  // leaves the old one alone.
  if (!kvu_append_manifest_record(&line, entry->hash, entry->size, entry->name)) return 0;
  zarn_atomic_file file;
  FILE *stream = file.open(record_path);
  if (!stream) return 0;
  fputs(line.text(), stream);
  return file.commit();
}

int zarn_clear_temporary_links(const char *temporary_path) {
  // The empty suffix stands for the temporary file itself.
  const char *const suffixes[] = {"", ".resume", zarn_delta_patch_suffix, zarn_delta_result_suffix};
  for (const char *suffix : suffixes) {
    Buffer companion;
    companion.append(temporary_path);
    companion.append(suffix);
    if (!zarn_remove_symbolic_link(companion.text())) return 0;
  }
  return 1;
}

int zarn_resume_holds_complete(const char *temporary_path, const kvu_file_manifest_entry *entry) {
  Buffer record;
  zarn_resume_record_path(&record, temporary_path);
  // A null entry, or one without a hash, fails the first test, so entry is not dereferenced after
  // it.
  return zarn_resume_record_file_names(record.text(), entry) && zarn_is_regular_file(temporary_path) &&
         zarn_verify_file_digest(temporary_path, entry->size, entry->hash) == zarn_digest_ok;
}

int zarn_delta_result_holds(const char *temporary_path, const kvu_file_manifest_entry *entry) {
  Buffer result;
  result.append(temporary_path);
  result.append(zarn_delta_result_suffix);
  // No record is consulted here, so entry must not be null.
  return zarn_is_regular_file(result.text()) &&
         zarn_verify_file_digest(result.text(), entry->size, entry->hash) == zarn_digest_ok;
}

void zarn_resume_drop_if_installed(const char *temporary_path, const char *target_directory) {
  Buffer record;
  zarn_resume_record_path(&record, temporary_path);
  kvu_file_manifest_entry *recorded = zarn_resume_record_load(record.text());
  // The name comes from a file on disk, so it is checked before a path is built from it.
  if (recorded && kvu_is_safe_manifest_name(recorded->name) && zarn_digest_name_for_hash_text(recorded->hash)) {
    Buffer installed;
    kvu_managed_file_path(&installed, target_directory, recorded->name);
    if (zarn_is_regular_file(installed.text()) &&
        zarn_verify_file_digest(installed.text(), recorded->size, recorded->hash) == zarn_digest_ok) {
      // Emptying comes first: a run killed between the two steps leaves a record with an empty
      // partial, which resumes from 0.
      zarn_empty_file(temporary_path);
      unlink(record.text());
    }
  }
  delete recorded;
}
