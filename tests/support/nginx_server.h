// Test fixture: a real nginx (/usr/sbin/nginx) serving a temporary document
// root on 127.0.0.1, on [::1] or on both, at a free port, with its own
// prefix, configuration, logs and pid file. The object owns the nginx process and the temporary tree; the
// destructor stops the process (bounded wait) and removes the tree.
#pragma once

#include <string>

#include "tests/support/server_process.h"

class nginx_server {
 public:
  // Which loopback addresses nginx listens on.
  enum listen_family { listen_ipv4 = 1, listen_ipv6 = 2, listen_both = 3 };

  // Starts nginx at once. extra_server_config is pasted inside the server
  // block (for example "location /slow/ { limit_rate 64k; }"). With a
  // certificate and key (PEM paths) it serves HTTPS instead of HTTP.
  // extra_http_config goes into the http block, before the server block (for
  // example a proxy_cache_path).
  explicit nginx_server(const std::string &extra_server_config = std::string(),
                        const std::string &tls_certificate = std::string(), const std::string &tls_key = std::string(),
                        listen_family family = listen_ipv4, const std::string &extra_http_config = std::string());
  ~nginx_server();
  nginx_server(const nginx_server &) = delete;
  nginx_server &operator=(const nginx_server &) = delete;

  // True once nginx accepts connections; the reason of a failure otherwise.
  bool running() const { return pid > 0; }
  const std::string &failure() const { return failure_text; }

  int port() const { return listen_port; }
  // "127.0.0.1:<port>" ("[::1]:<port>" when it listens on [::1] only), the
  // form the update run takes as its server.
  std::string host_port() const;
  const std::string &document_root() const { return docroot; }

  // Writes a file below the document root, creating its directories.
  bool put_file(const std::string &relative_path, const std::string &content) const;
  bool remove_file(const std::string &relative_path) const;

  // Contents of nginx's access and error logs (one request per access line).
  // access_log() first makes sure every answered request has been logged.
  std::string access_log() const;
  std::string error_log() const;
  // Number of access log lines whose request line contains the fragment.
  int count_requests(const std::string &fragment) const;
  // Number of TCP connections that carried the requests answered so far.
  int connection_count() const;

  // Stops nginx now (also done by the destructor); bounded wait.
  void stop();

 private:
  bool start(const std::string &extra_server_config);

  std::string http_lines;  // extra_http_config

  std::string tls_lines;  // certificate lines, or empty for plain HTTP
  listen_family family;

  std::string prefix;
  std::string docroot;
  std::string failure_text;
  int listen_port = 0;
  int pid = -1;
};

// The text compressed in memory: gzip framing when gzip is true, else zlib.
std::string compress_text(const std::string &text, bool gzip);
