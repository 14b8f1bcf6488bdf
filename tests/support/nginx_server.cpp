/*
 * Runs a real nginx from a temporary directory so that a test can serve files and then examine the
 * requests that arrived. The constructor creates the directory tree, and start() picks a port,
 * writes a configuration and launches the process; configuration, served files and logs all live
 * under one prefix. Tests add or remove files below the document root while the server runs. The
 * log readers first send a marker request of their own and leave it out of their results.
 * Destruction stops the process and then deletes the tree. A separate helper compresses text in
 * memory with zlib.
 */
#include "tests/support/nginx_server.h"

#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <algorithm>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

const char *const nginx_binary = "/usr/sbin/nginx";

// Returns 0 even when remove() fails, because a nonzero result would end the nftw walk and leave
// the remaining entries behind.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

// Creates each directory above the last component, which itself is left alone: "/a/b/f" makes "/a"
// and "/a/b". The search starts at index 1 so that the leading slash doesn't yield an empty name.
// Directories that exist already are accepted.
bool make_parents(const std::string &path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Only listen_ipv6 on its own gives AF_INET6; a server listening on both families is reached over
// IPv4.
int family_of(int listen_family) { return listen_family == nginx_server::listen_ipv6 ? AF_INET6 : AF_INET; }

// Sends one request for `path` and reads until the server closes; bounded by
// a 5 s receive timeout.
void request_and_drain(int port, int family, const std::string &path) {
  int fd = connect_loopback_family(port, family);
  if (fd >= 0) {
    // An HTTP/1.0 request without keep-alive makes nginx close the connection after its answer,
    // which is what ends the read loop below.
    std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char sink[4096];
      while (read(fd, sink, sizeof sink) > 0) {
      }
    }
  }
  close(fd);
}

}  // namespace

// Returns the compressed text, or an empty string when zlib fails. The window bits choose the
// wrapper: 15 gives a zlib stream, and 31 (15 + 16) gives the same window with a gzip header and
// trailer.
std::string compress_text(const std::string &text, bool gzip) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::string();
  std::string out;
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  unsigned char chunk[65536];
  int result;
  do {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    // All input is present from the start, so Z_FINISH is passed each time; Z_OK then means that
    // the chunk filled up and another round is needed.
    result = deflate(&stream, Z_FINISH);
    out.append(reinterpret_cast<char *>(chunk), sizeof chunk - stream.avail_out);
  } while (result == Z_OK || (result == Z_BUF_ERROR && stream.avail_out == 0));
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

nginx_server::nginx_server(const std::string &extra_server_config, const std::string &tls_certificate,
                           const std::string &tls_key, listen_family listen_on,
                           const std::string &extra_http_config)
    : http_lines(extra_http_config), family(listen_on) {
  // An empty tls_lines later tells start() to listen without ssl.
  if (!tls_certificate.empty())
    tls_lines = "    ssl_certificate " + tls_certificate + ";\n    ssl_certificate_key " + tls_key + ";\n";
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char name[] = "/tmp/ostrand-nginx-XXXXXX";
  if (!mkdtemp(name)) {
    failure_text = "cannot create a temporary directory";
    return;
  }
  prefix = name;
  docroot = prefix + "/www";
  mkdir(docroot.c_str(), 0755);
  mkdir((prefix + "/tmp").c_str(), 0700);
  // Another process may take the chosen port between the probe and nginx's
  // bind; a few fresh ports make that harmless.
  for (int attempt = 0; attempt < 3 && pid < 0; ++attempt) start(extra_server_config);
}

