// Test helper: a misbehaving HTTP server on 127.0.0.1 (a free port) that
// answers every connection with a script of steps: send bytes, pause,
// close, reset, send without end, or stall. It runs on its own thread, which
// the destructor stops and joins; every wait in it is bounded. A script ends
// early once the peer has gone (a send fails) or the server stops.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct fault_step {
  enum kind { send_bytes, pause_ms, close_now, reset_now, send_endless, stall };
  kind type;
  std::string data;
  int value;

  static fault_step send(const std::string &bytes) { return {send_bytes, bytes, 0}; }
  static fault_step pause(int ms) { return {pause_ms, std::string(), ms}; }
  static fault_step close() { return {close_now, std::string(), 0}; }
  static fault_step reset() { return {reset_now, std::string(), 0}; }
  // Sends the pattern over and over (blocks of 'x' by default) until the peer
  // goes away (at most 256 MiB, 20 s).
  static fault_step endless(const std::string &pattern = "x") { return {send_endless, pattern, 0}; }
  // Keeps the connection open without sending (until the peer closes, the
  // server stops, or 20 s pass).
  static fault_step hold() { return {stall, std::string(), 0}; }
};

// A head promising `length` bytes, then `count` blocks of `block` bytes of
// `fill`, `pause_ms` apart: a server sending at a steady rate.
inline std::vector<fault_step> steady_body(long long length, size_t block, int pause_ms, int count, char fill = 'b') {
  std::vector<fault_step> steps = {
      fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n")};
  for (int i = 0; i < count; ++i) {
    steps.push_back(fault_step::send(std::string(block, fill)));
    steps.push_back(fault_step::pause(pause_ms));
  }
  return steps;
}

class fault_server {
 public:
  // A request whose head contains a rule's fragment gets that rule's steps
  // (the first rule that matches); any other gets the default steps.
  typedef std::vector<std::pair<std::string, std::vector<fault_step>>> rule_list;

  explicit fault_server(std::vector<fault_step> steps, rule_list request_rules = rule_list())
      : script(std::move(steps)), rules(std::move(request_rules)) {
    signal(SIGPIPE, SIG_IGN);
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 && listen(listen_fd, 8) == 0)
      listen_port = ntohs(address.sin_port);
    worker = std::thread([this] { run(); });
  }
  ~fault_server() {
    stopping = true;
    worker.join();
    ::close(listen_fd);
  }
  fault_server(const fault_server &) = delete;
  fault_server &operator=(const fault_server &) = delete;

  int port() const { return listen_port; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(listen_port); }
  // Request head (up to the empty line) of the last connection.
  std::string last_request() const {
    std::lock_guard<std::mutex> lock(mutex);
    return request;
  }
  int connection_count() const { return connections; }
  // Bytes sent so far on all connections.
  long long bytes_sent() const { return sent_total; }

 private:
  typedef std::chrono::steady_clock clock;

  bool expired(clock::time_point start, int seconds) const {
    return stopping || clock::now() - start > std::chrono::seconds(seconds);
  }

  void run() {
    while (!stopping) {
      pollfd waiting{listen_fd, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      int fd = accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections;
      serve(fd);
    }
  }

  void serve(int fd) {
    std::string head;
    auto start = clock::now();
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !expired(start, 5)) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, 50) <= 0) continue;
      char chunk[4096];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      head.append(chunk, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      request = head;
    }
    const std::vector<fault_step> *steps = &script;
    for (const auto &rule : rules) {
      if (head.find(rule.first) != std::string::npos) {
        steps = &rule.second;
        break;
      }
    }
    bool open = true, peer_gone = false;
    for (const fault_step &step : *steps) {
      if (!open || peer_gone || stopping) break;
      switch (step.type) {
        case fault_step::send_bytes:
          peer_gone = !send_all(fd, step.data);
          break;
        case fault_step::pause_ms: {
          auto begun = clock::now();
          while (!stopping && clock::now() - begun < std::chrono::milliseconds(step.value))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step.value, 20)));
          break;
        }
        case fault_step::close_now:
          ::close(fd);
          open = false;
          break;
        case fault_step::reset_now: {
          linger hard{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          ::close(fd);
          open = false;
          break;
        }
        case fault_step::send_endless: {
          std::string block;
          while (block.size() < 65536) block += step.data;
          auto begun = clock::now();
          for (int i = 0; i < 4096 && !expired(begun, 20); ++i)
            if (!send_all(fd, block)) break;
          break;
        }
        case fault_step::stall: {
          auto begun = clock::now();
          while (!expired(begun, 20)) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 50) > 0) {
              char chunk[256];
              if (recv(fd, chunk, sizeof chunk, 0) <= 0) break;
            }
          }
          break;
        }
      }
    }
    if (open) ::close(fd);
  }

  // false once the peer is gone; bounded by the 20 s per-write wait.
  bool send_all(int fd, const std::string &data) {
    size_t sent = 0;
    auto start = clock::now();
    while (sent < data.size() && !expired(start, 20)) {
      pollfd writable{fd, POLLOUT, 0};
      if (poll(&writable, 1, 50) <= 0) continue;
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
      sent_total += n;
    }
    return sent == data.size();
  }

  std::vector<fault_step> script;
  rule_list rules;
  int listen_fd = -1;
  int listen_port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  std::atomic<long long> sent_total{0};
  mutable std::mutex mutex;
  std::string request;
  std::thread worker;
};
