// Process-wide services: the per-user configuration directory, the debug log
// (one lazily opened append-only file) and the gate behind the report sink
// library_code_notify (util/report_sink.h) through which every in-house
// component reports. This module owns the stored path and log names (heap
// strings), the lines held for a log still to be found, and the log file
// object; linking it installs the gate below as the report sink's function
// before main runs.
//
// Where the log goes: the explicit name, or "/tmp/" + the automatic name.
// When that automatic file cannot be used (another user's file, not a regular
// file, a symbolic link, writable by group or others, not writable) and a
// fallback name is set, the log moves to that name in the configuration
// directory, under the same checks. Lines logged before the configuration
// directory is known wait in memory (up to zarn_debug_log_held_limit bytes;
// later lines are dropped) and are written first into the fallback once
// zarn_client_set_up_config_directory succeeds. A file found at or above
// zarn_debug_log_rotate_size when it is opened moves to "<path>.old" (one
// kept) and a new file begins.
//
// Threads: the log may be written from any thread; naming, opening and
// closing are serialised by a lock of this module. The configuration
// directory is set on the main thread before a second thread starts.
#pragma once

#include "platform/signal_safe_logfile.h"
#include "util/report_sink.h"

class Buffer;

// Verbosity tested by callers before they log: "at level > N" means
// written only when this is greater than N. Starts at 1.
extern int zarn_client_debug_log_level;
extern zarn_signal_safe_logfile zarn_client_debug_logfile;

// Configuration directory. A candidate is accepted only when it can be created
// and written, is owned by the current user and is not writable by group or
// others, and, when it is a symbolic link, the link is the user's as well
// (another user could otherwise swap the executables kept in it).
// The candidates, in order: the first one below, "." + base name, "/tmp/" +
// base name, the base name itself.
int zarn_client_set_up_config_directory(const char *base_name);
// The first candidate, the per-user data folder of the platform: on macOS
// home + "/Library/" + base name; elsewhere the same when that folder
// already exists (a launcher from before kept its builds there), else
// $XDG_DATA_HOME/base name, or home + "/.local/share/" + base name when
// XDG_DATA_HOME is unset, empty or not an absolute path.
void zarn_first_config_directory_candidate(const char *home, const char *base_name, Buffer *out);
const char *zarn_client_get_config_directory_path();
int zarn_client_verify_config_directory_path(const char *path);
int zarn_client_cd_to_config_directory();

// Debug log.
void zarn_client_debug_log_function(const char *format, ...) __attribute__((format(printf, 1, 2)));
void zarn_client_set_autoopen_debug_logfile_name(const char *name);
void zarn_client_set_debug_logfile_name(const char *path);
const char *zarn_client_get_debug_logfile_autoopen_name();
// The stored log path (opening the log first when it is due): once the log
// has moved to the fallback, the fallback's path, which tells the player
// where the log is.
const char *zarn_client_get_debug_logfile_name();
int zarn_client_is_debug_logfile_open();
zarn_signal_safe_logfile *zarn_client_get_debug_logfile_pointer();
int zarn_client_get_debug_logfile_open_failed();
int zarn_client_try_debug_logfile_open();
void zarn_client_debug_logfile_close();
void zarn_client_check_debug_logfile_open();
void zarn_client_try_open_debug_logfile();

// A log file found this large (bytes) when it is opened is moved aside.
const long zarn_debug_log_rotate_size = 1024L * 1024L;
// Bytes of lines kept in memory while the log waits for the configuration
// directory.
const int zarn_debug_log_held_limit = 16384;
// The bare file name in the configuration directory that takes the log when
// the automatic one in /tmp cannot be used; null for none (then nothing is
// logged, as before). Kept across renames and closes.
void zarn_client_set_debug_logfile_fallback_name(const char *name);
// 1 while lines wait in memory for the configuration directory.
int zarn_client_debug_log_is_holding();
// For a program about to end before it knows its configuration directory:
// the lines still held go to standard error, and the log counts as failed.
void zarn_client_release_held_debug_log();

// The report gate installed into library_code_notify: category bits less the
// exclude mask decide; 256 is written at level > 2, everything else at level > 0.
void zarn_client_debug_log_report(const char *message, int category, int source);
void enable_library_code_notify();
void disable_library_code_notify();
void set_library_code_notify_exclude_mask(int mask);
void hexdump_data(const void *data, int length);
