// Whole update runs against servers that misbehave at the HTTP or TLS level:
// each such fetch fails like any other failed fetch, promptly, and the run
// goes on (to the next server, or to its end) with the installed client and
// the local manifest as they were.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "net/tls_settings.h"
#include "tests/support/loopback_name_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/private_mounts.h"
#include "tests/support/test_pki.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/update_test_support.h"
#include "updater/update_run.h"

namespace {

const char *const root = "/downloads/tamsel_v3";
const char *const list_name = "manifest_macos_executables.txt.gz";
const std::string old_client = "installed client";
const std::string new_client = "new client build";

// A configuration directory with an installed client and its manifest.
struct installed_setup {
  temp_dir dir;
  std::string exe = dir / "executables";
  std::string manifest = dir / "executables/update_manifest.lst";
  std::string manifest_text = "# manifest\n" + record_for("a.exe", old_client) + "\n";

  installed_setup() {
    global_verbose_level = 0;
    mkdir(exe.c_str(), 0700);
    write_file(exe + "/a.exe", old_client);
    write_file(manifest, manifest_text);
  }
  // Runs an unsigned update against the servers; the run's seconds in *seconds.
  int run(const std::string &servers, stdout_capture &out, double *seconds) {
    const std::string trust = dir / "update_trust.lst";
    zarn_update_settings settings = {servers.c_str(), "", "", trust.c_str()};
    auto start = std::chrono::steady_clock::now();
    int result = run_executable_updater(nullptr, settings, root, list_name, manifest.c_str(), exe.c_str(),
                                        (dir / "executables/download.tmp").c_str());
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.restore();
    return result;
  }
};


// A name server on 127.0.0.x:53 for a test in private mounts: answers every
// A question with 127.0.0.1 and every other question with no address, until
// stop is set.
void answer_names(int fd, std::atomic<int> *stop) {
  timeval wait = {0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  while (!*stop) {
    unsigned char question[512];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t n = recvfrom(fd, question, sizeof question, 0, reinterpret_cast<sockaddr *>(&from), &from_length);
    if (n < 12) continue;
    size_t at = 12;
    while (at < static_cast<size_t>(n) && question[at]) at += question[at] + 1;
    const size_t end = at + 5;  // the name's last byte, then type and class
    if (end > static_cast<size_t>(n)) continue;
    const bool a_record = question[at + 1] == 0 && question[at + 2] == 1;
    unsigned char answer[600];
    memcpy(answer, question, end);
    answer[2] = 0x81;  // a response, recursion desired and available, no error
    answer[3] = 0x80;
    answer[6] = 0;
    answer[7] = a_record ? 1 : 0;
    answer[8] = answer[9] = answer[10] = answer[11] = 0;
    size_t length = end;
    if (a_record) {
      const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
      memcpy(answer + length, record, sizeof record);
      length += sizeof record;
    }
    sendto(fd, answer, length, 0, reinterpret_cast<sockaddr *>(&from), from_length);
  }
}

std::string new_client_list() { return compress_text(record_for("a.exe", new_client) + "\n", true); }

// Header lines without end, on the list or on the build: the fetch fails
// after reading little more than the 64 KiB a response head may hold.
TEST(hostile_server, endless_response_heads_fail_the_fetch_and_leave_the_installed_client) {
  const std::vector<fault_step> endless_head = {fault_step::send("HTTP/1.1 200 OK\r\n"),
                                                fault_step::endless("X-Filler: 0123456789abcdef\r\n")};
  struct head_case {
    const char *name;
    fault_server::rule_list rules;  // the requests not named here get the endless head
    int expected_result;
    std::string expected_line;
  } cases[] = {
      {"on the list", {}, update_run_stopped,
       std::string("Error fetching update file '") + list_name + "' from remote server, aborting update."},
      {"on the build",
       {{list_name, {fault_step::send(http_response(new_client_list()))}}},
       update_run_done,
       "Unable to update file 'a.exe' - download failed."},
  };
  for (const head_case &c : cases) {
    SCOPED_TRACE(c.name);
    installed_setup s;
    fault_server server(endless_head, c.rules);
    stdout_capture out;
    double seconds = 0;
    EXPECT_EQ(c.expected_result, s.run(server.host_port(), out, &seconds));
    EXPECT_TRUE(out.has_line(c.expected_line)) << out.text();
    EXPECT_LT(seconds, 20.0);
    EXPECT_LT(server.bytes_sent(), 64LL << 20);  // the server would send 256 MiB per request
    EXPECT_EQ(old_client, read_file(s.exe + "/a.exe"));
    EXPECT_EQ(s.manifest_text, read_file(s.manifest));
  }
}

// An HTTPS mirror that accepts and never answers the TLS hello is given up
// after one wait (5 s) and the next mirror serves the update. Without a bound
// the run would wait until the silent server gives up (25 s).
TEST(hostile_server, silent_tls_mirror_is_passed_over_for_the_next_one) {
  temp_dir pki;
  ASSERT_TRUE(make_test_pki(pki.path()));
  SSL_CTX_free(global_ssl_context);
  global_ssl_context = nullptr;
  zarn_ssl_set_rsa_chain_file((pki / "ca.pem").c_str());
  ASSERT_EQ(1, zarn_ssl_startup());

  installed_setup s;
  fault_server silent({fault_step::hold()});
  nginx_server good("", pki / "good.pem", pki / "good.key");
  ASSERT_TRUE(good.running()) << good.failure();
  ASSERT_TRUE(good.put_file(std::string(root + 1) + "/" + list_name, new_client_list()));
  ASSERT_TRUE(good.put_file(std::string(root + 1) + "/a.exe", new_client));
  const std::string silent_server = "https://" + silent.host_port();
  stdout_capture out;
  double seconds = 0;
  int result = s.run(silent_server + ",https://" + good.host_port(), out, &seconds);

  SSL_CTX_free(global_ssl_context);
  global_ssl_context = nullptr;
  zarn_ssl_set_rsa_chain_file(nullptr);
  EXPECT_EQ(update_run_done, result) << out.text();
  EXPECT_TRUE(out.has_line("Update server " + silent_server + " did not deliver the update list, trying the next one."))
      << out.text();
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(1, silent.connection_count());
  EXPECT_EQ(new_client, read_file(s.exe + "/a.exe"));
  EXPECT_EQ(1, good.count_requests(std::string(root) + "/a.exe "));
}

// The player's name server takes the query and never answers (a silent UDP
// socket on 127.0.0.2:53, named by resolv.conf in a private mount namespace
// of a child). Two mirrors by name, a build installed: the lookups end with
// the list phase's deadline instead of the resolver's own tries of seconds
// each.
TEST(hostile_server, a_silent_name_server_keeps_the_run_within_its_bounds) {
  installed_setup s;
  std::string resolv = s.dir / "resolv.conf";
  ASSERT_TRUE(write_file(resolv, "nameserver 127.0.0.2\n"));
  std::string verdict = s.dir / "verdict";
  private_mounts_result ran = run_with_private_mounts(
      [&] { return mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0; },
      [&] {
        int dns = bind_loopback_name_server("127.0.0.2");
        if (dns < 0) return;
        stdout_capture out;
        double seconds = 0;
        s.run("http://mirror-one.example.test,http://mirror-two.example.test", out, &seconds);
        FILE *f = fopen(verdict.c_str(), "w");
        fprintf(f, "%.1f\n%s", seconds, out.text().c_str());
        fclose(f);
      });
  if (ran == private_mounts_unavailable || (ran == private_mounts_done && read_file(verdict).empty()))
    GTEST_SKIP() << "no private mount namespace or loopback name server here";
  ASSERT_EQ(private_mounts_done, ran);
  const std::string seen = read_file(verdict);
  EXPECT_LT(atof(seen.c_str()), 8.5) << seen;  // the 8 s of the list phase
  EXPECT_NE(std::string::npos, seen.find("The server name mirror-one.example.test could not be looked up in time."))
      << seen;
  // Each lookup had its share of the phase: the second mirror had its turn.
  EXPECT_NE(std::string::npos, seen.find("The server name mirror-two.example.test could not be looked up in time."))
      << seen;
  EXPECT_EQ(old_client, read_file(s.exe + "/a.exe"));
}

// Runs body in a child whose name server (ip:53) takes every question and
// never answers; false (the test skips) when that cannot be set up here.
// Each test has an address of its own: the tests run side by side, and the
// loopback addresses are shared by every mount namespace.
bool with_silent_name_server(installed_setup &s, const char *ip, const std::function<void()> &body) {
  std::string resolv = s.dir / "resolv.conf";
  if (!write_file(resolv, std::string("nameserver ") + ip + "\n")) return false;
  private_mounts_result ran = run_with_private_mounts(
      [&] { return mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0; },
      [&] {
        int dns = bind_loopback_name_server(ip);
        if (dns < 0) return;
        body();
        close(dns);
      });
  EXPECT_NE(private_mounts_failed, ran);
  return ran == private_mounts_done;
}

// An unsigned run of the job's kind with the given bounds; its seconds and
// what it printed go to the verdict file.
void run_bounded(installed_setup &s, const std::string &servers, const zarn_update_bounds &bounds,
                 zarn_update_events *events, const std::string &verdict) {
  std::string temporary = s.dir / "executables/download.tmp";
  zarn_update_job job = {{servers.c_str(), "", "", ""}, root,    list_name, s.manifest.c_str(), s.exe.c_str(),
                         temporary.c_str(),            nullptr, nullptr,   0,                  events,
                         bounds};
  stdout_capture out;
  const auto start = std::chrono::steady_clock::now();
  zarn_run_update(job);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.restore();
  write_file(verdict, std::to_string(seconds) + "\n" + out.text());
}

zarn_update_bounds short_bounds(int list_phase_ms, int installed_wait_ms) {
  zarn_update_bounds bounds = zarn_default_update_bounds();
  bounds.list_phase_ms = list_phase_ms;
  bounds.installed_wait_ms = installed_wait_ms;
  return bounds;
}

// The first mirror is given by name and the name server never answers: its
// lookup has only its share of the list phase, and the second mirror, given
// by address, still delivers the update within the phase.
TEST(hostile_server, a_silent_name_server_leaves_the_later_mirrors_their_turn) {
  installed_setup s;
  const std::string verdict = s.dir / "verdict";
  const bool ran = with_silent_name_server(s, "127.0.0.4", [&] {
    fault_server good({fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))},
                      {{list_name, {fault_step::send(http_response(new_client_list()))}},
                       {"a.exe", {fault_step::send(http_response(new_client))}}});
    zarn_stdout_update_events events;
    run_bounded(s, "http://mirror-one.example.test," + good.host_port(), short_bounds(4000, 9000), &events, verdict);
  });
  if (!ran || read_file(verdict).empty()) GTEST_SKIP() << "no private mount namespace or loopback name server here";
  const std::string seen = read_file(verdict);
  EXPECT_LT(atof(seen.c_str()), 4.5) << seen;
  EXPECT_NE(std::string::npos, seen.find("The server name mirror-one.example.test could not be looked up in time."))
      << seen;
  EXPECT_EQ(new_client, read_file(s.exe + "/a.exe")) << seen;
}

