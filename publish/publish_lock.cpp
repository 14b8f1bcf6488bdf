/*
 * Polls for the area's advisory lock and gives it back, with descriptor as the only state: -1
 * means that nothing is held, which makes release() harmless to repeat.
 */
#include "publish/publish_lock.h"

#include <cstring>
#include <ctime>

#include "platform/file_system.h"

const char publish_lock_name[] = "lock.tmp";

int publish_area_lock::take(const char *area, int wait_seconds, std::string *error) {
  // A lock this object already holds is dropped first, so its descriptor is not overwritten and
  // lost.
  release();
  std::string path = std::string(area) + "/" + publish_lock_name;
  // Bounded in tries, not by the clock alone: a clock set back cannot make
  // the wait endless.
  const int tries = wait_seconds * 10 + 1;
  for (int i = 0; i < tries; ++i) {
    int error_number = 0;
    zarn_file_lock_result result = zarn_try_get_file_lock_result(path.c_str(), &descriptor, &error_number);
    if (result == zarn_lock_taken) return 1;
    if (result == zarn_lock_unavailable) {
      *error = "cannot lock the area ('" + path + "'): " + strerror(error_number);
      return 0;
    }
    // No pause follows the last try: waiting 2 seconds means 21 tries with 20 pauses of 100 ms
    // between them.
    if (i + 1 < tries) {
      struct timespec pause = {0, 100 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  *error = "another ostrand-publish is changing '" + std::string(area) + "' (it holds " + path + "); gave up after " +
           std::to_string(wait_seconds) + " s (--wait SECONDS waits longer)";
  return 0;
}

void publish_area_lock::release() {
  if (descriptor >= 0) zarn_release_file_lock(descriptor);
  descriptor = -1;
}
