#include "tests/support/tinyproxy_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/nginx_server.h"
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
    for (std::string p; ports >> p;) conf << "ConnectPort " << p << "\n";
    const std::string conf_path = folder + "/tinyproxy.conf";
    if (!write_file(conf_path, conf.str())) {
      failure_text = "cannot write the configuration";
      return;
    }
    int child = spawn_quietly({tinyproxy_binary, "-d", "-c", conf_path});
    if (child < 0) {
      failure_text = "fork failed";
      return;
    }
    for (int waited = 0; waited < 5000 && pid < 0; waited += 20) {
      if (loopback_port_accepts(listen_port)) {
        pid = child;
        break;
      }
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) break;
      usleep(20 * 1000);
    }
    if (pid < 0) {
      kill(child, SIGKILL);
      reap_child_within(child, 2000);
      failure_text = "tinyproxy did not listen within 5 s: " + log();
    }
  }
}

tinyproxy_server::~tinyproxy_server() {
  stop();
  if (!folder.empty() && system(("rm -rf '" + folder + "'").c_str()) != 0) folder.clear();
}

void tinyproxy_server::stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!reap_child_within(pid, 5000)) {
    kill(pid, SIGKILL);
    reap_child_within(pid, 2000);
  }
  pid = -1;
}

std::string tinyproxy_server::url(const std::string &credentials) const {
  return "http://" + (credentials.empty() ? std::string() : credentials + "@") + "127.0.0.1:" +
         std::to_string(listen_port);
}

std::string tinyproxy_server::log() const { return read_file(folder + "/tinyproxy.log"); }