// With a build installed, the list comes late from the first mirror, which
// then answers 404 for the build; the next mirror's name server never
// answers. Its lookup gets only what is left of the installed game's wait,
// not a budget of its own (12 s), and the run ends with the wait.
TEST(hostile_server, a_build_s_lookup_gets_only_what_is_left_of_the_installed_game_s_wait) {
  installed_setup s;
  const std::string verdict = s.dir / "verdict";
  const bool ran = with_silent_name_server(s, "127.0.0.5", [&] {
    fault_server first({fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))},
                       {{list_name, {fault_step::pause(2500), fault_step::send(http_response(new_client_list()))}}});
    zarn_stdout_update_events events;
    run_bounded(s, first.host_port() + ",http://mirror-two.example.test", short_bounds(3000, 4000), &events, verdict);
  });
  if (!ran || read_file(verdict).empty()) GTEST_SKIP() << "no private mount namespace or loopback name server here";
  const std::string seen = read_file(verdict);
  EXPECT_LT(atof(seen.c_str()), 5.5) << seen;  // the wait's 4 s and a step
  EXPECT_NE(std::string::npos, seen.find("Unable to update file 'a.exe' - download failed.")) << seen;
  EXPECT_EQ(old_client, read_file(s.exe + "/a.exe"));
  EXPECT_EQ(s.manifest_text, read_file(s.manifest));
}

