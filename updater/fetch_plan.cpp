/*
 * Carries out one GET for an attempt over its server's kept connection, and turns a failure into
 * what the player is told. An attempt holds only a plan pointer and an index, so both lookups go
 * through the plan. After a failed GET the cause is read from the downloader and from the
 * connection, so neither may be used for another transfer in between. The one-server plan wraps
 * lists it owns in the same structure, which lets a host named directly take the same path.
 */
#include "updater/fetch_plan.h"

#include <cstdio>
#include <cstring>

#include "net/http_downloader.h"
#include "net/http_engine.h"
#include "util/buffer.h"
#include "util/report_sink.h"

zarn_transfer_bounds zarn_plan_build_bounds(const zarn_fetch_plan &plan, int build_installed) {
  return build_installed ? plan.build_bounds : zarn_without_installed_wait(plan.build_bounds);
}

const zarn_server_endpoint &zarn_attempt_server(const zarn_fetch_attempt &attempt) {
  return attempt.plan->servers->at(attempt.server);
}

zarn_server_connection *zarn_attempt_connection(const zarn_fetch_attempt &attempt) {
  return attempt.plan->connections->at(attempt.server);
}

int zarn_attempt_get(const zarn_fetch_attempt &attempt, zarn_http_downloader *downloader, const char *path,
                     const char *file, Buffer *certificate_failure, Buffer *status_line,
                     zarn_transfer_problem *problem) {
  if (status_line) status_line->reset();
  // Cleared before anything can fail, so that a success leaves problem 0 and no text from an
  // earlier transfer.
  if (problem) *problem = {0, 0, ""};
  zarn_server_connection *connection = zarn_attempt_connection(attempt);
  // The downloader has not run here and its failure() would not describe this attempt, so the
  // problem is set directly.
  if (!connection) {
    if (problem) problem->problem = zarn_problem_unreachable;
    return 0;
  }
  // Set anew for each GET, since a downloader that served another attempt still carries that one's
  // limits.
  downloader->bounds = attempt.bounds;
  downloader->idle_limit_ms = attempt.plan->idle_limit_ms;
  if (downloader->get(connection, path, file)) return 1;
  const char *certificate = connection->socket().certificate_failure;
  if (certificate_failure) certificate_failure->append(certificate);
  if (status_line) zarn_transfer_failure_line(status_line, connection->server(), *downloader, certificate);
  if (problem) *problem = zarn_transfer_problem_of(attempt, *downloader, certificate);
  return 0;
}

// Works from the most exact cause to the least: the certificate, then the downloader's failure,
// then the connection's. The problem starts as unreachable, and each early return that finds
// nothing better leaves it so.
zarn_transfer_problem zarn_transfer_problem_of(const zarn_fetch_attempt &attempt,
                                               const zarn_http_downloader &downloader,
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
      // The problem stays unreachable, but told.status keeps the 404 or 410 for a caller that
      // wants to tell them apart.
      if (told.status == 404 || told.status == 410) return told;
      const char *phrase = zarn_http_standard_reason(downloader.status());
      told.problem = zarn_problem_server_answer;
      // With a known phrase this reads like "503 Service Unavailable"; without one it is the bare
      // number, with no trailing space.
      snprintf(told.detail, sizeof told.detail, "%d%s%s", downloader.status(), phrase ? " " : "", phrase ? phrase : "");
      return told;
    }
    // The downloader knows only that no connection came about; the connection itself holds the
    // reason, which the second switch reads.
    case zarn_http_downloader::failed_connect:
    case zarn_http_downloader::failed_proxy:
      break;
    default:
      return told;
  }
  const zarn_server_connection *connection = zarn_attempt_connection(attempt);
  if (!connection) return told;
  const zarn_proxy_setting &proxy = connection->proxy().proxy;
  switch (connection->failure()) {
    case zarn_server_connection::failure_lookup:
      told.problem = zarn_problem_name_not_found;
      snprintf(told.detail, sizeof told.detail, "%s", connection->server().host);
      return told;
    case zarn_server_connection::failure_deadline:
      told.problem = zarn_problem_no_answer_in_time;
      return told;
    case zarn_server_connection::failure_proxy_setting:
      told.problem = zarn_problem_cannot_update;
      snprintf(told.detail, sizeof told.detail, "the proxy setting cannot be used");
      return told;
    // The proxy cases break instead of returning, to share the detail written below. A host with a
    // colon is an IPv6 address and gets brackets: "::1" and port 3128 give "[::1]:3128".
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

// The class declares servers before connections, so the list is already constructed when
// connections receives it; that order must stay.
zarn_one_server_plan::zarn_one_server_plan(const zarn_server_endpoint &server, const char *root_path,
                                           int idle_limit_ms)
    : connections(servers, zarn_default_connection_settings()) {
  servers.set_one(server);
  build(root_path, idle_limit_ms);
}

zarn_one_server_plan::zarn_one_server_plan(const char *server, const char *root_path, int idle_limit_ms)
    : connections(servers, zarn_default_connection_settings()) {
  zarn_server_endpoint endpoint;
  if (server && zarn_parse_server_endpoint(server, strlen(server), &endpoint)) {
    servers.set_one(endpoint);
  } else {
    Buffer text;
    text.append("Error in zarn_one_server_plan::zarn_one_server_plan(), bad server setting '");
    text.append(server);
    text.append("'.");
    // The plan is still built after the report, so plan() and list_attempt() stay usable and a GET
    // fails as unreachable.
    library_code_notify(text.text(), report_error, report_from_update);
  }
  build(root_path, idle_limit_ms);
}

void zarn_one_server_plan::build(const char *root_path, int idle_limit_ms) {
  // Points at this object's own members, which is why the class cannot be copied. The root path is
  // kept as a pointer, so its text must outlive the plan.
  value = {&servers, &connections, root_path, zarn_default_transfer_bounds(), zarn_default_transfer_bounds(),
           idle_limit_ms};
}
