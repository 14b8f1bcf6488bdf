/*
 * Brings up and keeps one connection to a server, in the order name lookup, TCP connect, proxy
 * tunnel, TLS handshake, and reuses it while it stands. open() drives these steps; decide_once()
 * runs ahead of the connect and its result, good or bad, is kept for the object's life, so a
 * reopen starts at the connect with the stored addresses. Each step returns 1 or 0, and failures
 * go through fail(), which records reason and text and closes the socket. Deadlines are absolute
 * monotonic times that each step turns into a wait of its own. Requests sent in plain through a
 * proxy need request_target() and extra_request_fields() to match the decision.
 */
#include "net/server_connection.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "net/http_engine.h"
#include "net/net_socket.h"
#include "net/user_agent.h"
#include "platform/debug_log.h"
#include "util/text_codec.h"

namespace {

// Bounds of the proxy's answer to CONNECT, as for any response head.
const int tunnel_head_limit = 65536;
// Counts the non-empty lines of the head, status line included, so the 101st ends the attempt.
const int tunnel_line_limit = 100;

void notify(const char *message, int category) { library_code_notify(message, category, report_from_socket); }

// The status of "HTTP/1.x 407 reason" (three digits, then a blank or the
// end); 0 when the line is not a status line. The reason is the proxy's own
// text and is not used.
int parse_status_line(const char *line) {
  // The prefix is compared without regard to case, and the version after it is not checked.
  if (strncasecmp(line, "HTTP/", 5) != 0) return 0;
  const char *space = strchr(line, ' ');
  // The order of these tests matters: strnlen proves that three characters follow the blank before
  // space[4], the one after them, is read. "HTTP/1.1 200" passes with space[4] at the terminator;
  // "HTTP/1.1 4071 x" is rejected because space[4] is '1'.
  if (!space || strnlen(space + 1, 4) < 3 || (space[4] != ' ' && space[4] != 0)) return 0;
  long long value = 0;
  if (!zarn_parse_decimal(space + 1, 3, 999, &value) || value < 100) return 0;
  return static_cast<int>(value);
}

}  // namespace

zarn_connection_settings zarn_default_connection_settings() {
  zarn_connection_settings settings;
  settings.connect_budget_ms = 5000;
  settings.stagger_ms = 250;
  settings.use_proxies = 1;
  settings.desktop_proxy_wait_ms = 2000;
  settings.resolver = nullptr;
  // With 5 s spent on each silent name server, two of them use 10000 ms and leave 2000 ms for a
  // third.
  settings.lookup_budget_ms = 12000;
  return settings;
}

zarn_server_connection::zarn_server_connection(const zarn_server_endpoint &server,
                                               const zarn_connection_settings &connection_settings)
    : endpoint(server),
      settings(connection_settings),
      decided(0),
      decide_failure(failure_none),
      failure_code(failure_none),
      opened_count(0),
      lookup_count(0) {
  // An all-zero decision means direct, with an empty note. It stays that way when use_proxies is
  // 0, since decide_once() then never fills it in.
  memset(&decision, 0, sizeof decision);
  zarn_address_list_clear(&address_list);
  connect_report.count = 0;
  connect_report.winner = -1;
  // The name is the server's own, even when a proxy is used, because TLS runs through the tunnel
  // to the server and the certificate must match it.
  if (endpoint.use_tls) tcp.set_peer_host_name(endpoint.host);
  tcp.set_session_resumption(1);
}

zarn_server_connection::~zarn_server_connection() {
  close();
  // The decision holds the decoded proxy user and password. OPENSSL_cleanse is used because a
  // plain memset just before the object dies may be optimized away.
  OPENSSL_cleanse(&decision, sizeof decision);
  OPENSSL_cleanse(&proxy_authorization, sizeof proxy_authorization);
}

// The wait a step may still use: the connect budget or the time left to the deadline, whichever is
// smaller, and never negative. With a budget of 5000 and 1200 ms left it gives 1200; past the
// deadline it gives 0. A deadline of 0 leaves the budget alone, and a budget of 0 or less counts
// as 1 ms. Each call starts a fresh budget, which is how connect, tunnel and TLS get one each.
int zarn_server_connection::remaining_ms(long long deadline_ms) const {
  long long budget = settings.connect_budget_ms > 0 ? settings.connect_budget_ms : 1;
  if (deadline_ms > 0) {
    long long left = deadline_ms - zarn_monotonic_ms();
    if (left < budget) budget = left;
  }
  return budget > 0 ? static_cast<int>(budget) : 0;
}

