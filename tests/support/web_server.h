// Test fixture: a real web server from Debian's packages (nginx, apache2,
// lighttpd or caddy) serving a site configured by rules as an admin writes
// them for the server's own configuration folder: a server block, a
// VirtualHost, a conf-available file or a Caddyfile site. The fixture puts
// the rules into a main configuration of its own, in a temporary folder,
// and changes only what ties them to a real host: the document root
// "/srv/www" becomes its own folder, the port 80 (or 443) a free port on
// 127.0.0.1, the site address of a Caddyfile "http://127.0.0.1:<port>", and
// nginx's two certificate lines the given certificate and key. The object
// owns the process and the folder; the destructor stops the one (bounded
// wait) and removes the other.
#pragma once

#include <string>

class web_server {
 public:
  enum kind { nginx, apache, lighttpd, caddy };

  web_server(kind server, const std::string &rules, const std::string &tls_certificate = std::string(),
             const std::string &tls_key = std::string());
  ~web_server();
  web_server(const web_server &) = delete;
  web_server &operator=(const web_server &) = delete;

  // True once the server accepts connections; the reason of a failure otherwise.
  bool running() const { return pid > 0; }
  const std::string &failure() const { return failure_text; }

  int port() const { return listen_port; }
  // The folder that stands for "/srv/www".
  const std::string &document_root() const { return docroot; }

 private:
  bool start(kind server, const std::string &rules, const std::string &tls_certificate, const std::string &tls_key);
  void stop();

  std::string prefix;
  std::string docroot;
  std::string failure_text;
  int listen_port = 0;
  int pid = -1;
};
