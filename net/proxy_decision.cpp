#include "net/proxy_decision.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <proxy.h>
#include <strings.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/address_list.h"
#include "platform/threads.h"
#include "util/buffer.h"
#include "util/text_codec.h"

namespace {

const int curl_default_proxy_port = 1080;

// Copies text[0..length) into out (capacity bytes) decoding %XX; 0 when an
// escape is broken, decodes to NUL, or the result does not fit.
int percent_decode(const char *text, size_t length, char *out, size_t capacity) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    int c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= length || !isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !isxdigit(static_cast<unsigned char>(text[i + 2])))
        return 0;
      char hex[3] = {text[i + 1], text[i + 2], 0};
      c = static_cast<int>(strtol(hex, nullptr, 16));
      if (c == 0) return 0;
      i += 2;
    }
    if (n + 1 >= capacity) return 0;
    out[n++] = static_cast<char>(c);
  }
  out[n] = 0;
  return 1;
}

void make_shown(zarn_proxy_setting *out, const char *scheme) {
  const bool ipv6 = strchr(out->host, ':') != nullptr;
  snprintf(out->shown, sizeof out->shown, "%s://%s%s%s:%d", scheme, ipv6 ? "[" : "", out->host, ipv6 ? "]" : "",
           out->port);
}

// 1 when the first `bits` bits of a and b agree.
int same_prefix(const unsigned char *a, const unsigned char *b, int bits) {
  int whole = bits / 8;
  if (memcmp(a, b, static_cast<size_t>(whole)) != 0) return 0;
  int rest = bits % 8;
  if (rest == 0) return 1;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// An address entry ("10.0.0.0/8", "::1") against an address host.
int address_entry_matches(const char *entry, size_t length, const char *host) {
  char text[INET6_ADDRSTRLEN + 8];
  if (length >= sizeof text) return 0;
  memcpy(text, entry, length);
  text[length] = 0;
  int bits = -1;
  char *slash = strchr(text, '/');
  if (slash) {
    *slash = 0;
    long long value = 0;
    if (!zarn_parse_decimal(slash + 1, strlen(slash + 1), 128, &value)) return 0;
    bits = static_cast<int>(value);
  }
  unsigned char want[16], have[16];
  static const int families[] = {AF_INET, AF_INET6};
  for (int family : families) {
    if (inet_pton(family, text, want) != 1) continue;
    if (inet_pton(family, host, have) != 1) return 0;
    int size = family == AF_INET ? 32 : 128;
    if (bits < 0) bits = size;
    return bits <= size && same_prefix(want, have, bits);
  }
  return 0;
}

// A name entry against a name host: the name itself or a subdomain of it.
int name_entry_matches(const char *entry, size_t length, const char *host) {
  if (length > 0 && entry[0] == '.') {
    ++entry;
    --length;
  }
  if (length > 0 && entry[length - 1] == '.') --length;
  size_t host_length = strlen(host);
  if (host_length > 0 && host[host_length - 1] == '.') --host_length;
  if (length == 0 || length > host_length) return 0;
  if (strncasecmp(host + host_length - length, entry, length) != 0) return 0;
  return length == host_length || host[host_length - length - 1] == '.';
}

const char *first_set(zarn_variable_reader read, void *context, const char *const *names, const char **which) {
  for (; *names; ++names) {
    const char *value = read(context, *names);
    if (value && *value) {
      *which = *names;
      return value;
    }
  }
  return nullptr;
}

void set_note(zarn_proxy_decision *out, const char *text) { snprintf(out->note, sizeof out->note, "%s", text); }

// Fills the decision from a proxy URL; proxy_via_http or proxy_bad_setting.
zarn_proxy_result decide_from_url(const char *url, int source, const char *variable, zarn_proxy_decision *out) {
  out->source = source;
  snprintf(out->variable, sizeof out->variable, "%s", variable);
  zarn_proxy_url_result parsed = zarn_parse_proxy_url(url, &out->proxy);
  if (parsed == proxy_url_ok) {
    out->use_proxy = 1;
    return proxy_via_http;
  }
  Buffer note;
  if (parsed == proxy_url_unsupported_scheme) {
    buffer_append_format(&note, "the proxy %s is not supported (only http:// proxies are)", out->proxy.shown);
  } else {
    note.append("the proxy setting");
    if (*variable) buffer_append_format(&note, " in %s", variable);
    note.append(" is not a proxy URL");
  }
  set_note(out, note.text());
  memset(&out->proxy, 0, sizeof out->proxy);
  return proxy_bad_setting;
}

const char *read_environment(void *, const char *name) { return getenv(name); }

void libproxy_url(const zarn_server_endpoint &server, Buffer *out) {
  out->append(server.use_tls ? "https://" : "http://");
  zarn_server_endpoint_host_field(server, out);
  out->append("/");
}

// One libproxy question, asked on a thread of its own
// (zarn_run_with_time_limit): libproxy may wait on the network for WPAD or
// a PAC file.
struct desktop_question {
  char url[600];
  char answer[512];  // the first direct:// or http:// entry, else the first entry, else empty
};

int ask_libproxy(void *argument) {
  desktop_question *question = static_cast<desktop_question *>(argument);
  question->answer[0] = 0;
  pxProxyFactory *factory = px_proxy_factory_new();
  char **proxies = factory ? px_proxy_factory_get_proxies(factory, question->url) : nullptr;
  for (int i = 0; proxies && proxies[i]; ++i) {
    const char *entry = proxies[i];
    bool usable = !strncmp(entry, "direct://", 9) || !strncasecmp(entry, "http://", 7);
    if (usable || i == 0) snprintf(question->answer, sizeof question->answer, "%s", entry);
    if (usable) break;
  }
  if (proxies) px_proxy_factory_free_proxies(proxies);
  if (factory) px_proxy_factory_free(factory);
  return 0;
}

// libproxy's answer for the server within wait_ms: 1 with answer filled
// (possibly empty: libproxy failed), 0 when it did not answer in time.
int desktop_answer(const zarn_server_endpoint &server, int wait_ms, char *answer, size_t capacity) {
  desktop_question question;
  Buffer url;
  libproxy_url(server, &url);
  snprintf(question.url, sizeof question.url, "%s", url.text());
  question.answer[0] = 0;
  if (!zarn_run_with_time_limit(ask_libproxy, &question, sizeof question, wait_ms)) return 0;
  snprintf(answer, capacity, "%s", question.answer);
  return 1;
}

}  // namespace

