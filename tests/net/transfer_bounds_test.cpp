// Hostile servers at the downloader level: silent, trickling, blackholed and
// endless ones each end within their bound (the minimum rate, the connect
// budget, the phase deadline) with a reason and a status line, and a file
// transfer keeps its partial file for a later resume. A legitimately slow
// server (50 KB/s) still completes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_downloader.h"
#include "net/net_socket.h"
#include "net/server_connection.h"
#include "tests/support/blackhole_listener.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_tls.h"
#include "tests/updater/fault_server.h"

namespace {

long long file_size(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

zarn_server_endpoint loopback(int port) {
  std::string text = "http://127.0.0.1:" + std::to_string(port);
  zarn_server_endpoint server;
  EXPECT_EQ(1, zarn_parse_server_endpoint(text.c_str(), text.size(), &server));
  return server;
}

zarn_connection_settings quick_settings(int connect_budget_ms) {
  zarn_connection_settings settings = zarn_default_connection_settings();
  settings.connect_budget_ms = connect_budget_ms;
  settings.use_proxies = 0;
  return settings;
}

// A head promising 100000 bytes, then `count` single bytes `pause_ms` apart.
std::vector<fault_step> trickle(int count, int pause_ms) {
  std::vector<fault_step> steps = {fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")};
  for (int i = 0; i < count; ++i) {
    steps.push_back(fault_step::send("x"));
    steps.push_back(fault_step::pause(pause_ms));
  }
  return steps;
}

TEST(transfer_bounds, hostile_servers_end_within_their_bound_and_keep_the_partial_file) {
  fault_server silent({fault_step::hold()});
  fault_server trickling(trickle(20, 100));  // 10 bytes/s for 2 s
  // A body without end as far as the client can wait: 80 KB/s, well above
  // the minimum rate, for 2 s.
  std::vector<fault_step> drip = {fault_step::send("HTTP/1.1 200 OK\r\n\r\n")};
  for (int i = 0; i < 40; ++i) {
    drip.push_back(fault_step::send(std::string(4096, 'e')));
    drip.push_back(fault_step::pause(50));
  }
  fault_server endless(drip);
  blackhole_listener blackholed;
  ASSERT_TRUE(blackholed.ready());
  struct row {
    const char *name;
    int port;
    int deadline_in_ms;  // 0: none
    int failure;
    const char *line;
    int at_least_ms;
    int below_ms;
    bool partial_file;
    int rate_window_ms;
  } rows[] = {
      {"silent", silent.port(), 0, zarn_http_downloader::failed_too_slow,
       "Download stopped: the server sent less than 1000 bytes/s for 800 ms.", 750, 1500, false, 800},
      {"trickling", trickling.port(), 0, zarn_http_downloader::failed_too_slow,
       "Download stopped: the server sent less than 1000 bytes/s for 800 ms.", 750, 1500, true, 800},
      {"endless", endless.port(), 700, zarn_http_downloader::failed_deadline,
       "Download stopped: the time for this step ran out.", 650, 1500, true, 800},
      {"blackholed", blackholed.port(), 0, zarn_http_downloader::failed_connect,
       "The server http://127.0.0.1:", 350, 1000, false, 800},
      // The rate window's step (1875 ms for 30 s) must not outlast the deadline.
      {"silent, a 30 s window and a short deadline", silent.port(), 700, zarn_http_downloader::failed_deadline,
       "Download stopped: the time for this step ran out.", 650, 1500, false, 30000},
  };
  for (const row &r : rows) {
    temp_dir folder;
    const std::string file = folder / "download.tmp";
    zarn_server_connection connection(loopback(r.port), quick_settings(400));
    zarn_http_downloader downloader;
    downloader.keep_partial_file(1);
    downloader.bounds.minimum_rate = 1000;
    downloader.bounds.rate_window_ms = r.rate_window_ms;
    const long long start = zarn_monotonic_ms();
    if (r.deadline_in_ms) downloader.bounds.deadline_ms = start + r.deadline_in_ms;
    EXPECT_EQ(0, downloader.get(&connection, "/build.exe", file.c_str())) << r.name;
    const long long took = zarn_monotonic_ms() - start;
    EXPECT_GE(took, r.at_least_ms) << r.name;
    EXPECT_LT(took, r.below_ms) << r.name;
    EXPECT_EQ(r.failure, downloader.failure()) << r.name;
    EXPECT_EQ(0u, std::string(downloader.failure_text()).find(r.line)) << r.name << ": " << downloader.failure_text();
    if (r.partial_file)
      EXPECT_GT(file_size(file), 0) << r.name;
    else
      EXPECT_EQ(-1, file_size(file)) << r.name;
  }
}

// Past the slow deadline (an installed game is waiting): a transfer that
// came fast and then trickles stops within a few seconds, though its average
// since it began is still high; one that keeps the minimum rate goes on.
TEST(transfer_bounds, past_the_slow_deadline_a_burst_then_a_trickle_stops) {
  std::vector<fault_step> burst = {
      fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + std::string(200000, 'b'))};
  for (int i = 0; i < 40; ++i) {
    burst.push_back(fault_step::pause(250));
    burst.push_back(fault_step::send("b"));
  }
  fault_server server(burst);
  temp_dir folder;
  zarn_server_connection connection(loopback(server.port()), quick_settings(400));
  zarn_http_downloader downloader;
  downloader.keep_partial_file(1);
  const long long start = zarn_monotonic_ms();
  downloader.bounds.slow_deadline_ms = start + 1000;
  EXPECT_EQ(0, downloader.get(&connection, "/build.exe", (folder / "download.tmp").c_str()));
  const long long took = zarn_monotonic_ms() - start;
  EXPECT_EQ(zarn_http_downloader::failed_too_slow, downloader.failure()) << downloader.failure_text();
  EXPECT_STREQ("Download stopped: the server sent less than 1 KiB/s, and the installed game is waiting.",
               downloader.failure_text());
  // The deadline, then one span of 3 s and a step to notice it.
  EXPECT_GE(took, 3900);
  EXPECT_LT(took, 5500);
  EXPECT_GE(file_size(folder / "download.tmp"), 200000);  // kept for a resume
}

// With an installed game waiting, opening a connection for a build gets only
// what is left of the wait: the connect to a blackholed address, the TLS
// handshake with a silent server and a silent proxy's answer to CONNECT each
// end with the wait, not after the 3 s connect budget.
TEST(transfer_bounds, opening_a_connection_gets_only_what_is_left_of_the_installed_game_s_wait) {
  blackhole_listener blackholed;
  ASSERT_TRUE(blackholed.ready());
  fault_server silent({fault_step::hold()});
  fault_server silent_proxy({fault_step::hold()});
  struct row {
    const char *name;
    std::string server;
    bool through_proxy;
  } rows[] = {
      {"blackholed connect", "http://127.0.0.1:" + std::to_string(blackholed.port()), false},
      {"silent TLS handshake", "https://" + silent.host_port(), false},
      {"silent proxy answer", "https://update.example.test", true},
  };
  test_tls_context tls;
  ASSERT_TRUE(tls.start());
  for (const row &r : rows) {
    scoped_environment environment;
    if (r.through_proxy) environment.set("https_proxy", "http://" + silent_proxy.host_port());
    zarn_server_endpoint server;
    ASSERT_EQ(1, zarn_parse_server_endpoint(r.server.c_str(), r.server.size(), &server));
    zarn_connection_settings settings = zarn_default_connection_settings();
    settings.connect_budget_ms = 3000;
    settings.desktop_proxy_wait_ms = 0;
    zarn_server_connection connection(server, settings);
    temp_dir folder;
    zarn_http_downloader downloader;
    const long long start = zarn_monotonic_ms();
    downloader.bounds.slow_deadline_ms = start + 700;
    EXPECT_EQ(0, downloader.get(&connection, "/build.exe", (folder / "download.tmp").c_str())) << r.name;
    const long long took = zarn_monotonic_ms() - start;
    EXPECT_GE(took, 600) << r.name;
    EXPECT_LT(took, 1500) << r.name << ": " << downloader.failure_text();
    EXPECT_NE(zarn_http_downloader::failed_none, downloader.failure()) << r.name;
  }
  tls.stop();
}

struct overtime_watch {
  std::vector<int> told;
  bool stop_when_told = false;
  static int cancelled(void *self) {
    overtime_watch *w = static_cast<overtime_watch *>(self);
    return w->stop_when_told && !w->told.empty() && w->told.back() == 1;
  }
  static void overtime(void *self, int going_on) { static_cast<overtime_watch *>(self)->told.push_back(going_on); }
};

// Past the installed game's wait a transfer goes on only while its rate ends
// it within the overtime: one just above the minimum rate with far to go
// stops at once; one that will end in time goes on (and says so) until the
// owner cancels it. Both keep their partial file.
TEST(transfer_bounds, past_the_installed_game_s_wait_only_a_transfer_that_ends_in_time_goes_on) {
  fault_server crawling(steady_body(50000000, 550, 500, 40));  // 1,100 bytes/s: 12.6 h for 50 MB
  fault_server quick(steady_body(4000000, 20000, 100, 150));   // 200 KB/s: 20 s for 4 MB
  struct row {
    const char *name;
    int port;
    bool cancel;
    int failure;
    const char *line;
    std::vector<int> told;
  } rows[] = {
      {"crawling", crawling.port(), false, zarn_http_downloader::failed_too_slow,
       "Download stopped: at the server's speed it would take more than 60 s more, and the installed game is waiting.",
       {}},
      {"quick, then cancelled", quick.port(), true, zarn_http_downloader::failed_cancelled,
       "Download stopped: the installed game was started instead.", {1, 0}},
  };
  for (const row &r : rows) {
    temp_dir folder;
    const std::string file = folder / "download.tmp";
    zarn_server_connection connection(loopback(r.port), quick_settings(1000));
    zarn_http_downloader downloader;
    downloader.keep_partial_file(1);
    overtime_watch watch;
    watch.stop_when_told = r.cancel;
    const long long start = zarn_monotonic_ms();
    downloader.bounds.slow_deadline_ms = start + 1500;
    downloader.bounds.overtime_ms = 60000;
    downloader.bounds.cancelled = overtime_watch::cancelled;
    downloader.bounds.overtime = overtime_watch::overtime;
    downloader.bounds.hook_context = &watch;
    EXPECT_EQ(0, downloader.get(&connection, "/build.exe", file.c_str())) << r.name;
    const long long took = zarn_monotonic_ms() - start;
    EXPECT_GE(took, 1400) << r.name;
    EXPECT_LT(took, 3500) << r.name;
    EXPECT_EQ(r.failure, downloader.failure()) << r.name << ": " << downloader.failure_text();
    EXPECT_STREQ(r.line, downloader.failure_text()) << r.name;
    EXPECT_EQ(r.told, watch.told) << r.name;
    EXPECT_GT(file_size(file), 0) << r.name;
  }
}

TEST(transfer_bounds, the_old_path_is_bounded_by_the_same_values) {
  fault_server silent({fault_step::hold()});
  temp_dir folder;
  zarn_http_downloader downloader;
  downloader.bounds.rate_window_ms = 600;
  ASSERT_EQ(1, downloader.set_connection("127.0.0.1", silent.port(), 0));
  const long long start = zarn_monotonic_ms();
  EXPECT_EQ(0, downloader.download("127.0.0.1", "/x", (folder / "x").c_str()));
  EXPECT_LT(zarn_monotonic_ms() - start, 1500);
  EXPECT_EQ(zarn_http_downloader::failed_too_slow, downloader.failure());
  EXPECT_STREQ("Download stopped: the server sent less than 1 KiB/s for 600 ms.", downloader.failure_text());
}

TEST(transfer_bounds, a_slow_but_steady_server_completes) {
  // 50 KB/s, far above the minimum of 1 KiB/s, checked over 1 s windows.
  nginx_server server("location /slow/ { limit_rate 50k; }");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string content(120000, 'b');
  ASSERT_TRUE(server.put_file("slow/build.exe", content));
  temp_dir folder;
  scoped_environment environment;
  zarn_server_connection connection(loopback(server.port()), quick_settings(2000));
  zarn_http_downloader downloader;
  downloader.bounds.rate_window_ms = 1000;
  EXPECT_EQ(1, downloader.get(&connection, "/slow/build.exe", (folder / "build.exe").c_str())) << downloader.failure_text();
  EXPECT_EQ(zarn_http_downloader::failed_none, downloader.failure());
  EXPECT_STREQ("", downloader.failure_text());
  EXPECT_EQ(content, read_file(folder / "build.exe"));
}

}  // namespace
