// One connection per server: the object an update run keeps for each server
// for the whole run, and that the downloader borrows for each request
// (zarn_http_downloader::get with a connection). The server's name (or the
// proxy's) is looked up once, the proxy is decided once, and the connection
// stays open between requests (HTTP/1.1 keep-alive) for as long as the
// server allows; when it has to be opened again, a TLS connection resumes the
// session of the previous one. Every check stays as on a fresh connection:
// the certificate is verified on every full handshake, and a resumed session
// is only ever offered to the same server.
//
// How it connects: directly, or through an HTTP proxy (net/proxy_decision.h).
// Through a proxy, an http:// server is asked with absolute-form request
// lines (request_target) and the proxy's credentials go in every request
// (extra_request_fields); an https:// server is reached through a CONNECT
// tunnel, and TLS runs end to end with the server, verified exactly as
// without a proxy: the proxy never sees plaintext.
//
// Owns its socket, its TLS session, the proxy decision (credentials
// included) and the looked-up addresses. One thread at a time (the updater
// thread); the object must outlive any downloader that borrows it.
#pragma once

#include "net/address_list.h"
#include "net/connector.h"
#include "net/proxy_decision.h"
#include "net/server_endpoint.h"
#include "net/tcp_socket.h"
#include "util/buffer.h"

// The bounds and seams of opening a connection, as values.
struct zarn_connection_settings {
  int connect_budget_ms;      // the TCP connect (every address); the proxy's CONNECT answer and
                              // the TLS handshake get as long again each
  int stagger_ms;             // between Happy Eyeballs attempts
  int use_proxies;            // 0: always direct, whatever the environment says
  int desktop_proxy_wait_ms;  // how long libproxy may take (0: the desktop is not asked)
  zarn_address_resolver resolver;  // null: the system's resolver
  // How long the system's resolver may take for a name when no deadline is
  // nearer: longer than its own first timeout (5 s per silent name server),
  // so that a name server that is down gives way to the next one.
  int lookup_budget_ms;
};

// 5000 ms connect budget (the per-wait limit the downloader has always had),
// 250 ms stagger, proxies honoured, 2000 ms for the desktop settings, the
// system's resolver.
zarn_connection_settings zarn_default_connection_settings();

class zarn_server_connection {
 public:
  // Why the last open failed. The ready text (failure_text) is one status
  // line for a player; it names the proxy without credentials.
  enum failure_reason {
    failure_none = 0,
    failure_lookup = 1,               // the server's name has no address
    failure_unreachable = 2,          // no address of the server answered
    failure_tls = 3,                  // the TLS handshake or the certificate check failed
    failure_deadline = 4,             // the phase deadline passed
    failure_proxy_setting = 5,        // the proxy setting cannot be honoured
    failure_proxy_unreachable = 6,    // the proxy's name has no address, or the proxy did not answer
    failure_proxy_auth_required = 7,  // the proxy answered 407
    failure_proxy_refused = 8,        // the proxy answered CONNECT (or, for http://, the request) with an error
    failure_proxy_broken = 9          // the proxy's answer was not a usable HTTP answer
  };

  zarn_server_connection(const zarn_server_endpoint &server, const zarn_connection_settings &settings);
  ~zarn_server_connection();
  zarn_server_connection(const zarn_server_connection &) = delete;
  zarn_server_connection &operator=(const zarn_server_connection &) = delete;

  // Makes sure a connection stands, opening one when none does; the first
  // call decides the proxy and looks the name up. deadline_ms is an absolute
  // time on zarn_monotonic_ms() (0: none). 1 connected; 0 with failure()
  // and failure_text() set (the name and proxy stay decided).
  int open(long long deadline_ms);
  // The first step of open alone, ahead of it: decides the proxy and looks
  // the name up (unless done before) by deadline_ms, which may be nearer
  // than the open's own: a caller that tries several servers in one phase
  // gives each lookup its share. 1, or 0 with failure() set; open then gives
  // the same answer.
  int look_up(long long deadline_ms);
  // 1 while a connection stands (it may still turn out closed by the peer);
  // one on which the server has sent bytes nobody asked for is closed here.
  int is_open();
  // Closes the connection (keeping the TLS session for the next one).
  void close();

  // The connection, for the borrower's reads and writes.
  zarn_tcp_socket &socket() { return tcp; }
  const zarn_server_endpoint &server() const { return endpoint; }

  // The request target for path: the path itself, or the absolute form
  // "http://host[:port]/path" when an http:// server is asked through a proxy.
  void request_target(const char *path, Buffer *out) const;
  // Header lines every request carries ("Proxy-Authorization: Basic ...\r\n"
  // for an http:// server through a proxy with credentials), or "". Secret:
  // never report or print it.
  const char *extra_request_fields() const { return asks_proxy_in_plain() ? proxy_authorization.text() : ""; }
  // 1 when requests go to an HTTP proxy in plain (an http:// server through a proxy).
  int asks_proxy_in_plain() const { return decided && decision.use_proxy && !endpoint.use_tls; }
  // For the borrower: a response of the proxy itself to a plain request
  // (407 and the like) becomes this connection's failure.
  void note_proxy_answer(int status);

  int failure() const { return failure_code; }
  const char *failure_text() const { return failure_line.text(); }

  // What happened, for reports and tests.
  const zarn_proxy_decision &proxy() const { return decision; }
  const zarn_address_list &addresses() const { return address_list; }
  const zarn_connect_report &last_connect() const { return connect_report; }
  int connections_opened() const { return opened_count; }
  int lookups_done() const { return lookup_count; }

 private:
  // Decides the proxy and looks the name up, once (the lookup within the
  // lookup budget and the deadline): 1, or 0 with the failure set.
  int decide_once(long long deadline_ms);
  // The failure of a step that began after its deadline.
  int fail_out_of_time();
  int fail(int reason, const char *text);
  int fail_proxy(int reason, int status);
  int connect_tcp(long long deadline_ms);
  int open_tunnel(long long deadline_ms);
  int remaining_ms(long long deadline_ms) const;

  zarn_server_endpoint endpoint;
  zarn_connection_settings settings;
  zarn_tcp_socket tcp;
  int decided;            // the proxy was decided and the name looked up
  int decide_failure;     // failure_none, or how that first step failed
  Buffer decide_line;     // and its text
  zarn_proxy_decision decision;
  zarn_address_list address_list;
  zarn_connect_report connect_report;
  Buffer proxy_authorization;  // "Proxy-Authorization: Basic ...\r\n", or empty
  int failure_code;
  Buffer failure_line;
  int opened_count;
  int lookup_count;
};