zarn_proxy_url_result zarn_parse_proxy_url(const char *text, zarn_proxy_setting *out) {
  memset(out, 0, sizeof *out);
  if (!text) return proxy_url_malformed;
  while (*text == ' ' || *text == '\t') ++text;
  const char *scheme_end = strstr(text, "://");
  char scheme[16] = "http";
  if (scheme_end) {
    size_t scheme_length = static_cast<size_t>(scheme_end - text);
    if (scheme_length == 0 || scheme_length >= sizeof scheme) return proxy_url_malformed;
    for (size_t i = 0; i < scheme_length; ++i) scheme[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
    scheme[scheme_length] = 0;
    text = scheme_end + 3;
  }
  size_t authority = strcspn(text, "/?#");
  while (authority > 0 && (text[authority - 1] == ' ' || text[authority - 1] == '\t')) --authority;
  const char *at = nullptr;
  for (size_t i = 0; i < authority; ++i)
    if (text[i] == '@') at = text + i;
  if (at) {
    const char *colon = static_cast<const char *>(memchr(text, ':', static_cast<size_t>(at - text)));
    size_t user_length = static_cast<size_t>((colon ? colon : at) - text);
    if (!percent_decode(text, user_length, out->user, sizeof out->user) ||
        (colon && !percent_decode(colon + 1, static_cast<size_t>(at - colon - 1), out->password, sizeof out->password)))
      return proxy_url_malformed;
    authority -= static_cast<size_t>(at + 1 - text);
    text = at + 1;
  }
  const char *after_host = text;
  if (*text == '[') {
    after_host = static_cast<const char *>(memchr(text, ']', authority));
    if (!after_host) return proxy_url_malformed;
  }
  const bool has_port = memchr(after_host, ':', authority - static_cast<size_t>(after_host - text)) != nullptr;
  zarn_server_endpoint endpoint;
  if (!zarn_parse_server_endpoint(text, authority, &endpoint)) return proxy_url_malformed;
  memcpy(out->host, endpoint.host, sizeof out->host);
  out->port = has_port ? endpoint.port : curl_default_proxy_port;
  make_shown(out, scheme);
  if (strcmp(scheme, "http") != 0) return proxy_url_unsupported_scheme;
  return proxy_url_ok;
}

int zarn_no_proxy_matches(const char *no_proxy, const char *host) {
  if (!no_proxy || !host || !*host) return 0;
  while (*no_proxy == ' ' || *no_proxy == '\t') ++no_proxy;
  size_t whole = strlen(no_proxy);
  while (whole > 0 && (no_proxy[whole - 1] == ' ' || no_proxy[whole - 1] == '\t')) --whole;
  if (whole == 1 && no_proxy[0] == '*') return 1;
  const bool host_is_address = zarn_is_ip_literal(host);
  for (const char *p = no_proxy; *p;) {
    p += strspn(p, ", \t");
    size_t length = strcspn(p, ", \t");
    if (length == 0) break;
    if (host_is_address ? address_entry_matches(p, length, host) : name_entry_matches(p, length, host)) return 1;
    p += length;
  }
  return 0;
}

zarn_proxy_result zarn_proxy_from_variables(const zarn_server_endpoint &server, zarn_variable_reader read,
                                            void *context, zarn_proxy_decision *out) {
  memset(out, 0, sizeof *out);
  static const char *const no_proxy_names[] = {"no_proxy", "NO_PROXY", nullptr};
  static const char *const http_names[] = {"http_proxy", "all_proxy", "ALL_PROXY", nullptr};
  static const char *const https_names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", nullptr};
  static const char *const any_proxy_names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                "all_proxy",  "ALL_PROXY",  nullptr};
  const char *which = "";
  const char *no_proxy = first_set(read, context, no_proxy_names, &which);
  if (no_proxy && zarn_no_proxy_matches(no_proxy, server.host)) {
    out->source = zarn_proxy_decision::source_no_proxy;
    snprintf(out->variable, sizeof out->variable, "%s", which);
    return proxy_direct;
  }
  const char *url = first_set(read, context, server.use_tls ? https_names : http_names, &which);
  if (url) return decide_from_url(url, zarn_proxy_decision::source_environment, which, out);
  // A proxy variable for the other scheme (or HTTP_PROXY) still means that
  // the environment has spoken: this server goes direct.
  if (first_set(read, context, any_proxy_names, &which)) {
    snprintf(out->unused_variable, sizeof out->unused_variable, "%s", which);
    return proxy_direct;
  }
  return proxy_ask_desktop;
}

