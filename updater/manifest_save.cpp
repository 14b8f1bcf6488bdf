#include "updater/manifest_save.h"

#include <cerrno>

#include "updater/file_manifest.h"

int kvu_manifest_save_due(int dirty, int last_save_mark, int now) {
  return dirty && now > last_save_mark + kvu_manifest_save_interval;
}

int kvu_save_local_manifest(kvu_file_manifest *manifest, const char *path, int verbose, const char *verbose_line,
                            void (*print)(void *user_data, const char *text), void *user_data) {
  if (verbose && print) print(user_data, verbose_line);
  if (manifest->save_file(path)) return 1;
  const int error_number = errno;  // the save's cause, for the caller
  if (print) print(user_data, "Error - unable to save manifest file.  Bailing out.");
  errno = error_number;
  return 0;
}

double kvu_progress_file_bytes(int received, int total, int delta_target_size) {
  if (delta_target_size > 0 && total > 0) return static_cast<double>(received) * delta_target_size / total;
  return received;
}
