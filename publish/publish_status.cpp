/*
 * Prints a readable summary of an update area: its signature, its builds with their deltas and
 * controls, and the pulled names. The list and signature are read and parsed before the first line
 * is printed, so an error there leaves the output empty. Rollouts and pulls come from the
 * signature's trusted comment, while the builds come from the list, and the two are joined by
 * name. The signature is only parsed here, not checked against a key.
 */
#include "publish/publish_status.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <vector>

#include "publish/publish_area.h"
#include "publish/publish_files.h"
#include "publish/publish_signer.h"
#include "publish/publish_verify.h"
#include "updater/manifest_names.h"
#include "updater/minisign_format.h"
#include "updater/update_layout.h"
#include "util/buffer.h"

namespace {

// Whether the name is a temporary of zarn_atomic_file ("<target>.tmp-<pid>-<n>").
bool is_temporary(const std::string &name) { return name.find(".tmp-") != std::string::npos; }

// The kinds of the build's deltas (the text after the last '.' of each file
// name) with their counts, as "3 zst" or "1 xyz, 2 zst" in the order of the
// kinds' names, or "none". Temporaries of a write in progress are left out.
std::string delta_kinds_text(const char *area, const std::string &build) {
  // The map sorts by kind, which gives the text its fixed order whatever order readdir returns.
  std::map<std::string, int> kinds;
  std::string folder = std::string(area) + "/deltas/" + build;
  // A folder that cannot be opened, such as that of a build without deltas, is no error and ends
  // up as "none".
  if (DIR *listing = opendir(folder.c_str())) {
    while (dirent *entry = readdir(listing)) {
      std::string name = entry->d_name;
      size_t dot = name.rfind('.');
      // The leading dot test also drops the "." and ".." entries.
      if (name[0] == '.' || dot == std::string::npos || is_temporary(name)) continue;
      ++kinds[name.substr(dot + 1)];
    }
    closedir(listing);
  }
  std::string text;
  for (const auto &kind : kinds) text += (text.empty() ? "" : ", ") + std::to_string(kind.second) + " " + kind.first;
  return text.empty() ? "none" : text;
}

}  // namespace

int publish_area_status(const char *area, long long now, FILE *out, std::string *error) {
  std::string signature_path = std::string(area) + "/" + update_layout::signature_name;
  if (!publish_is_directory(area) || !publish_is_area(area)) {
    *error = std::string("'") + area + "' is not an update area: it holds no " + update_layout::list_name;
    return 0;
  }
  std::vector<publish_record> records;
  std::string signature;
  publish_signature_state state;
  if (!publish_check_list_present(area, error) || !publish_area_read_list(area, &records, error)) return 0;
  int read = publish_read_file(signature_path.c_str(), minisign_format::signature_file_limit, &signature, error);
  // A negative result means there is no signature file. The state then keeps its defaults, so each
  // build shows as fully rolled out and none as pulled.
  if (read == 0 || (read > 0 && !publish_read_signature_state(signature, &state, error))) return 0;

  fprintf(out, "Area: %s\n", area);
  // The state holds the serial for the next signature, so 1 is taken off to show the current one:
  // a stored 8 prints as 7.
  if (read < 0)
    fprintf(out, "Signature: none (the list is unsigned)\n");
  else
    fprintf(out, "Signature: serial %lld, expires %s (%s), key %s (as the area says; verify checks it)\n",
            state.next_serial - 1, publish_utc_time(state.expires).c_str(),
            publish_expiry_text(state.expires, now).c_str(), state.key_id.c_str());
  fprintf(out, "Builds, newest first: %zu\n", records.size());
  size_t width = 0;
  for (const publish_record &record : records) width = std::max(width, record.name.size());
  for (const publish_record &record : records) {
    std::string notes;
    int percent = state.controls.percent(record.name);
    if (percent < 100) notes += ", rollout " + std::to_string(percent) + " %";
    if (state.controls.is_pulled(record.name)) notes += ", pulled";
    Buffer name;
    kvu_append_printable_name(&name, record.name.c_str());
    fprintf(out, "  %-*s  %-8s  %11d bytes  deltas: %s%s\n", static_cast<int>(width), name.text(),
            kvu_is_beta_manifest_name(record.name.c_str()) ? "beta" : "ordinary", record.size,
            delta_kinds_text(area, record.name).c_str(), notes.c_str());
  }
  // Printed apart from the builds because a pulled name may no longer have a record in the list.
  for (const std::string &pulled : state.controls.pulled) {
    Buffer name;
    kvu_append_printable_name(&name, pulled.c_str());
    fprintf(out, "Pulled: %s\n", name.text());
  }
  return 1;
}