void zarn_proxy_decision_text(const zarn_proxy_decision &decision, Buffer *out) {
  if (decision.use_proxy) {
    out->append("the proxy ");
    out->append(decision.proxy.shown);
    if (decision.source == zarn_proxy_decision::source_desktop) {
      out->append(" (from the desktop's proxy settings)");
    } else {
      out->append(" (from ");
      out->append(decision.variable);
      out->append(")");
    }
    return;
  }
  out->append("no proxy (");
  if (decision.note[0])
    out->append(decision.note);
  else if (decision.source == zarn_proxy_decision::source_no_proxy) {
    out->append(decision.variable);
    out->append(" names the server");
  } else if (decision.unused_variable[0]) {
    out->append(decision.unused_variable);
    out->append(" is set, but not for this server");
  } else
    out->append("no proxy variable is set, and the desktop's settings name none");
  out->append(")");
}

zarn_proxy_result zarn_decide_proxy(const zarn_server_endpoint &server, int desktop_wait_ms,
                                    zarn_proxy_decision *out) {
  zarn_proxy_result result = zarn_proxy_from_variables(server, read_environment, nullptr, out);
  if (result != proxy_ask_desktop) return result;
  if (desktop_wait_ms <= 0) return proxy_direct;
  char answer[512] = "";
  if (!desktop_answer(server, desktop_wait_ms, answer, sizeof answer)) {
    Buffer note;
    buffer_append_format(&note, "the desktop proxy settings were not read within %d ms", desktop_wait_ms);
    set_note(out, note.text());
    return proxy_direct;
  }
  if (!*answer || !strncmp(answer, "direct://", 9)) return proxy_direct;
  return decide_from_url(answer, zarn_proxy_decision::source_desktop, "", out);
}
