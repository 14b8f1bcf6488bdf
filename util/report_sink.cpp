#include "util/report_sink.h"

#include <atomic>

namespace {
// Constant-initialised, so it is valid before any static constructor runs.
std::atomic<library_code_notify_function> notify_function{nullptr};
}  // namespace

void library_code_notify(const char *message, int category, int source) {
  if (library_code_notify_function function = notify_function.load(std::memory_order_acquire))
    function(message, category, source);
}

library_code_notify_function set_library_code_notify_function(library_code_notify_function function) {
  return notify_function.exchange(function, std::memory_order_acq_rel);
}
