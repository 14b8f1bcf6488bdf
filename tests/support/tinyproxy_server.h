// Test fixture: a real tinyproxy (/usr/bin/tinyproxy, Debian's package)
// listening on 127.0.0.1 at a free port, with its own configuration, log and
// pid file in a temporary folder. It serves plain HTTP requests in absolute
// form and CONNECT tunnels, optionally behind Basic authentication. The
// object owns the process and the folder; the destructor stops the process
// (bounded wait) and removes the folder.
#pragma once

#include <string>

class tinyproxy_server {
 public:
  // user and password non-empty: tinyproxy asks for them (BasicAuth).
  // connect_ports: the ports CONNECT may reach ("443 563"); empty: any port.
  explicit tinyproxy_server(const std::string &user = std::string(), const std::string &password = std::string(),
                            const std::string &connect_ports = std::string());
  ~tinyproxy_server();
  tinyproxy_server(const tinyproxy_server &) = delete;
  tinyproxy_server &operator=(const tinyproxy_server &) = delete;

  bool running() const { return pid > 0; }
  const std::string &failure() const { return failure_text; }
  int port() const { return listen_port; }
  // "http://127.0.0.1:<port>", with "user:password@" when given.
  std::string url(const std::string &credentials = std::string()) const;
  // tinyproxy's log: one "Request (file descriptor N): <request line>" per request.
  std::string log() const;
  void stop();

 private:
  std::string folder;
  std::string failure_text;
  int listen_port = 0;
  int pid = -1;
};
