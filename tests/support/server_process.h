// Test support: the server programs that fixtures run as child processes
// (nginx, tinyproxy, apache2, lighttpd, caddy). One way to start one and wait
// until it listens on a loopback port, one way to stop it, and the port and
// process helpers under them. The caller owns the child it gets back and
// stops it with stop_server_process; every wait here is bounded. Call from
// the test's thread.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

// A socket connected to the loopback address of the family (127.0.0.1 or
// ::1) at port, with a 5 s receive timeout; or -1.
int connect_loopback_family(int port, int family);
// True when something accepts connections on the loopback address of the
// family (127.0.0.1 or ::1) at port.
bool loopback_port_accepts(int port, int family = AF_INET);
// Starts command (the program's path first) as a child with its standard
// streams on /dev/null; the child's pid, or -1 when fork failed.
int spawn_quietly(const std::vector<std::string> &command);
// Waits up to limit_ms for the child process to end; true when it was reaped.
bool reap_child_within(int pid, int limit_ms);
// A port on 127.0.0.1 that was free a moment ago (bind to port 0).
int pick_free_loopback_port();

// How start_listening_server ended.
enum server_start {
  server_listening,    // the child accepts connections; *pid holds it
  server_spawn_failed, // fork failed
  server_exited,       // the child ended before it listened (reaped)
  server_silent        // it did not listen within the limit (killed and reaped)
};
// Starts command quietly and polls every 20 ms, up to limit_ms, until
// something accepts connections on the family's loopback address at port.
// *pid is the child when listening, -1 otherwise.
server_start start_listening_server(const std::vector<std::string> &command, int port, int family, int limit_ms,
                                    int *pid);
// Stops a started child: SIGTERM, then SIGKILL when it has not ended within
// 5 s; *pid becomes -1. Does nothing when *pid is not positive.
void stop_server_process(int *pid);
