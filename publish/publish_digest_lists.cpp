/*
 * Picks the digest lists that may leave an area. One pass over the folder collects the candidates
 * with their modification times, a sort puts the newest first, and the old tail of that order is
 * unlinked or, when a plan is asked for, only described.
 */
#include "publish/publish_digest_lists.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "updater/file_digest.h"
#include "updater/update_layout.h"

namespace {

struct digest_list {
  std::string path;
  long long seconds;
  long nanoseconds;
};

// 1 when the file name is "<list name>.<64 lower-case hex digits>".
int is_digest_list_name(const char *name) {
  // An empty digest gives the bare prefix, so the test follows the form publish_digest_list_name
  // makes.
  const std::string prefix = publish_digest_list_name("");
  return strncmp(name, prefix.c_str(), prefix.size()) == 0 && zarn_is_sha256_text(name + prefix.size());
}

// Newest first; the path settles equal times, so the choice does not depend on the order readdir
// returns.
bool newer(const digest_list &a, const digest_list &b) {
  if (a.seconds != b.seconds) return a.seconds > b.seconds;
  if (a.nanoseconds != b.nanoseconds) return a.nanoseconds > b.nanoseconds;
  return a.path > b.path;
}

}  // namespace

std::string publish_digest_list_name(const std::string &digest) {
  return std::string(update_layout::list_name) + update_layout::digest_list_separator + digest;
}

void publish_sweep_digest_lists(const char *area, const std::string &signed_list, long long now,
                                std::vector<std::string> *planned) {
  DIR *listing = opendir(area);
  if (!listing) return;
  std::vector<digest_list> lists;
  while (dirent *entry = readdir(listing)) {
    if (!is_digest_list_name(entry->d_name) || signed_list == entry->d_name) continue;
    std::string path = std::string(area) + "/" + entry->d_name;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      lists.push_back({path, static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec});
  }
  closedir(listing);
  std::sort(lists.begin(), lists.end(), newer);
  // The signed list's own copy is the newest of the kept ones.
  for (size_t i = digest_lists_kept - 1; i < lists.size(); ++i) {
    // With ten other lists, indices 7 to 9 get here and go only when older than 86400 seconds; one
    // exactly that old stays.
    if (lists[i].seconds >= now - digest_list_seconds) continue;
    if (planned)
      planned->push_back("remove " + lists[i].path.substr(strlen(area) + 1) + " (a list no cache still needs)");
    else
      unlink(lists[i].path.c_str());
  }
}