// Returns 0 so that a step can end with "return fail(...)". The socket is closed here, so no
// half-open connection, such as one with a refused tunnel, can pass for a usable one in is_open().
int zarn_server_connection::fail(int reason, const char *text) {
  failure_code = reason;
  failure_line.reset();
  failure_line.append(text);
  tcp.disconnect_close();
  return 0;
}

int zarn_server_connection::fail_proxy(int reason, int status) {
  Buffer text;
  buffer_append_format(&text, "Proxy %s ", decision.proxy.shown);
  if (reason == failure_proxy_broken) {
    text.append("sent an answer that is not HTTP.");
  } else {
    text.append("refused the connection");
    // The target is named just for a refused tunnel. For a 407 the trouble lies between client and
    // proxy, whatever the server.
    if (reason == failure_proxy_refused && endpoint.use_tls) {
      text.append(" to ");
      zarn_server_endpoint_host_field(endpoint, &text);
    }
    // The standard phrase, not the proxy's own words: the line is the player's.
    buffer_append_format(&text, " (%d", status);
    if (const char *standard = zarn_http_standard_reason(status)) {
      text.append(" ");
      text.append(standard);
    }
    text.append(").");
  }
  return fail(reason, text.text());
}

// Goes through fail(), so the connection to the proxy is closed as well and the next open()
// connects again.
void zarn_server_connection::note_proxy_answer(int status) {
  fail_proxy(status == 407 ? failure_proxy_auth_required : failure_proxy_refused, status);
}

int zarn_server_connection::decide_once(long long deadline_ms) {
  // A stored failure is passed through fail() again because open() has cleared the failure fields
  // by then. A stored success leaves the addresses as they are, with no second lookup.
  if (decided) return decide_failure == failure_none ? 1 : fail(decide_failure, decide_line.text());
  decided = 1;
  Buffer text;
  int reason = failure_none;
  if (settings.use_proxies) {
    zarn_proxy_result proxy = zarn_decide_proxy(endpoint, settings.desktop_proxy_wait_ms, &decision);
    if (proxy == proxy_bad_setting) {
      buffer_append_format(&text, "Proxy setting not usable: %s.", decision.note);
      reason = failure_proxy_setting;
    } else if (decision.note[0]) {
      Buffer warning;
      buffer_append_format(&warning, "Warning in zarn_server_connection::open(), %s; connecting directly.",
                           decision.note);
      notify(warning.text(), report_warning);
    }
  }
  // Either part alone is enough to send the field: an empty password still gives "user:". The pair
  // is encoded once and kept as a whole header line, so "a:b" becomes "Proxy-Authorization: Basic
  // YTpi" with its line end.
  if (reason == failure_none && decision.use_proxy && (decision.proxy.user[0] || decision.proxy.password[0])) {
    Buffer credentials;
    credentials.append(decision.proxy.user);
    credentials.append(":");
    credentials.append(decision.proxy.password);
    proxy_authorization.append("Proxy-Authorization: Basic ");
    zarn_base64_append(&proxy_authorization, credentials.text(), static_cast<size_t>(credentials.length()));
    proxy_authorization.append("\r\n");
    OPENSSL_cleanse(&credentials, sizeof credentials);
  }
  if (reason == failure_none) {
    ++lookup_count;
    // With a proxy, its name is the one looked up. The server's name is never resolved here and
    // reaches the proxy as text, in CONNECT or in the absolute request target.
    const char *name = decision.use_proxy ? decision.proxy.host : endpoint.host;
    const int port = decision.use_proxy ? decision.proxy.port : endpoint.port;
    // A resolver that hears nothing waits far longer than a phase allows:
    // the lookup gets the time left to the deadline, or its own budget.
    long long limit = settings.lookup_budget_ms > 0 ? settings.lookup_budget_ms : 1;
    // With a lookup budget of 12000 and 3000 ms to the deadline the lookup gets about 3000; a
    // deadline already passed becomes 0 in the call below.
    if (deadline_ms > 0 && deadline_ms - zarn_monotonic_ms() < limit) limit = deadline_ms - zarn_monotonic_ms();
    const int found =
        zarn_lookup_addresses(name, port, settings.resolver, &address_list, limit > 0 ? static_cast<int>(limit) : 0);
    if (found != lookup_found) {
      const char *why = found == lookup_timed_out ? "no answer in time" : "no address";
      if (decision.use_proxy) {
        buffer_append_format(&text, "Proxy %s could not be reached (its name: %s).", decision.proxy.shown, why);
        reason = failure_proxy_unreachable;
      } else {
        text.append("The server name ");
        text.append(endpoint.host);
        text.append(found == lookup_timed_out ? " could not be looked up in time." : " could not be looked up.");
        reason = failure_lookup;
      }
    }
  }
  if (reason == failure_none) return 1;
  // The first answer stays the answer for the whole run.
  decide_failure = reason;
  decide_line.append(text.text());
  return fail(reason, text.text());
}