nginx_server::~nginx_server() {
  stop();
  // The process has to be gone first, or it could still write into the tree. FTW_DEPTH visits a
  // directory's contents before the directory, as remove() needs it empty, and FTW_PHYS keeps the
  // walk from following symbolic links.
  if (!prefix.empty()) nftw(prefix.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string nginx_server::host_port() const {
  return (family == listen_ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(listen_port);
}

bool nginx_server::start(const std::string &extra_server_config) {
  // Each attempt takes a new port, so the configuration is written again as well.
  listen_port = pick_free_loopback_port();
  if (listen_port <= 0) {
    failure_text = "no free port";
    return false;
  }
  const std::string listen_option = tls_lines.empty() ? "" : " ssl";
  std::ostringstream conf;
  // Without daemon and master mode, the process started here is the one that serves, so pid refers
  // to it directly. The second access log starts each line with nginx's connection number, which
  // connection_count() relies on.
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << (geteuid() == 0 ? "user root root;\n" : "")
       << "pid " << prefix << "/nginx.pid;\n"
       << "error_log " << prefix << "/error.log info;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  access_log " << prefix << "/access.log;\n"
       << "  log_format connections '$connection \"$request\"';\n"
       << "  access_log " << prefix << "/connections.log connections;\n"
       << "  client_body_temp_path " << prefix << "/tmp/body;\n"
       << "  proxy_temp_path " << prefix << "/tmp/proxy;\n"
       << "  fastcgi_temp_path " << prefix << "/tmp/fastcgi;\n"
       << "  uwsgi_temp_path " << prefix << "/tmp/uwsgi;\n"
       << "  scgi_temp_path " << prefix << "/tmp/scgi;\n"
       << "  default_type application/octet-stream;\n"
       << "  sendfile on;\n"
       << http_lines << "\n"
       << "  server {\n"
       << ((family & listen_ipv4) ? "    listen 127.0.0.1:" + std::to_string(listen_port) + listen_option + ";\n" : "")
       << ((family & listen_ipv6) ? "    listen [::1]:" + std::to_string(listen_port) + listen_option + ";\n" : "")
       << tls_lines
       << "    root " << docroot << ";\n"
       << "    " << extra_server_config << "\n"
       << "  }\n"
       << "}\n";
  std::string conf_path = prefix + "/nginx.conf";
  if (!write_file(conf_path, conf.str())) {
    failure_text = "cannot write the configuration";
    return false;
  }
  // Passed with -e too, so that messages from before the configuration is read also reach
  // error_log().
  std::string error_path = prefix + "/error.log";
  // Up to five seconds for nginx to listen.
  switch (start_listening_server({nginx_binary, "-p", prefix, "-e", error_path, "-c", conf_path}, listen_port,
                                 family_of(family), 5000, &pid)) {
    case server_listening: return true;
    case server_spawn_failed: failure_text = "fork failed"; break;
    case server_exited: failure_text = "nginx exited at start: " + error_log(); break;
    case server_silent: failure_text = "nginx did not listen within 5 s: " + error_log(); break;
  }
  return false;
}

void nginx_server::stop() { stop_server_process(&pid); }

bool nginx_server::put_file(const std::string &relative_path, const std::string &content) const {
  std::string path = docroot + "/" + relative_path;
  return make_parents(path) && write_file(path, content);
}

bool nginx_server::remove_file(const std::string &relative_path) const {
  return unlink((docroot + "/" + relative_path).c_str()) == 0;
}

const char *const nginx_log_sync_path = "/__ostrand_log_sync__";

std::string nginx_server::access_log() const {
  // nginx writes a request's log line just after sending its response, so a
  // client that has its answer may read the log a moment too early. The one
  // worker handles requests in turn: once a sync request of our own shows in
  // the log, every earlier request's line is there too.
  request_and_drain(listen_port, family_of(family), nginx_log_sync_path);
  std::string log;
  for (int waited = 0; waited <= 5000; waited += 10) {
    log = read_file(prefix + "/access.log");
    if (log.find(nginx_log_sync_path) != std::string::npos && !log.empty() && log.back() == '\n') break;
    usleep(10 * 1000);
  }
  std::istringstream in(log);
  std::string line, without_sync;
  while (std::getline(in, line))
    if (line.find(nginx_log_sync_path) == std::string::npos) without_sync += line + "\n";
  return without_sync;
}

std::string nginx_server::error_log() const { return read_file(prefix + "/error.log"); }

// Looks only inside the first quoted field, the request line, so a match in the referrer or user
// agent doesn't count. A line counts once however often the fragment occurs in it.
int nginx_server::count_requests(const std::string &fragment) const {
  std::istringstream in(access_log());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    size_t open_quote = line.find('"');
    size_t close_quote = open_quote == std::string::npos ? open_quote : line.find('"', open_quote + 1);
    if (close_quote == std::string::npos) continue;
    if (line.substr(open_quote + 1, close_quote - open_quote - 1).find(fragment) != std::string::npos) ++count;
  }
  return count;
}

int nginx_server::connection_count() const {
  access_log();  // every answered request is logged once the sync request is
  std::istringstream in(read_file(prefix + "/connections.log"));
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(in, line)) {
    if (line.find(nginx_log_sync_path) != std::string::npos) continue;
    // The text before the first space is the connection number: two requests logged as 7 and one
    // as 9 give a count of 2, which shows whether a client reused its connection.
    std::string id = line.substr(0, line.find(' '));
    if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
  }
  return static_cast<int>(seen.size());
}
