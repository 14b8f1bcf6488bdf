// The update servers of a run, in the order they are tried: the setting holds
// one or more endpoints separated by commas. The list (and its signature)
// come from the first server that delivers a list passing every check; files
// come from that server, then from the ones after it when a download fails.
// Since every list is checked, a mirror can withhold an update but never
// substitute one. Plain data owned by the run; used on the updater thread.
#pragma once

#include "net/server_endpoint.h"

class Buffer;

class zarn_update_mirrors {
 public:
  enum { capacity = 8 };

  zarn_update_mirrors() : server_count(0) {}

  // Parses "server[,server...]" (blanks around each are ignored). 1 when
  // every entry is a valid endpoint and there are 1..capacity of them; 0
  // otherwise, leaving the list empty.
  int parse(const char *text);

  int count() const { return server_count; }
  const zarn_server_endpoint &at(int index) const { return servers[index]; }

  // The failover rule for files: the server index for the given attempt
  // (0 first) when the list came from list_server, or -1 when none is left.
  int file_server(int list_server, int attempt) const;

 private:
  zarn_server_endpoint servers[capacity];
  int server_count;
};

// Appends the status line for a server whose TLS certificate was refused:
// "Server <https://host:port> failed the certificate check: <reason>."
void zarn_certificate_failure_line(Buffer *out, const zarn_server_endpoint &server, const char *reason);
