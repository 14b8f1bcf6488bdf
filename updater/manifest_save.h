// When and how the file updater saves the local manifest while files arrive:
// at most once every ten seconds, once more at the end when anything changed
// since, and what the progress figures count in the meantime. The updater
// keeps the state (its dirty flag and last save mark); these functions decide
// and do. Stateless; they run on the updater's thread.
#pragma once

class kvu_file_manifest;

// A dirty manifest waits this long after the last save mark (seconds).
const int kvu_manifest_save_interval = 10;

// 1 when the rule saves now: the manifest is dirty and now is more than the
// interval past the last save mark.
int kvu_manifest_save_due(int dirty, int last_save_mark, int now);

// Saves the manifest to path (atomically, see kvu_file_manifest::save_file).
// verbose_line goes first to print when verbose; a failed save prints "Error
// - unable to save manifest file.  Bailing out." whatever verbose says. 1 when
// saved, 0 when not, with errno as the save left it (ENOSPC: the disk is
// full). print may be null.
int kvu_save_local_manifest(kvu_file_manifest *manifest, const char *path, int verbose, const char *verbose_line,
                            void (*print)(void *user_data, const char *text), void *user_data);

// The bytes of the file in transfer that the overall progress counts: the
// received bytes, or for a delta (delta_target_size above 0) the build's share
// of them, so that progress moves over the delta's bytes at the pace of the
// build it stands for.
double kvu_progress_file_bytes(int received, int total, int delta_target_size);
