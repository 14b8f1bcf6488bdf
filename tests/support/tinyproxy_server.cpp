/*
 * Writes a tinyproxy configuration into a new temporary folder and runs the proxy on it as a child
 * process. The constructor does all the work and reports through pid and failure_text instead of
 * throwing, so a test checks running() before it uses url() or log(). The log is read from the
 * folder, which lasts until the destructor.
 */
#include "tests/support/tinyproxy_server.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace {
const char *const tinyproxy_binary = "/usr/bin/tinyproxy";
}  // namespace

tinyproxy_server::tinyproxy_server(const std::string &user, const std::string &password,
                                   const std::string &connect_ports) {
  char name[] = "/tmp/ostrand-tinyproxy-XXXXXX";
  if (!mkdtemp(name)) {
    failure_text = "cannot create a temporary directory";
    return;
  }
  folder = name;
  // Each attempt picks a new port and rewrites the configuration, because another process can take
  // the port before tinyproxy binds it.
  for (int attempt = 0; attempt < 3 && pid < 0; ++attempt) {
    listen_port = pick_free_loopback_port();
    std::ostringstream conf;
    conf << "Port " << listen_port << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 20\n"
         << "LogFile \"" << folder << "/tinyproxy.log\"\n"
         << "LogLevel Info\n"
         << "PidFile \"" << folder << "/tinyproxy.pid\"\n"
         << "MaxClients 16\n"
         << "Allow 127.0.0.1\n"
         << "DisableViaHeader Yes\n";
    if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
    std::istringstream ports(connect_ports);
    // "443 563" gives two ConnectPort lines; an empty string gives none.
    for (std::string p; ports >> p;) conf << "ConnectPort " << p << "\n";
    const std::string conf_path = folder + "/tinyproxy.conf";
    if (!write_file(conf_path, conf.str())) {
      failure_text = "cannot write the configuration";
      return;
    }
    // With -d tinyproxy stays in the foreground, so the child's pid is the server's own and stop()
    // reaches it.
    switch (start_listening_server({tinyproxy_binary, "-d", "-c", conf_path}, listen_port, AF_INET, 5000, &pid)) {
      case server_listening: return;
      case server_spawn_failed: failure_text = "fork failed"; return;
      case server_exited:
      // The break leaves the switch, not the loop, so the next attempt follows. The text stays set
      // even if that attempt succeeds; failure() has meaning only while running() is false.
      case server_silent: failure_text = "tinyproxy did not listen within 5 s: " + log(); break;
    }
  }
}

tinyproxy_server::~tinyproxy_server() {
  stop();
  if (!folder.empty() && system(("rm -rf '" + folder + "'").c_str()) != 0) folder.clear();
}

void tinyproxy_server::stop() { stop_server_process(&pid); }

std::string tinyproxy_server::url(const std::string &credentials) const {
  return "http://" + (credentials.empty() ? std::string() : credentials + "@") + "127.0.0.1:" +
         std::to_string(listen_port);
}

std::string tinyproxy_server::log() const { return read_file(folder + "/tinyproxy.log"); }
