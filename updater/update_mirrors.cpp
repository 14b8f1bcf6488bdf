/*
 * Splits the server setting at its commas into a fixed array, picks the server for each file
 * attempt by index, and words the certificate failure line.
 */
#include "updater/update_mirrors.h"

#include <cstring>

#include "util/buffer.h"

int zarn_update_mirrors::parse(const char *text) {
  server_count = 0;
  if (!text) return 0;
  for (const char *p = text;;) {
    const char *comma = strchr(p, ',');
    const char *end = comma ? comma : p + strlen(p);
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
    // The capacity test comes first, so a ninth entry is never written past the array.
    if (server_count == capacity ||
        !zarn_parse_server_endpoint(p, static_cast<size_t>(end - p), &servers[server_count])) {
      server_count = 0;
      return 0;
    }
    ++server_count;
    if (!comma) return 1;
    p = comma + 1;
  }
}

int zarn_update_mirrors::file_server(int list_server, int attempt) const {
  if (list_server < 0 || attempt < 0) return -1;
  // With three servers and the list from server 1, attempts 0 and 1 give 1 and 2, and attempt 2
  // gives -1.
  int index = list_server + attempt;
  return index < server_count ? index : -1;
}

void zarn_certificate_failure_line(Buffer *out, const zarn_server_endpoint &server, const char *reason) {
  out->append("Server ");
  zarn_server_endpoint_text(server, out);
  out->append(" failed the certificate check: ");
  out->append(reason);
  out->append(".");
}