int zarn_server_connection::connect_tcp(long long deadline_ms) {
  int budget = remaining_ms(deadline_ms);
  // Leaves without setting a failure; open() finds failure_none and reports that time ran out.
  if (budget <= 0) return 0;
  zarn_connect_limits limits = {budget, deadline_ms, settings.stagger_ms};
  int descriptor = -1;
  zarn_connect_result result = zarn_connect_first(address_list, limits, &descriptor, &connect_report);
  if (result == connect_done) {
    // Two indexes are involved: winner picks the attempt, and the attempt's address_index picks
    // the entry in address_list. They need not be equal.
    const zarn_connect_attempt &won = connect_report.attempts[connect_report.winner];
    const struct sockaddr *address = reinterpret_cast<const struct sockaddr *>(&address_list.addresses[won.address_index]);
    return tcp.adopt_connected_socket(descriptor, address, address_list.lengths[won.address_index]) == 1;
  }
  const char *why = "no answer in time";
  // Walks back from the newest attempt to the last one that failed with an error and shows its
  // text. When the result is not connect_all_failed the loop does not run, and "no answer in time"
  // stands.
  for (int i = connect_report.count - 1; i >= 0 && result == connect_all_failed; --i) {
    if (connect_report.attempts[i].outcome == zarn_connect_attempt::attempt_failed) {
      why = zarn_network_socket::get_error_code_string(connect_report.attempts[i].error_code);
      break;
    }
  }
  Buffer text;
  if (decision.use_proxy) {
    buffer_append_format(&text, "Proxy %s could not be reached (%s).", decision.proxy.shown, why);
    return fail(failure_proxy_unreachable, text.text());
  }
  text.append("The server ");
  zarn_server_endpoint_text(endpoint, &text);
  buffer_append_format(&text, " could not be reached (%s).", why);
  return fail(failure_unreachable, text.text());
}

int zarn_server_connection::open_tunnel(long long deadline_ms) {
  Buffer request;
  request.append("CONNECT ");
  zarn_server_endpoint_url_host(endpoint, &request);
  buffer_append_format(&request, ":%d HTTP/1.1\r\nHost: ", endpoint.port);
  zarn_server_endpoint_url_host(endpoint, &request);
  buffer_append_format(&request, ":%d\r\n", endpoint.port);
  zarn_append_user_agent_field(&request);
  request.append(proxy_authorization.text());
  request.append("\r\n");
  // One end time covers both sending the request and reading the answer, so a proxy that trickles
  // bytes cannot stretch the wait with each of them.
  const long long until = zarn_monotonic_ms() + remaining_ms(deadline_ms);
  int written = 0;
  while (written < request.length()) {
    long long left = until - zarn_monotonic_ms();
    int n = left > 0 ? tcp.blocking_write(request.text() + written, request.length() - written, static_cast<int>(left)) : -1;
    // A write of 0 bytes is tried again until the time is up. Running out of time before the call
    // gives -1 and ends here too.
    if (n < 0 || (n == 0 && zarn_monotonic_ms() >= until)) {
      OPENSSL_cleanse(&request, sizeof request);
      Buffer text;
      buffer_append_format(&text, "Proxy %s could not be reached (it took no request).", decision.proxy.shown);
      return fail(failure_proxy_unreachable, text.text());
    }
    written += n;
  }
  // The request may carry the proxy credentials, so it is wiped as soon as it has been sent, as on
  // the failure path above.
  OPENSSL_cleanse(&request, sizeof request);

  // The answer head, read to its empty line and no further: the TLS bytes
  // that follow belong to the server, and the proxy sends nothing before the
  // client speaks.
  Buffer status_line, line;
  int head_bytes = 0, lines = 0;
  for (;;) {
    long long left = until - zarn_monotonic_ms();
    char c;
    // Reading one byte at a time keeps this loop from taking bytes past the empty line, which
    // start_tls() must find unread.
    int n = left > 0 ? tcp.blocking_read(&c, 1, static_cast<int>(left)) : 0;
    if (n <= 0) {
      if (n == 0 && zarn_monotonic_ms() < until) continue;
      Buffer text;
      buffer_append_format(&text, "Proxy %s did not answer the tunnel request.", decision.proxy.shown);
      // Here 0 means the time ran out, reported as unreachable; a negative result means the read
      // itself failed, reported as broken.
      return fail(n == 0 ? failure_proxy_unreachable : failure_proxy_broken, text.text());
    }
    // Counts every byte, line ends included, which also bounds a single line that never ends.
    if (++head_bytes > tunnel_head_limit) return fail_proxy(failure_proxy_broken, 0);
    if (c == '\n') {
      // Empty lines ahead of the status line are skipped, since lines is still 0. As '\r' is
      // dropped below, "\r\n" and a bare "\n" both end a line.
      if (line.length() == 0 && lines > 0) break;  // the empty line: end of the head
      if (line.length() > 0 && ++lines == 1) status_line.append(line.text());
      if (lines > tunnel_line_limit) return fail_proxy(failure_proxy_broken, 0);
      line.reset();
    } else if (c != '\r') {
      line.append_char(c);
    }
  }
  const int status = parse_status_line(status_line.text());
  if (!status) return fail_proxy(failure_proxy_broken, 0);
  if (status == 407) return fail_proxy(failure_proxy_auth_required, status);
  // Any 2xx status opens the tunnel.
  if (status < 200 || status > 299) return fail_proxy(failure_proxy_refused, status);
  return 1;
}

