// The plan of a run's transfers, as one value: the servers in the order
// they are tried, each with its kept connection, the root path the files sit
// under, the bounds of the list phase and of the build transfers (the
// installed game's wait among them) and the idle limit. The run builds it
// once from its settings and hands it by const reference to the list fetch
// (updater/signed_list_fetch.h, updater/remote_manifest.h), and through the
// file updater to the whole-file and delta fetches (updater/whole_fetch.h,
// updater/delta_fetch.h). Below the plan a server is only ever the plan and
// an index into it (zarn_fetch_attempt); every transfer goes through that
// server's kept connection (net/server_connection.h: IPv6, proxies, bounds).
// The entry points that name a host build a plan of that one server
// (zarn_one_server_plan).
//
// Ownership and threads: the plan is plain data and never changes once
// built. The server list and the kept connections it points to belong to
// whoever built it (the run's state, or a zarn_one_server_plan) and must
// outlive every transfer made with it. The connections are the plan's one
// mutable part: a transfer borrows one, opens it when needed and leaves it
// open for the next; only the thread that runs the transfers (the updater
// thread, or the publisher's command line) uses them, one transfer at a time.
#pragma once

#include "net/server_connection.h"
#include "net/transfer_pace.h"
#include "updater/update_job.h"
#include "updater/update_mirrors.h"

class Buffer;
class zarn_http_downloader;

// The idle limit a run's transfers have (the downloader's own default).
constexpr int zarn_default_idle_limit_ms = 30000;

struct zarn_fetch_plan {
  // Never null; the connections are those of these servers.
  const zarn_update_mirrors *servers;
  zarn_mirror_connections *connections;
  const char *root_path;
  // The signature and the list, over every server together (one deadline).
  zarn_transfer_bounds list_bounds;
  // Every build and delta transfer: the minimum rate, and the installed
  // game's wait (slow deadline, overtime and the player's hooks), which only
  // counts while a build is installed (zarn_plan_build_bounds).
  zarn_transfer_bounds build_bounds;
  // No byte for this long fails a transfer (milliseconds).
  int idle_limit_ms;
};

// The bounds of a build or delta transfer: the plan's build bounds, without
// the installed game's wait when no build is installed (nobody waits then).
zarn_transfer_bounds zarn_plan_build_bounds(const zarn_fetch_plan &plan, int build_installed);

// One transfer's way to its server: the plan, the server's index in it, and
// the bounds of the phase the transfer belongs to. A view the caller makes
// for the transfer; the plan must outlive it.
struct zarn_fetch_attempt {
  const zarn_fetch_plan *plan;
  int server;
  zarn_transfer_bounds bounds;
};

// The attempt's server, and its kept connection (null for an index outside
// the plan).
const zarn_server_endpoint &zarn_attempt_server(const zarn_fetch_attempt &attempt);
zarn_server_connection *zarn_attempt_connection(const zarn_fetch_attempt &attempt);

// One GET of path through the attempt's kept connection, with its bounds and
// the plan's idle limit, into file (null: the downloader's data callback):
// the downloader's result. After a failure, *certificate_failure (when not
// null) holds the reason a refused certificate was refused, and
// *status_line (when not null) the line a player should read about it
// (zarn_transfer_failure_line), or nothing; *problem (when not null) what
// the player is told of it.
int zarn_attempt_get(const zarn_fetch_attempt &attempt, zarn_http_downloader *downloader, const char *path,
                     const char *file, Buffer *certificate_failure, Buffer *status_line,
                     zarn_transfer_problem *problem = nullptr);

// The problem a player reads for a transfer of the attempt that failed: a
// refused certificate, the proxy (by its host and port), a name without an
// address, the server's status (but 404 and 410: a file that is not there),
// the time; zarn_problem_unreachable for anything else.
zarn_transfer_problem zarn_transfer_problem_of(const zarn_fetch_attempt &attempt,
                                               const zarn_http_downloader &downloader,
                                               const char *certificate_failure);

// A plan of one server, for the entry points that name a host: it owns the
// one-entry server list and the server's kept connection (default settings:
// every address, the proxy variables, keep-alive). A server that did not
// parse is reported and leaves a plan without servers, whose every transfer
// fails. Built and used on one thread.
class zarn_one_server_plan {
 public:
  zarn_one_server_plan(const zarn_server_endpoint &server, const char *root_path, int idle_limit_ms);
  // The same for a server setting ("host", "host:port" or a URL form).
  zarn_one_server_plan(const char *server, const char *root_path, int idle_limit_ms);
  zarn_one_server_plan(const zarn_one_server_plan &) = delete;
  zarn_one_server_plan &operator=(const zarn_one_server_plan &) = delete;

  const zarn_fetch_plan &plan() const { return value; }
  // The attempt of a list transfer from the server.
  zarn_fetch_attempt list_attempt() const { return {&value, 0, value.list_bounds}; }
  // The server's kept connection, for a downloader's own get (null when the
  // server did not parse).
  zarn_server_connection *connection() { return connections.at(0); }

 private:
  void build(const char *root_path, int idle_limit_ms);

  zarn_update_mirrors servers;
  zarn_mirror_connections connections;
  zarn_fetch_plan value;
};
