#include "updater/update_mirrors.h"

#include <cstring>

#include <cstdio>

#include "net/http_downloader.h"
#include "net/http_engine.h"
#include "util/buffer.h"

int zarn_update_mirrors::parse(const char *text) {
  server_count = 0;
  if (!text) return 0;
  for (const char *p = text;;) {
    const char *comma = strchr(p, ',');
    const char *end = comma ? comma : p + strlen(p);
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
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
  for (zarn_server_connection *connection : connections) delete connection;
}

zarn_server_connection *zarn_mirror_connections::at(int index) {
  if (index < 0 || index >= mirrors.count()) return nullptr;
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
      return out->length() > 0;
    default:
      return 0;
  }
}

zarn_fetch_route zarn_direct_route(const zarn_server_endpoint &server) {
  zarn_fetch_route route;
  route.server = server;
  route.connection = nullptr;
  route.bounds = zarn_default_transfer_bounds();
  return route;
}

int zarn_route_get(const zarn_fetch_route &route, zarn_http_downloader *downloader, const char *path,
                   const char *file, Buffer *certificate_failure, Buffer *status_line,
                   zarn_transfer_problem *problem) {
  downloader->bounds = route.bounds;
  int result = route.connection ? downloader->get(route.connection, path, file) : downloader->get(route.server, path, file);
  if (status_line) status_line->reset();
  if (problem) *problem = {0, 0, ""};
  if (result) return 1;
  const char *certificate =
      route.connection ? route.connection->socket().certificate_failure : downloader->connection.certificate_failure;
  if (certificate_failure) certificate_failure->append(certificate);
  if (status_line) zarn_transfer_failure_line(status_line, route.server, *downloader, certificate);
  if (problem) *problem = zarn_transfer_problem_of(route, *downloader, certificate);
  return 0;
}

zarn_transfer_problem zarn_transfer_problem_of(const zarn_fetch_route &route, const zarn_http_downloader &downloader,
                                               const char *certificate_failure) {
  zarn_transfer_problem told = {zarn_problem_unreachable, 0, ""};
  if (certificate_failure && certificate_failure[0]) {
    told.problem = zarn_problem_certificate;
    snprintf(told.detail, sizeof told.detail, "%s", certificate_failure);
    return told;
  }
  switch (downloader.failure()) {
    case zarn_http_downloader::failed_deadline:
    case zarn_http_downloader::failed_idle:
    case zarn_http_downloader::failed_too_slow:
      told.problem = zarn_problem_no_answer_in_time;
      return told;
    case zarn_http_downloader::failed_status: {
      // A file that is not there (404, 410) is a server that did not
      // deliver it; any other status refused the request or failed.
      told.status = downloader.status();
      if (told.status == 404 || told.status == 410) return told;
      const char *phrase = zarn_http_standard_reason(downloader.status());
      told.problem = zarn_problem_server_answer;
      snprintf(told.detail, sizeof told.detail, "%d%s%s", downloader.status(), phrase ? " " : "", phrase ? phrase : "");
      return told;
    }
    case zarn_http_downloader::failed_connect:
    case zarn_http_downloader::failed_proxy:
      break;
    default:
      return told;
  }
  const zarn_server_connection *connection = route.connection;
  if (!connection) return told;
  const zarn_proxy_setting &proxy = connection->proxy().proxy;
  switch (connection->failure()) {
    case zarn_server_connection::failure_lookup:
      told.problem = zarn_problem_name_not_found;
      snprintf(told.detail, sizeof told.detail, "%s", route.server.host);
      return told;
    case zarn_server_connection::failure_deadline:
      told.problem = zarn_problem_no_answer_in_time;
      return told;
    case zarn_server_connection::failure_proxy_setting:
      told.problem = zarn_problem_cannot_update;
      snprintf(told.detail, sizeof told.detail, "the proxy setting cannot be used");
      return told;
    case zarn_server_connection::failure_proxy_unreachable: told.problem = zarn_problem_proxy_unreachable; break;
    case zarn_server_connection::failure_proxy_auth_required: told.problem = zarn_problem_proxy_password; break;
    case zarn_server_connection::failure_proxy_refused:
    case zarn_server_connection::failure_proxy_broken: told.problem = zarn_problem_proxy_refused; break;
    default:
      return told;
  }
  // The proxy by its host and port only: its credentials stay out.
  snprintf(told.detail, sizeof told.detail, strchr(proxy.host, ':') ? "[%s]:%d" : "%s:%d", proxy.host, proxy.port);
  return told;
}
