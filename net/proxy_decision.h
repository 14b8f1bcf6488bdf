// The proxy decision: for one server URL, go direct or through which HTTP
// proxy. Two sources, in this order:
//  1. The environment, read with curl's rules: for an http:// server
//     `http_proxy` (lower case only: curl ignores HTTP_PROXY, which a CGI
//     request can set), for https:// `https_proxy` then `HTTPS_PROXY`, then
//     `all_proxy` then `ALL_PROXY` for both; `no_proxy` (else `NO_PROXY`)
//     lists the hosts that go direct. When any of http_proxy, HTTP_PROXY,
//     https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY is set, the
//     environment decides alone.
//  2. Otherwise the desktop's settings (GNOME, KDE, PAC, WPAD) through
//     libproxy. libproxy 0.4 reads the variables with other rules than curl
//     (http_proxy also for https, HTTP_PROXY honoured, all_proxy ignored,
//     "example" in no_proxy not matching "a.example"), which is why it is
//     asked only when none of them is set. A WPAD or PAC lookup can wait on
//     the network for long, so libproxy runs on a thread of its own and is
//     given desktop_wait_ms: past that the decision is direct (and says so),
//     and the thread finishes on its own.
// The no_proxy list applies to both sources.
//
// Only http:// proxies are supported (plain HTTP to the proxy; https://
// servers through CONNECT). A proxy URL with another scheme (socks5://,
// https://) is a bad setting, never silently ignored. Credentials in the
// proxy URL are kept in the decision for the Proxy-Authorization field and
// never appear in its display text.
//
// Plain data; the pure functions are stateless and safe on any thread.
// zarn_decide_proxy reads the environment (getenv), so it must not run while
// another thread changes it.
#pragma once

#include "net/server_endpoint.h"

struct zarn_proxy_setting {
  enum { field_capacity = 256 };
  char host[zarn_server_endpoint::host_capacity];  // IPv6 without brackets
  int port;                                         // 1080 when the URL gives none, as curl
  char user[field_capacity];                        // percent-decoded; empty when none
  char password[field_capacity];
  char shown[field_capacity + 32];                  // "http://host:port", no credentials
};

enum zarn_proxy_url_result {
  proxy_url_ok = 1,
  proxy_url_malformed = 2,          // not [scheme://][user[:password]@]host[:port][/]
  proxy_url_unsupported_scheme = 3  // a scheme other than http://
};

// Parses a proxy URL as curl reads it: "http://" when no scheme is given,
// port 1080 by default, user and password percent-decoded, a path ignored.
// On proxy_url_unsupported_scheme, out->shown still names the proxy.
zarn_proxy_url_result zarn_parse_proxy_url(const char *text, zarn_proxy_setting *out);

// 1 when host (a name, or an IPv4/IPv6 address without brackets) is in the
// no_proxy list with curl's rules: "*" alone matches everything; entries are
// separated by commas or blanks; a name entry matches itself and its
// subdomains (a leading '.' is ignored, so ".example" and "example" both
// match "example" and "a.example"); an address entry matches that address, or
// a range in CIDR form ("10.0.0.0/8", "fd00::/8"). Case-insensitive.
int zarn_no_proxy_matches(const char *no_proxy, const char *host);

struct zarn_proxy_decision {
  enum source_type {
    source_none = 0,         // nothing asked for a proxy
    source_no_proxy = 1,     // no_proxy named the host
    source_environment = 2,  // a proxy variable (variable says which)
    source_desktop = 3       // libproxy
  };
  int use_proxy;
  int source;
  char variable[16];  // the variable that named the proxy (or the no_proxy list), or empty
  // Going direct because the environment spoke for the other scheme only (or
  // through HTTP_PROXY, which is ignored): that variable; else empty.
  char unused_variable[16];
  zarn_proxy_setting proxy;
  // Why the decision is direct although the desktop may have named a proxy
  // ("the desktop proxy settings were not read within 2000 ms"), or empty.
  char note[128];
};

enum zarn_proxy_result {
  proxy_direct = 1,
  proxy_via_http = 2,
  proxy_bad_setting = 3,  // the proxy setting cannot be honoured (decision.note says why)
  proxy_ask_desktop = 4   // (environment step only) no variable decided
};

// Reads one environment variable: its value, or null when unset.
typedef const char *(*zarn_variable_reader)(void *context, const char *name);

// The environment step alone, with variables from read (pure, for tests).
zarn_proxy_result zarn_proxy_from_variables(const zarn_server_endpoint &server, zarn_variable_reader read,
                                            void *context, zarn_proxy_decision *out);

// Appends which proxy the decision uses, or none, and why, for people (no
// credentials): "the proxy http://proxy:3128 (from https_proxy)", "the proxy
// http://proxy:3128 (from the desktop's proxy settings)", "no proxy (no_proxy
// names the server)", "no proxy (no proxy variable is set, and the desktop's
// settings name none)" and the like.
void zarn_proxy_decision_text(const zarn_proxy_decision &decision, Buffer *out);

// The whole decision: the environment (getenv), then the desktop through
// libproxy within desktop_wait_ms (0 or less: the desktop is not asked).
zarn_proxy_result zarn_decide_proxy(const zarn_server_endpoint &server, int desktop_wait_ms,
                                    zarn_proxy_decision *out);
