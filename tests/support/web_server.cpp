/*
 * Runs nginx, apache, lighttpd or caddy on a site's own rules, adapted so that they work from a
 * temporary folder on a free loopback port. The constructor creates the folder tree and calls
 * start(), which rewrites the rules into site.conf, writes a main.conf that includes it, and
 * launches the server. Paths and ports in the rules are changed by plain text replacement, so the
 * rules must spell them exactly as start() searches for them. stop() ends the process, and the
 * destructor does so before it deletes the tree.
 */
#include "tests/support/web_server.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Callback for nftw. It returns 0 even when remove() fails, because any other value would end the
// walk and leave the rest of the tree behind.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "aba" into "aabaa" and ends.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// nginx's server block on 127.0.0.1 only, with the test's certificate in
// place of the admin's two lines.
std::string local_nginx_rules(const std::string &rules, int port, const std::string &certificate,
                              const std::string &key) {
  std::istringstream in(rules);
  std::string line, out;
  const std::string address = "127.0.0.1:" + std::to_string(port);
  while (std::getline(in, line)) {
    // The IPv6 listen lines are dropped, as the server is probed and used on 127.0.0.1.
    if (line.find("listen [::]:") != std::string::npos) continue;
    line = replace_all(replace_all(line, "listen 80;", "listen " + address + ";"), "listen 443 ssl;",
                       "listen " + address + " ssl;");
    // The space at the end of the searched name keeps this test from matching the
    // ssl_certificate_key line.
    if (line.find("ssl_certificate ") != std::string::npos) line = "    ssl_certificate " + certificate + ";";
    if (line.find("ssl_certificate_key ") != std::string::npos) line = "    ssl_certificate_key " + key + ";";
    out += line + "\n";
  }
  return out;
}

// The main configuration around the site's rules, as Debian's package sets
// up the server (the modules and types it enables), in the folder prefix.
std::string main_configuration(web_server::kind server, const std::string &prefix, int port) {
  const std::string site = prefix + "/site.conf";
  switch (server) {
    case web_server::nginx:
      // With no daemon and no master process, the spawned child is the server itself. The pid
      // file, logs and temporary paths lie under prefix, so a run does not use the system's own.
      return "daemon off;\nmaster_process off;\nworker_processes 1;\n" +
             std::string(geteuid() == 0 ? "user root root;\n" : "") + "pid " + prefix + "/nginx.pid;\n" +
             "error_log " + prefix + "/error.log;\nevents { worker_connections 64; }\nhttp {\n" +
             "  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n  sendfile on;\n" +
             "  access_log " + prefix + "/access.log;\n  client_body_temp_path " + prefix + "/body;\n" +
             "  proxy_temp_path " + prefix + "/proxy;\n  fastcgi_temp_path " + prefix + "/fastcgi;\n" +
             "  uwsgi_temp_path " + prefix + "/uwsgi;\n  scgi_temp_path " + prefix + "/scgi;\n" +
             "  include " + site + ";\n}\n";
    case web_server::apache: {
      const std::string modules = "/usr/lib/apache2/modules/";
      std::string text = "ServerRoot " + prefix + "\nPidFile " + prefix + "/apache2.pid\nMutex file:" + prefix +
                         " default\nDefaultRuntimeDir " + prefix + "\nErrorLog " + prefix + "/error.log\n" +
                         "Listen 127.0.0.1:" + std::to_string(port) + "\nServerName 127.0.0.1\n";
      // Only root can switch to another user, so an unprivileged run leaves these lines out.
      if (geteuid() == 0) text += "User www-data\nGroup www-data\n";
      // "mime" gives "LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so".
      for (const char *module : {"mpm_event", "authz_core", "mime", "headers", "dir"})
        text += std::string("LoadModule ") + module + "_module " + modules + "mod_" + module + ".so\n";
      // As in Debian's mime.conf, plus the AddEncoding admins often add,
      // which the rules must undo for the area.
      return text + "TypesConfig /etc/mime.types\nAddType application/x-gzip .gz .tgz\nAddEncoding x-gzip .gz\n" +
             "Include " + site + "\n";
    }
    case web_server::lighttpd:
      // The document root is html, not the www folder that replaces /srv/www in the rules, so
      // files in www are reached only through what the rules map.
      return "server.modules = (\"mod_indexfile\", \"mod_access\", \"mod_alias\", \"mod_redirect\")\n"
             "server.document-root = \"" + prefix + "/html\"\nserver.errorlog = \"" + prefix + "/error.log\"\n" +
             "server.pid-file = \"" + prefix + "/lighttpd.pid\"\nserver.bind = \"127.0.0.1\"\nserver.port = " +
             std::to_string(port) + "\nindex-file.names = (\"index.html\")\n" +
             "include_shell \"/usr/share/lighttpd/create-mime.conf.pl\"\ninclude \"" + site + "\"\n";
    case web_server::caddy:
      // Without auto_https off caddy would manage certificates and redirects by itself; admin off
      // keeps it from opening its admin endpoint.
      return "{\n  admin off\n  auto_https off\n  storage file_system " + prefix + "/data\n}\nimport " + site + "\n";
  }
  return "";
}

