// The report sink: the one entry point through which every in-house component
// reports its errors, warnings and notes (message, category bits, source
// number). It lives in the lowest layer so that anything may report; what
// happens to a report is decided by the function installed here, which the
// debug log (platform/debug_log.h) installs when it is linked into a program.
// Until a function is installed, reports are dropped.
//
// Threads: library_code_notify may be called from any thread; the installed
// function must be as well. Install before a second thread starts.
#pragma once

typedef void (*library_code_notify_function)(const char *message, int category, int source);

void library_code_notify(const char *message, int category, int source);

// Installs the function that receives every report (null: drop them) and
// returns the one installed before.
library_code_notify_function set_library_code_notify_function(library_code_notify_function function);

// Category bits of a report. The first three and the last are shared by every
// source; the bits between mark particular warnings, and a source uses each
// for the one kind of report named here. The debug log writes a report that
// has report_note (less its exclude mask) only at log level above
// log_level_details, any other above log_level_errors.
enum zarn_report_category {
  report_allocation = 1,        // an allocation or a construction failed
  report_warning = 2,           // something went wrong and was worked around
  report_error = 4,             // an operation failed, or a call was a misuse
  report_performance = 8,       // a container degraded (a long hash chain)
  report_bad_record = 16,       // a stored record or setting did not parse
  report_no_place = 16,         // (configuration directory) no usable folder
  report_short_hash = 32,       // a manifest record without a full hash
  report_bad_field = 64,        // a protocol field or value was refused
  report_protocol_alert = 128,  // a peer broke the protocol, or a connect failed
  report_weak_parameter = 128,  // (TLS) a peer asked for a weak parameter
  report_note = 256             // informational, or a null argument
};

// Source numbers: which component a report comes from.
enum zarn_report_source {
  report_from_general = 1,        // utilities and the platform layer
  report_from_socket = 2,         // sockets, TCP connections, socket queues
  report_from_http = 3,           // the HTTP message engine and cookies
  report_from_tls = 5,            // TLS start-up
  report_from_xml = 6,
  report_from_threads = 7,
  report_from_signal_log = 10,    // the signal-safe log file
  report_from_downloader = 11,    // the HTTP downloader
  report_from_update = 12,        // manifests and the update engine
  report_from_debug_log = 70,
  report_from_config_directory = 71
};

// Debug log levels, compared as "level > N": a line gated at
// log_level_errors is written by default (the level is 1), the others only
// when the level is raised.
enum zarn_log_level {
  log_level_off = 0,
  log_level_errors = 0,      // errors and warnings: written at the default level
  log_level_default = 1,
  log_level_more = 1,        // extra detail
  log_level_details = 2      // notes and traces
};
