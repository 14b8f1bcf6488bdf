// The update servers of a run, in the order they are tried: the setting holds
// one or more endpoints separated by commas. The list (and its signature)
// come from the first server that delivers a list passing every check; files
// come from that server, then from the ones after it when a download fails.
// Since every list is checked, a mirror can withhold an update but never
// substitute one. Plain data owned by the run; used on the updater thread.
// The run's fetch plan (updater/fetch_plan.h) holds the list with its kept
// connections.
#pragma once

#include "net/server_connection.h"
#include "net/server_endpoint.h"

class Buffer;
class zarn_http_downloader;

class zarn_update_mirrors {
 public:
  enum { capacity = 8 };

  zarn_update_mirrors() : server_count(0) {}

  // Parses "server[,server...]" (blanks around each are ignored). 1 when
  // every entry is a valid endpoint and there are 1..capacity of them; 0
  // otherwise, leaving the list empty.
  int parse(const char *text);
  // A list of the one server.
  void set_one(const zarn_server_endpoint &server) {
    servers[0] = server;
    server_count = 1;
  }

  int count() const { return server_count; }
  const zarn_server_endpoint &at(int index) const { return servers[index]; }

  // The failover rule for files: the server index for the given attempt
  // (0 first) when the list came from list_server, or -1 when none is left.
  int file_server(int list_server, int attempt) const;

 private:
  zarn_server_endpoint servers[capacity];
  int server_count;
};

// The run's connections, one per server of the list, each made on first use
// and kept for the whole run (net/server_connection.h: the name looked up
// once, the proxy decided once, keep-alive, TLS resumption). Owned by the
// run; the mirrors must outlive it. Updater thread only.
class zarn_mirror_connections {
 public:
  zarn_mirror_connections(const zarn_update_mirrors &mirrors, const zarn_connection_settings &settings);
  ~zarn_mirror_connections();
  zarn_mirror_connections(const zarn_mirror_connections &) = delete;
  zarn_mirror_connections &operator=(const zarn_mirror_connections &) = delete;

  // The connection to mirror number index, or null outside the list.
  zarn_server_connection *at(int index);

 private:
  const zarn_update_mirrors &mirrors;
  zarn_connection_settings settings;
  zarn_server_connection *connections[zarn_update_mirrors::capacity];
};

// The status line, if any, for a transfer from server that failed: the
// certificate line below for a refused certificate, the downloader's own
// line for a proxy, a stall, a slow server or the time running out, or the
// connection's line when no connection could be made. 1 when *out got one.
int zarn_transfer_failure_line(Buffer *out, const zarn_server_endpoint &server,
                               const zarn_http_downloader &downloader, const char *certificate_failure);

// Appends the status line for a server whose TLS certificate was refused:
// "Server <https://host:port> failed the certificate check: <reason>."
void zarn_certificate_failure_line(Buffer *out, const zarn_server_endpoint &server, const char *reason);