// The command line that runs the server in the foreground.
std::vector<std::string> server_command(web_server::kind server, const std::string &prefix) {
  // Each command keeps its server in the foreground. One that went to the background would end the
  // child that start_listening_server watches, and stop() would have no pid to signal.
  const std::string conf = prefix + "/main.conf";
  switch (server) {
    case web_server::nginx: return {"/usr/sbin/nginx", "-p", prefix, "-e", prefix + "/error.log", "-c", conf};
    case web_server::apache: return {"/usr/sbin/apache2", "-d", prefix, "-f", conf, "-DFOREGROUND"};
    case web_server::lighttpd: return {"/usr/sbin/lighttpd", "-D", "-f", conf};
    // The adapter is named because main.conf is in Caddyfile syntax, while caddy's native format
    // is JSON.
    case web_server::caddy: return {"/usr/bin/caddy", "run", "--config", conf, "--adapter", "caddyfile"};
  }
  return {};
}

}  // namespace

web_server::web_server(kind server, const std::string &rules, const std::string &tls_certificate,
                       const std::string &tls_key) {
  char name[] = "/tmp/ostrand-web-XXXXXX";
  if (!mkdtemp(name)) {
    failure_text = "cannot create a temporary directory";
    return;
  }
  prefix = name;
  docroot = prefix + "/www";
  // Apache serves as www-data when started by root: the folders must be
  // readable by others, as /srv/www is.
  chmod(prefix.c_str(), 0755);
  mkdir(docroot.c_str(), 0755);
  mkdir((prefix + "/html").c_str(), 0755);
  // The result of start() is not needed: pid turns positive on success and ends the loop. Each
  // attempt takes a new port and writes both files again.
  for (int attempt = 0; attempt < 3 && pid < 0; ++attempt) start(server, rules, tls_certificate, tls_key);
}

web_server::~web_server() {
  stop();
  // FTW_DEPTH visits a folder's contents before the folder, since remove() deletes only empty
  // directories. FTW_PHYS does not follow symbolic links, so nothing outside the tree is deleted.
  // prefix is empty when mkdtemp failed.
  if (!prefix.empty()) nftw(prefix.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool web_server::start(kind server, const std::string &rules, const std::string &tls_certificate,
                       const std::string &tls_key) {
  listen_port = pick_free_loopback_port();
  if (listen_port <= 0) {
    failure_text = "no free port";
    return false;
  }
  // This comes first and applies to all four servers; the port changes below differ by server.
  // lighttpd needs none, as main.conf sets its port.
  std::string site = replace_all(rules, "/srv/www", docroot);
  if (server == nginx) site = local_nginx_rules(site, listen_port, tls_certificate, tls_key);
  // "<VirtualHost *:80>" becomes "<VirtualHost *:40123>" for port 40123. The closing > keeps a
  // port such as 8080 from matching.
  if (server == apache) site = replace_all(site, "*:80>", "*:" + std::to_string(listen_port) + ">");
  if (server == caddy) site = replace_all(site, "updates.example.org {", "http://127.0.0.1:" + std::to_string(listen_port) + " {");
  if (!write_file(prefix + "/site.conf", site) ||
      !write_file(prefix + "/main.conf", main_configuration(server, prefix, listen_port))) {
    failure_text = "cannot write the configuration";
    return false;
  }
  // Up to ten seconds to listen (caddy and apache take a moment).
  switch (start_listening_server(server_command(server, prefix), listen_port, AF_INET, 10000, &pid)) {
    case server_listening: return true;
    case server_spawn_failed: failure_text = "fork failed"; break;
    // The log is read now because a later attempt or the destructor may change or remove it.
    // read_file gives an empty string when the server left no log.
    case server_exited: failure_text = "the server exited at start: " + read_file(prefix + "/error.log"); break;
    case server_silent:
      failure_text = "the server did not listen within 10 s: " + read_file(prefix + "/error.log");
      break;
  }
  return false;
}

// May be called more than once: pid is -1 after the first call, so the destructor's call then does
// nothing.
void web_server::stop() { stop_server_process(&pid); }
