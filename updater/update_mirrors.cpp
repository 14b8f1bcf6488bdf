/*
 * Turns the comma-separated server setting into an ordered array, then serves connections and
 * failure lines for its entries. A server and its connection share one index, so the list must be
 * filled before any connection can be had.
 */
#include "updater/update_mirrors.h"

#include <cstring>

#include "net/http_downloader.h"
#include "util/buffer.h"

int zarn_update_mirrors::parse(const char *text) {
  server_count = 0;
  if (!text) return 0;
  for (const char *p = text;;) {
    const char *comma = strchr(p, ',');
    const char *end = comma ? comma : p + strlen(p);
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
    // The capacity test comes first, so a ninth entry is refused before servers[8] is touched. An
    // empty entry, as in "a,,b", is not skipped but reaches the parser with length 0.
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
  int index = list_server + attempt;
  // Attempts run forward without wrapping: with three servers and list_server 1, attempts 0, 1 and
  // 2 give 1, 2 and -1.
  return index < server_count ? index : -1;
}

void zarn_certificate_failure_line(Buffer *out, const zarn_server_endpoint &server, const char *reason) {
  out->append("Server ");
  zarn_server_endpoint_text(server, out);
  out->append(" failed the certificate check: ");
  out->append(reason);
  out->append(".");
}

zarn_mirror_connections::zarn_mirror_connections(const zarn_update_mirrors &mirrors,
                                                 const zarn_connection_settings &settings)
    : mirrors(mirrors), settings(settings), connections() {}

zarn_mirror_connections::~zarn_mirror_connections() {
  // Slots never used are still null from the constructor, and delete ignores null.
  for (zarn_server_connection *connection : connections) delete connection;
}

zarn_server_connection *zarn_mirror_connections::at(int index) {
  if (index < 0 || index >= mirrors.count()) return nullptr;
  // A filled slot is reused as it stands, so the server list must not change after the first call.
  if (!connections[index]) connections[index] = new zarn_server_connection(mirrors.at(index), settings);
  return connections[index];
}

int zarn_transfer_failure_line(Buffer *out, const zarn_server_endpoint &server,
                               const zarn_http_downloader &downloader, const char *certificate_failure) {
  out->reset();
  if (certificate_failure && certificate_failure[0]) {
    zarn_certificate_failure_line(out, server, certificate_failure);
    return 1;
  }
  switch (downloader.failure()) {
    case zarn_http_downloader::failed_connect:
    case zarn_http_downloader::failed_proxy:
    case zarn_http_downloader::failed_too_slow:
    case zarn_http_downloader::failed_deadline:
    case zarn_http_downloader::failed_idle:
      out->append(downloader.failure_text());
      // An empty failure text yields 0, so the caller prints no blank line.
      return out->length() > 0;
    default:
      return 0;
  }
}
