// The resume record: a small file beside the temporary download file
// ("<temporary path>.resume") that says which build the partial file belongs
// to, as one manifest record line (hash, size, name). A later start resumes
// the partial file only for the same build. The file updater owns both files;
// these functions are stateless and run on its thread.
#pragma once

#include "updater/file_manifest.h"
#include "util/buffer.h"

// Appends the record's path for a temporary file path.
void zarn_resume_record_path(Buffer *out, const char *temporary_path);

// 1 when the record names exactly the wanted build (name, size, hash text).
int zarn_resume_record_names(const kvu_file_manifest_entry *recorded, const kvu_file_manifest_entry *wanted);

// 1 when the record at record_path names exactly the wanted build.
int zarn_resume_record_file_names(const char *record_path, const kvu_file_manifest_entry *wanted);

// The offset to resume a download of `wanted` from: partial_size when the
// record names the same build (same name, size and hash text) and the partial
// file is non-empty and shorter than the build; 0 (start from zero) otherwise,
// also for a null record or a negative (missing) partial size.
long long zarn_resume_offset(const kvu_file_manifest_entry *recorded, const kvu_file_manifest_entry *wanted,
                             long long partial_size);

// Reads the record: a new entry (the caller deletes it), or null when there
// is none or it is not one record line.
kvu_file_manifest_entry *zarn_resume_record_load(const char *record_path);

// Replaces the record with one for the entry, in one step: 1 on success.
int zarn_resume_record_save(const char *record_path, const kvu_file_manifest_entry *entry);

// Removes a symbolic link standing at the temporary file or any of its
// companions (the record, the delta ".zst" and its result ".new"), never
// following it: 1 when none stands there now.
int zarn_clear_temporary_links(const char *temporary_path);

// 1 when the record says the temporary file holds the entry and it does,
// complete: a regular file with the listed size and digest. The file is read
// only when the record names the entry, so asking for every entry costs no
// read of the partial file.
int zarn_resume_holds_complete(const char *temporary_path, const kvu_file_manifest_entry *entry);

// 1 when the delta result beside the temporary file ("<temporary path>.new")
// is a regular file holding the entry, complete: a run killed after that
// result was checked and before its rename leaves it so. A stale result of
// another build is settled by its size without reading it.
int zarn_delta_result_holds(const char *temporary_path, const kvu_file_manifest_entry *entry);

// A run killed between putting a build in place and dropping the record of
// its download leaves a record (and partial file) that no download needs:
// when the recorded build is installed below target_directory with its
// recorded digest (only a recognised digest proves it is that build), the
// partial file is emptied and the record removed.
void zarn_resume_drop_if_installed(const char *temporary_path, const char *target_directory);