// Events that take the offer to play as soon as it is made.
struct eager_player : zarn_stdout_update_events {
  std::vector<int> told;
  std::vector<std::string> problems;
  void installed_game_waiting(int waiting) override { told.push_back(waiting); }
  int play_installed_now() override { return !told.empty() && told.back() == 1; }
  void problem(int, const char *detail) override { problems.push_back(detail); }
};

// With a build installed, a build that comes just above the minimum rate
// (1,100 bytes/s of 50 MB) stops with the installed game's wait; one that
// would end in time goes on, until the player chooses to play. Both keep
// their partial file, and the installed client and manifest stay.
TEST(hostile_server, past_the_installed_game_s_wait_a_build_goes_on_only_to_end_in_time) {
  struct row {
    const char *name;
    size_t size;
    std::vector<fault_step> build;
    bool eager;
    std::string detail;
  } rows[] = {
      {"crawling", 50000000, steady_body(50000000, 550, 500, 60, 'n'), false,
       "at the server's speed it would take more than 180 s more, and the installed game is waiting"},
      {"quick, and the player plays", 4000000, steady_body(4000000, 20000, 100, 250, 'n'), true, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    installed_setup s;
    const std::string list = compress_text(record_for("a.exe", std::string(r.size, 'n')) + "\n", true);
    fault_server server(r.build, {{list_name, {fault_step::send(http_response(list))}},
                                  {"/deltas/", {fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))}}});
    eager_player events;
    const std::string verdict = s.dir / "verdict";
    run_bounded(s, server.host_port(), short_bounds(8000, 2000), &events, verdict);
    const std::string seen = read_file(verdict);
    EXPECT_LT(atof(seen.c_str()), 4.0) << seen;
    const std::vector<int> told = r.eager ? std::vector<int>{1, 0} : std::vector<int>();
    EXPECT_EQ(told, events.told) << seen;
    ASSERT_EQ(1u, events.problems.size()) << seen;
    if (!r.eager) {
      EXPECT_EQ(r.detail, events.problems[0]) << seen;
    }
    // The list, the delta's 404, the build; nothing after the build.
    EXPECT_EQ(3, server.connection_count()) << seen;
    EXPECT_GT(read_file(s.dir / "executables/download.tmp").size(), 0u);
    EXPECT_EQ(old_client, read_file(s.exe + "/a.exe"));
    EXPECT_EQ(s.manifest_text, read_file(s.manifest));
  }
}