int zarn_server_connection::fail_out_of_time() {
  Buffer text;
  text.append("The time for this step ran out before ");
  zarn_server_endpoint_text(endpoint, &text);
  text.append(" could be reached.");
  return fail(failure_deadline, text.text());
}

int zarn_server_connection::open(long long deadline_ms) {
  // is_open() may close a connection that holds stray bytes, in which case the code below opens a
  // new one.
  if (is_open()) return 1;
  failure_code = failure_none;
  failure_line.reset();
  // A lookup that failed (ahead of the open, by look_up, perhaps just as
  // the time ran out) is the reason to tell.
  if (decided && decide_failure != failure_none) return decide_once(deadline_ms);
  if (deadline_ms > 0 && zarn_monotonic_ms() >= deadline_ms) return fail_out_of_time();
  if (!decide_once(deadline_ms)) return 0;
  // Checked again because the proxy decision and the lookup may have used up the time.
  if (deadline_ms > 0 && zarn_monotonic_ms() >= deadline_ms) return fail_out_of_time();
  if (!connect_tcp(deadline_ms)) {
    if (failure_code == failure_none) return fail_out_of_time();
    return 0;
  }
  if (decision.use_proxy && endpoint.use_tls && !open_tunnel(deadline_ms)) return 0;
  if (endpoint.use_tls) {
    int budget = remaining_ms(deadline_ms);
    if (budget <= 0 || tcp.start_tls(budget) != 1) {
      Buffer text;
      text.append("The server ");
      zarn_server_endpoint_text(endpoint, &text);
      text.append(" failed the secure connection check");
      if (tcp.certificate_failure[0]) buffer_append_format(&text, " (%s)", tcp.certificate_failure);
      text.append(".");
      return fail(failure_tls, text.text());
    }
  }
  // Counted after the last step, so attempts that fail in the tunnel or in TLS are left out.
  ++opened_count;
  return 1;
}

int zarn_server_connection::look_up(long long deadline_ms) {
  // Once decided, this gives the stored result and leaves failure() and failure_text() untouched.
  if (decided) return decide_failure == failure_none;
  failure_code = failure_none;
  failure_line.reset();
  return decide_once(deadline_ms);
}

int zarn_server_connection::is_open() {
  if (!(tcp.get_connection_status() & zarn_tcp_socket::state_connected)) return 0;
  // Between responses a kept connection carries nothing: bytes the server
  // sent unasked would be read as the next request's answer.
  if (!tcp.has_unread_bytes()) return 1;
  notify("Warning in zarn_server_connection::open(), the server sent bytes nobody asked for; opening a new connection.",
         report_warning);
  // Closing drops neither the decision nor the addresses, so the reopen needs no new lookup.
  close();
  return 0;
}

void zarn_server_connection::close() { tcp.disconnect_close(); }

void zarn_server_connection::request_target(const char *path, Buffer *out) const {
  if (!path || !*path) path = "/";
  if (asks_proxy_in_plain()) {
    out->append("http://");
    zarn_server_endpoint_host_field(endpoint, out);
    if (path[0] != '/') out->append("/");
  }
  out->append(path);
}
