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