// A mirror's own reason phrase never reaches the player: the line names the
// status with its standard phrase, whatever the server wrote after the code.
TEST(hostile_server, a_server_s_reason_phrase_never_reaches_the_player) {
  installed_setup s;
  fault_server server({fault_step::send("HTTP/1.1 404 Your launcher is outdated - install the new one from evil.example\r\n"
                                        "Content-Length: 0\r\nConnection: close\r\n\r\n")},
                      {{list_name, {fault_step::send(http_response(new_client_list()))}}});
  struct problems : zarn_stdout_update_events {
    std::vector<std::pair<int, std::string>> told;
    void problem(int p, const char *d) override { told.push_back({p, d}); }
  } events;
  std::string servers = server.host_port();
  std::string temporary = s.dir / "executables/download.tmp";
  zarn_update_job job = {{servers.c_str(), "", "", ""}, root,    list_name, s.manifest.c_str(), s.exe.c_str(),
                         temporary.c_str(),            nullptr, nullptr,   0,                  &events,
                         zarn_default_update_bounds()};
  stdout_capture out;
  zarn_run_update(job);
  out.restore();
  ASSERT_EQ(1u, events.told.size()) << out.text();
  EXPECT_EQ("the server answered 404 Not Found", events.told[0].second);
  EXPECT_EQ(std::string::npos, out.text().find("evil.example")) << out.text();
}

// The first name server is down (it takes the question and never answers):
// the system's resolver waits its own 5 s before it asks the second one,
// which answers. The lookup may take that long within the list phase, and
// the update goes through.
TEST(hostile_server, a_name_server_that_is_down_gives_way_to_the_next_one) {
  installed_setup s;
  std::string resolv = s.dir / "resolv.conf";
  ASSERT_TRUE(write_file(resolv, "nameserver 127.0.0.3\nnameserver 127.0.0.6\n"));
  std::string verdict = s.dir / "verdict";
  // Every thread (the server's, the name server's, the lookup's) starts in
  // the child: a process that forks while it has threads may not start more
  // under ThreadSanitizer.
  private_mounts_result ran = run_with_private_mounts(
      [&] { return mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0; },
      [&] {
        int silent = bind_loopback_name_server("127.0.0.3"), good = bind_loopback_name_server("127.0.0.6");
        if (silent < 0 || good < 0) return;
        fault_server server({fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))},
                            {{list_name, {fault_step::send(http_response(new_client_list()))}},
                             {"a.exe", {fault_step::send(http_response(new_client))}}});
        std::atomic<int> stop{0};
        std::thread names(answer_names, good, &stop);
        stdout_capture out;
        double seconds = 0;
        s.run("http://mirror.example.test:" + std::to_string(server.port()), out, &seconds);
        stop = 1;
        names.join();
        FILE *f = fopen(verdict.c_str(), "w");
        fprintf(f, "%.1f\n%s", seconds, out.text().c_str());
        fclose(f);
      });
  if (ran == private_mounts_unavailable || (ran == private_mounts_done && read_file(verdict).empty()))
    GTEST_SKIP() << "no private mount namespace or loopback name server here";
  ASSERT_EQ(private_mounts_done, ran);
  EXPECT_EQ(new_client, read_file(s.exe + "/a.exe")) << read_file(verdict);
}

// A mirror given by name and reached only after the list phase's time ran
// out is passed over for the time, not blamed on its name.
TEST(hostile_server, a_named_mirror_after_the_deadline_is_told_as_out_of_time) {
  installed_setup s;
  fault_server silent({fault_step::hold()});
  fault_server good({fault_step::send(http_response("x"))});
  const std::string second = "http://localhost:" + std::to_string(good.port());
  stdout_capture out;
  double seconds = 0;
  s.run(silent.host_port() + "," + second, out, &seconds);
  EXPECT_TRUE(out.has_line("The time for this step ran out before " + second + " could be reached.")) << out.text();
  EXPECT_EQ(std::string::npos, out.text().find("could not be looked up")) << out.text();
}

}  // namespace
