#include "updater/update_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "net/http_downloader.h"
#include "net/server_connection.h"
#include "tests/support/nginx_server.h"
#include "tests/support/private_mounts.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/tinyproxy_server.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/update_test_support.h"
#include "updater/fetch_plan.h"
#include "updater/file_manifest.h"
#include "updater/update_mirrors.h"
#include "util/buffer.h"

namespace {

const char *const root = "/downloads/tamsel_v3";
const char *const list_name = "manifest_macos_executables.txt.gz";

int beta_enabled_value = 0;

struct handover_log {
  std::vector<double> percents;
  int foreign_window_calls = 0;
  std::vector<std::pair<int, std::string>> problems;
};

// The launcher's side of a run in these tests: status lines to standard
// output, progress into the log of the window the run was given (if any),
// the beta setting from beta_enabled_value.
class test_events : public zarn_stdout_update_events {
 public:
  test_events(void *window, handover_log *log) : window(window), log(log) {}
  void progress(double percent) override {
    if (!window) return;
    if (window != log) ++log->foreign_window_calls;
    log->percents.push_back(percent);
  }
  int beta_test_enabled() override { return beta_enabled_value; }
  void problem(int problem, const char *detail) override { log->problems.push_back({problem, detail}); }

 private:
  void *window;
  handover_log *log;
};

// One launcher-like setting: nginx serving the list and the files, and an
// "executables" folder with its manifest and temporary file.
struct run_setup {
  nginx_server nginx;
  temp_dir dir;
  std::string exe = dir / "executables";
  std::string manifest = dir / "executables/update_manifest.lst";
  std::string temporary = dir / "executables/download.tmp";
  std::string bootname = dir / "bootname.txt";
  handover_log log;
  zarn_update_bounds bounds = zarn_default_update_bounds();

  explicit run_setup(const std::string &nginx_config = std::string()) : nginx(nginx_config) {
    beta_enabled_value = 0;
    global_verbose_level = 0;
    mkdir(exe.c_str(), 0700);
  }
  ~run_setup() { global_verbose_level = 0; }
  bool serve(const std::string &name, const std::string &content) {
    return nginx.put_file(std::string(root + 1) + "/" + name, content);
  }
  bool serve_list(const std::string &text, bool gzip = true) { return serve(list_name, compress_text(text, gzip)); }
  int run(void *window, stdout_capture &out, const char *server_setting = nullptr) {
    test_events events(window, &log);
    std::string server = server_setting ? server_setting : nginx.host_port();
    zarn_update_job job = {{server.c_str(), "", "", ""}, root,
                           list_name,                    manifest.c_str(),
                           exe.c_str(),                  temporary.c_str(),
                           bootname.c_str(),             nullptr,
                           global_verbose_level,         &events,
                           bounds};
    int result = zarn_run_update(job);
    out.restore();
    return result;
  }
  int file_requests() { return nginx.count_requests("GET /downloads/tamsel_v3/") - list_requests(); }
  int list_requests() { return nginx.count_requests(list_name); }
};

TEST(update_run, gzip_and_zlib_lists_update_the_first_file_and_save_the_manifest) {
  for (bool gzip : {true, false}) {
    SCOPED_TRACE(gzip ? "gzip" : "zlib");
    run_setup s;
    ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
    const std::string client = "client build 42";
    ASSERT_TRUE(s.serve("client_42.exe", client));
    ASSERT_TRUE(s.serve_list("# executables\n\n" + record_for("client_42.exe", client) + "\n# end\n", gzip));
    stdout_capture out;
    ASSERT_EQ(1, s.run(&s.log, out));
    EXPECT_TRUE(out.has_line("Unable to load local manifest file '" + s.manifest + "', creating new."));
    EXPECT_TRUE(out.has_line("One file to update."));
    EXPECT_EQ(client, read_file(s.exe + "/client_42.exe"));
    char saved_line[256];
    // The manifest line is the hash, the size right-aligned to 10 columns and the name. For the 15
    // bytes of this client, eight blanks come before the 15.
    snprintf(saved_line, sizeof saved_line, "%s %10d %s\n", hex_digest("SHA256", client).c_str(),
             static_cast<int>(client.size()), "client_42.exe");
    EXPECT_NE(std::string::npos, read_file(s.manifest).find(saved_line)) << read_file(s.manifest);
    // The hand-over saw the running totals, ending at 100%.
    ASSERT_FALSE(s.log.percents.empty());
    EXPECT_EQ(0, s.log.foreign_window_calls);
    EXPECT_DOUBLE_EQ(100.0, s.log.percents.back());
    for (size_t i = 1; i < s.log.percents.size(); ++i) EXPECT_GE(s.log.percents[i], s.log.percents[i - 1]);
  }
}

struct selection_case {
  const char *name;
  int beta;
  // Together these two lists name every file on the server, so each is checked for either exactly
  // one request or none.
  std::vector<std::string> downloaded;
  std::vector<std::string> left_alone;
  const char *summary_line;
};

// Records: the first ordinary file is current; b.exe is on disk with a wrong
// size; c.exe is on disk with the listed size but another hash in the
// manifest; d.exe is missing; then two beta files, neither on disk.
TEST(update_run, selection_rule) {
  const std::string a = "aaaa", b = "bbbbbbbb", c = "cccc", d = "dddd", beta1 = "beta one", beta2 = "beta two";
  const std::vector<selection_case> cases = {
      {"beta off", 0, {"b.exe"}, {"a.exe", "c.exe", "d.exe", "x_beta.exe", "y_beta.exe"}, "One file to update."},
      {"beta on", 1, {"b.exe", "x_beta.exe"}, {"a.exe", "c.exe", "d.exe", "y_beta.exe"}, "2 files to update."},
  };
  for (const selection_case &sc : cases) {
    SCOPED_TRACE(sc.name);
    run_setup s;
    ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
    for (auto &file : std::vector<std::pair<std::string, std::string>>{
             {"a.exe", a}, {"b.exe", b}, {"c.exe", c}, {"d.exe", d}, {"x_beta.exe", beta1}, {"y_beta.exe", beta2}})
      ASSERT_TRUE(s.serve(file.first, file.second));
    ASSERT_TRUE(s.serve_list(record_for("a.exe", a) + "\n" + record_for("b.exe", b) + "\n" + record_for("c.exe", c) +
                             "\n" + record_for("d.exe", d) + "\n" + record_for("x_beta.exe", beta1) + "\n" +
                             record_for("y_beta.exe", beta2) + "\n"));
    ASSERT_TRUE(write_file(s.exe + "/a.exe", a));
    ASSERT_TRUE(write_file(s.exe + "/b.exe", "short"));
    // Has the same four bytes of length as the listed c.exe but different content. It is left
    // alone because a differing hash selects just the first file of its kind, whereas a wrong size
    // forces an update for any file.
    ASSERT_TRUE(write_file(s.exe + "/c.exe", "CCCC"));
    ASSERT_TRUE(write_file(s.manifest, record_for("a.exe", a) + "\n" + record_for("c.exe", "CCCC") + "\n"));
    // Both globals are set after run_setup, whose constructor puts them back to 0.
    beta_enabled_value = sc.beta;
    global_verbose_level = 1;
    stdout_capture out;
    ASSERT_EQ(1, s.run(nullptr, out));
    EXPECT_TRUE(out.has_line(sc.summary_line)) << out.text();
    EXPECT_TRUE(out.has_line("File 'b.exe' had different expected size, forcing update."));
    EXPECT_TRUE(out.has_line("File 'a.exe' up to date."));
    for (const std::string &name : sc.downloaded) {
      // The slash and the blank pin down the whole file name in the request line, so a longer name
      // or another suffix does not count.
      EXPECT_EQ(1, s.nginx.count_requests("/" + name + " ")) << name;
    }
    for (const std::string &name : sc.left_alone) {
      EXPECT_EQ(0, s.nginx.count_requests("/" + name + " ")) << name;
    }
    EXPECT_EQ(b, read_file(s.exe + "/b.exe"));
    EXPECT_EQ("CCCC", read_file(s.exe + "/c.exe"));
    EXPECT_FALSE(file_exists(s.exe + "/d.exe"));
    // For the beta-off case the file is missing and read_file yields an empty string, so one
    // comparison serves both rows.
    EXPECT_EQ(sc.beta ? beta1 : "", read_file(s.exe + "/x_beta.exe"));
    // No window: no hand-over even though files arrived.
    EXPECT_TRUE(s.log.percents.empty());
  }
}

TEST(update_run, first_ordinary_file_is_chosen_only_when_its_version_is_missing) {
  run_setup s;
  ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
  const std::string one = "one", two = "two";
  ASSERT_TRUE(s.serve("one.exe", one));
  ASSERT_TRUE(s.serve("two.exe", two));
  ASSERT_TRUE(s.serve_list(record_for("one.exe", one) + "\n" + record_for("two.exe", two) + "\n"));
  stdout_capture out;
  ASSERT_EQ(1, s.run(&s.log, out));
  EXPECT_TRUE(out.has_line("One file to update."));
  EXPECT_EQ(one, read_file(s.exe + "/one.exe"));
  EXPECT_FALSE(file_exists(s.exe + "/two.exe"));

  // Second launch: everything is current, so only the list is requested.
  stdout_capture again;
  // The request counts below cover both launches: two for the list, and still one for files, which
  // was made by the first launch.
  ASSERT_EQ(1, s.run(&s.log, again));
  EXPECT_TRUE(again.has_line("Everything appears to be up to date already."));
  EXPECT_EQ(2, s.list_requests());
  EXPECT_EQ(1, s.file_requests());
}

TEST(update_run, missing_file_on_server_keeps_the_old_one) {
  run_setup s;
  ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
  ASSERT_TRUE(s.serve_list(record_for("gone.exe", "new build") + "\n"));
  // Old and new content are both 9 bytes, so the size does not force this update. The file is
  // chosen because it is the first one and no manifest records its version.
  ASSERT_TRUE(write_file(s.exe + "/gone.exe", "old build"));
  stdout_capture out;
  // A file that cannot be downloaded does not fail the run: the result is still 1. With nothing
  // updated, no manifest is written either, so the next launch will try again.
  ASSERT_EQ(1, s.run(&s.log, out));
  EXPECT_TRUE(out.has_line("Unable to update file 'gone.exe' - download failed."));
  EXPECT_EQ("old build", read_file(s.exe + "/gone.exe"));
  EXPECT_FALSE(file_exists(s.manifest));
}

TEST(update_run, each_way_of_not_updating_is_told_once_as_a_problem) {
  struct {
    const char *name;
    const char *server;  // null: the test's nginx
    bool serve_list;
    bool serve_file;
    int result;
    int problem;  // 0: none
    const char *detail;
  } cases[] = {
      {"no server set", "", false, false, 0, zarn_problem_no_server, ""},
      {"a server setting that is not valid", "127.0.0.1:notaport", false, false, 0, zarn_problem_cannot_update,
       "the update server setting is not valid"},
      {"no list on the server", nullptr, false, false, 0, zarn_problem_unreachable, ""},
      {"the build is not on the server", nullptr, true, false, 1, zarn_problem_download_failed,
       "the server answered 404 Not Found"},
      {"all goes well", nullptr, true, true, 1, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    run_setup s;
    ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
    if (c.serve_list) {
      ASSERT_TRUE(s.serve_list(record_for("a.exe", "new build") + "\n"));
    }
    if (c.serve_file) {
      ASSERT_TRUE(s.serve("a.exe", "new build"));
    }
    stdout_capture out;
    EXPECT_EQ(c.result, s.run(nullptr, out, c.server));
    if (!c.problem) {
      EXPECT_TRUE(s.log.problems.empty());
      continue;
    }
    ASSERT_EQ(1u, s.log.problems.size()) << out.text();
    EXPECT_EQ(c.problem, s.log.problems[0].first);
    EXPECT_EQ(c.detail, s.log.problems[0].second);
  }
}

// A loopback port that accepts connections (the kernel's backlog) and never
// answers: a server that hangs.
struct silent_listener {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  silent_listener() {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 && listen(fd, 8) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  ~silent_listener() { close(fd); }
};

// When no server delivered the list, the player reads why: the proxy (by its
// host and port, never its credentials) that is down, wants a password or
// refuses the tunnel, the server's status with its standard phrase, or the
// time running out. The status lines on standard output stay as they were.
TEST(update_run, a_list_not_delivered_is_told_by_its_cause) {
  tinyproxy_server password_proxy("player", "secret");
  tinyproxy_server tunnel_proxy("", "", "443");
  ASSERT_TRUE(password_proxy.running()) << password_proxy.failure();
  ASSERT_TRUE(tunnel_proxy.running()) << tunnel_proxy.failure();
  silent_listener silent;
  ASSERT_GT(silent.port, 0);
  const int closed_port = pick_free_loopback_port();
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  struct row {
    const char *name;
    std::string nginx_config, variable, proxy, server;  // server "https": https:// to the test's nginx
    int problem;
    std::string detail;
  } rows[] = {
      {"proxy down", "", "http_proxy", "http://player:secret@" + closed, "", zarn_problem_proxy_unreachable, closed},
      {"proxy wants a password", "", "http_proxy", password_proxy.url(), "", zarn_problem_proxy_password,
       "127.0.0.1:" + std::to_string(password_proxy.port())},
      {"proxy refuses the tunnel", "", "https_proxy", tunnel_proxy.url(), "https", zarn_problem_proxy_refused,
       "127.0.0.1:" + std::to_string(tunnel_proxy.port())},
      {"forbidden", "location /downloads/ { return 403; }", "", "", "", zarn_problem_server_answer, "403 Forbidden"},
      {"server in trouble", "location /downloads/ { return 503; }", "", "", "", zarn_problem_server_answer,
       "503 Service Unavailable"},
      {"no answer", "", "", "", "127.0.0.1:" + std::to_string(silent.port), zarn_problem_no_answer_in_time, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    scoped_environment environment;
    if (!r.variable.empty()) environment.set(r.variable.c_str(), r.proxy);
    run_setup s(r.nginx_config);
    ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
    ASSERT_TRUE(s.serve_list(record_for("a.exe", "new build") + "\n"));
    s.bounds.list_phase_ms = 1500;
    std::string server = r.server == "https" ? "https://127.0.0.1:" + std::to_string(s.nginx.port()) : r.server;
    stdout_capture out;
    EXPECT_EQ(0, s.run(nullptr, out, server.empty() ? nullptr : server.c_str()));
    EXPECT_TRUE(out.has_line(std::string("Error fetching update file '") + list_name +
                             "' from remote server, aborting update."))
        << out.text();
    ASSERT_EQ(1u, s.log.problems.size()) << out.text();
    EXPECT_EQ(r.problem, s.log.problems[0].first) << s.log.problems[0].second;
    EXPECT_EQ(r.detail, s.log.problems[0].second);
    EXPECT_EQ(std::string::npos, s.log.problems[0].second.find("secret"));
  }
}

// -v tells which proxy a run used, or none, and why.
TEST(update_run, verbose_tells_which_proxy_the_run_used_and_why) {
  tinyproxy_server proxy;
  ASSERT_TRUE(proxy.running()) << proxy.failure();
  struct row {
    const char *name;
    std::string variable, value;
    std::string said;  // after "Proxy for http://<nginx>: "
  } rows[] = {
      {"http_proxy", "http_proxy", "http://player:secret@127.0.0.1:" + std::to_string(proxy.port()),
       "the proxy http://127.0.0.1:" + std::to_string(proxy.port()) + " (from http_proxy)."},
      {"no_proxy", "no_proxy", "127.0.0.1", "no proxy (no_proxy names the server)."},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    scoped_environment environment;
    environment.set(r.variable.c_str(), r.value);
    if (r.variable == "no_proxy") environment.set("http_proxy", proxy.url());
    run_setup s;
    ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
    ASSERT_TRUE(s.serve_list(record_for("a.exe", "new build") + "\n"));
    ASSERT_TRUE(s.serve("a.exe", "new build"));
    global_verbose_level = 1;
    stdout_capture out;
    EXPECT_EQ(1, s.run(nullptr, out));
    EXPECT_TRUE(out.has_line("Proxy for http://" + s.nginx.host_port() + ": " + r.said)) << out.text();
    EXPECT_EQ(std::string::npos, out.text().find("secret"));
  }
}

TEST(update_run, a_run_that_chose_keeps_two_builds_of_each_kind_and_the_crash_detect_one) {
  run_setup s;
  ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
  std::string manifest;
  for (const char *name : {"app_1", "app_2", "app_3", "app_4", "app_1_beta", "app_2_beta", "app_3_beta"}) {
    ASSERT_TRUE(write_file(s.exe + "/" + name, name));
    manifest += record_for(name, name) + "\n";
  }
  ASSERT_TRUE(write_file(s.manifest, manifest));
  ASSERT_TRUE(write_file(s.bootname, "app_1\n"));
  ASSERT_TRUE(s.serve("app_5", "app_5"));
  ASSERT_TRUE(s.serve_list(record_for("app_5", "app_5") + "\n"));
  stdout_capture out;
  ASSERT_EQ(1, s.run(nullptr, out));
  EXPECT_TRUE(out.has_line("Removed old build 'app_3'.")) << out.text();
  for (const char *kept : {"app_5", "app_4", "app_1", "app_3_beta", "app_2_beta"}) {
    EXPECT_TRUE(file_exists(s.exe + "/" + kept)) << kept;
    EXPECT_NE(std::string::npos, read_file(s.manifest).find(std::string(" ") + kept + "\n")) << kept;
  }
  for (const char *gone : {"app_2", "app_3", "app_1_beta"}) {
    EXPECT_FALSE(file_exists(s.exe + "/" + gone)) << gone;
    EXPECT_EQ(std::string::npos, read_file(s.manifest).find(std::string(" ") + gone + "\n")) << gone;
  }
  // A run that stopped before choosing removes nothing.
  run_setup stopped;
  ASSERT_TRUE(write_file(stopped.exe + "/app_1", "app_1"));
  ASSERT_TRUE(write_file(stopped.exe + "/app_2", "app_2"));
  ASSERT_TRUE(write_file(stopped.exe + "/app_3", "app_3"));
  ASSERT_TRUE(write_file(stopped.manifest, record_for("app_1", "app_1") + "\n" + record_for("app_2", "app_2") + "\n" +
                                               record_for("app_3", "app_3") + "\n"));
  stdout_capture again;
  EXPECT_EQ(0, stopped.run(nullptr, again));  // no list on its server
  EXPECT_TRUE(file_exists(stopped.exe + "/app_1"));
}

// A build that does not fit on the disk: the run tells a full disk, not
// just a failed download. The disk is a 64 KiB tmpfs in a private mount
// namespace of a child process (the tests run as root).
TEST(update_run, a_full_disk_is_told_as_such) {
  run_setup s;
  ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
  const std::string build(256 * 1024, 'x');
  ASSERT_TRUE(s.serve("big.exe", build));
  ASSERT_TRUE(s.serve_list(record_for("big.exe", build) + "\n"));
  const std::string verdict = s.dir / "verdict";
  private_mounts_result ran = run_with_private_mounts([&] { return mount_small_tmpfs(s.exe, "64k"); }, [&] {
    stdout_capture out;
    s.run(nullptr, out);
    FILE *f = fopen(verdict.c_str(), "w");
    for (const auto &p : s.log.problems) fprintf(f, "%d %s\n", p.first, p.second.c_str());
    fclose(f);
  });
  if (ran == private_mounts_unavailable) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(private_mounts_done, ran);
  EXPECT_EQ(std::to_string(zarn_problem_disk_full) + " the disk is full\n", read_file(verdict));
}

TEST(update_run, unusable_lists_stop_the_run_before_any_file) {
  const std::string good = record_for("a.exe", "new");
  std::string corrupt = compress_text(good + "\n", true);
  // Leaves the gzip header and the 8-byte trailer as they are and garbles the data between them.
  // Writing i + 8 on the left avoids an unsigned subtraction that would wrap for a very short
  // body.
  for (size_t i = 12; i + 8 < corrupt.size(); ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x33);
  struct list_case {
    const char *name;
    std::string body;  // empty: not served at all
  };
  const std::vector<list_case> cases = {
      {"missing", ""},
      {"syntax error discards every record", compress_text(good + "\nnot a record line\n", true)},
      {"corrupt gzip stream", corrupt},
  };
  for (const list_case &c : cases) {
    SCOPED_TRACE(c.name);
    run_setup s;
    ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
    ASSERT_TRUE(s.serve("a.exe", "new"));
    if (!c.body.empty()) {
      ASSERT_TRUE(s.serve(list_name, c.body));
    }
    ASSERT_TRUE(write_file(s.exe + "/a.exe", "old"));
    stdout_capture out;
    EXPECT_EQ(0, s.run(&s.log, out));
    EXPECT_TRUE(out.has_line(std::string("Error fetching update file '") + list_name +
                             "' from remote server, aborting update."))
        << out.text();
    EXPECT_EQ("old", read_file(s.exe + "/a.exe"));
    EXPECT_EQ(0, s.file_requests());
    EXPECT_FALSE(file_exists(s.manifest));
  }
}

// A server name that does not resolve fails the fetch: the run must not fall
// back to the all-zero address, which is this machine.
TEST(update_run, unresolvable_server_fails_the_fetch_without_connecting) {
  // Offers a perfectly good list on the port that the updater is told to use, so a fallback to
  // this machine would end in a successful fetch and be noticed.
  fault_server listener({fault_step::send(http_response(compress_text(record_for("a.exe", "x") + "\n", true)))});
  temp_dir dir;
  // The top-level name "invalid" is reserved and does not resolve.
  const std::string server = "nonexistent.invalid:" + std::to_string(listener.port());
  stdout_capture out;
  int result = run_executable_updater(nullptr, server.c_str(), root, list_name, (dir / "m.lst").c_str(),
                                      dir.path().c_str(), (dir / "download.tmp").c_str());
  out.restore();
  EXPECT_EQ(0, result);
  EXPECT_TRUE(out.has_line(std::string("Error fetching update file '") + list_name +
                           "' from remote server, aborting update."))
      << out.text();
  // Gives the listener a moment to notice a connection before its count is read; otherwise a late
  // one could be missed.
  usleep(200 * 1000);
  EXPECT_EQ(0, listener.connection_count());
  EXPECT_FALSE(file_exists(dir / "m.lst"));
}

// An unsafe name is never chosen, yet it still is the first file of its kind:
// no later ordinary or beta record is chosen in its place. A file on disk with
// the wrong size is still forced.
TEST(update_run, unsafe_and_carriage_return_names_are_never_chosen) {
  run_setup s;
  ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
  // With beta files enabled, both kinds have a first file to choose, so each unsafe name has a
  // slot to block.
  beta_enabled_value = 1;
  for (const char *name : {"real.exe", "real_beta.exe", "forced.exe"}) ASSERT_TRUE(s.serve(name, name));
  ASSERT_TRUE(write_file(s.exe + "/forced.exe", "short"));
  // A CRLF list keeps the carriage return in each name: a control character.
  ASSERT_TRUE(s.serve_list(record_for("../escape.exe", "bad") + "\n" + record_for("crlf_beta.exe", "crlf") + "\r\n" +
                           record_for("real.exe", "real.exe") + "\n" + record_for("real_beta.exe", "real_beta.exe") +
                           "\n" + record_for("forced.exe", "forced.exe") + "\n"));
  stdout_capture out;
  ASSERT_EQ(1, s.run(&s.log, out));
  // One line for each unsafe name: the path that climbs out of the folder and the beta name ending
  // in a carriage return.
  EXPECT_EQ(2, out.count_lines("Error in run_executable_updater(), unsafe file name skipped."));
  EXPECT_TRUE(out.has_line("One file to update.")) << out.text();
  // The file on disk has 5 bytes and the listed one 10, so it is updated by the size rule, which
  // does not depend on being the first.
  EXPECT_EQ("forced.exe", read_file(s.exe + "/forced.exe"));
  EXPECT_FALSE(file_exists(s.exe + "/real.exe"));
  EXPECT_FALSE(file_exists(s.exe + "/real_beta.exe"));
  EXPECT_EQ(1, s.file_requests());
  // This is where "../escape.exe" would end up when joined to the executables folder.
  EXPECT_FALSE(file_exists(s.dir / "escape.exe"));
}

// A list naming one of the launcher's own files in executables/ is refused
// like any unsafe name: the lock, the manifest and the download stay as they
// were, the server is never asked for the file, and the manifest still loads.
TEST(update_run, the_launchers_own_file_names_are_never_installed) {
  // 1,205 bytes in folders of 200: each folder fits the file system, the
  // whole does not fit the manifest.
  std::string long_name;
  for (int i = 0; i < 6; ++i) long_name += std::string(200, 'l') + "/";
  long_name += "x.exe";
  const std::vector<std::string> names = {"lock.tmp",     "update_manifest.lst", "download.tmp",       "LOCK.TMP",
                                          "./lock.tmp",   "/update_manifest.lst", "download.tmp.resume",
                                          "deltas/x.zst", long_name};
  for (const std::string &name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    run_setup s;
    ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
    const std::string hostile = "a build named like the launcher's own file";
    ASSERT_TRUE(s.serve(name.substr(name[0] == '/' ? 1 : 0), hostile));
    ASSERT_TRUE(s.serve_list(record_for(name, hostile) + "\n"));
    const std::string manifest_text = "# manifest\n" + record_for("client_1.exe", "installed") + "\n";
    ASSERT_TRUE(write_file(s.exe + "/client_1.exe", "installed"));
    ASSERT_TRUE(write_file(s.manifest, manifest_text));
    ASSERT_TRUE(write_file(s.exe + "/lock.tmp", "lock of a running launcher"));
    ASSERT_TRUE(write_file(s.temporary, "partial download"));
    stdout_capture out;
    ASSERT_EQ(1, s.run(&s.log, out));
    EXPECT_EQ(1, out.count_lines("Error in run_executable_updater(), unsafe file name skipped.")) << out.text();
    EXPECT_TRUE(out.has_line("Everything appears to be up to date already.")) << out.text();
    EXPECT_EQ(0, s.file_requests());
    EXPECT_EQ("lock of a running launcher", read_file(s.exe + "/lock.tmp"));
    EXPECT_EQ(manifest_text, read_file(s.manifest));
    EXPECT_EQ("partial download", read_file(s.temporary));
    kvu_file_manifest manifest;
    EXPECT_EQ(1, manifest.load_file(s.manifest.c_str()));
  }
}

TEST(update_run, progress_lines_quiet_and_verbose) {
  for (int verbose : {0, 1}) {
    SCOPED_TRACE(verbose);
    run_setup s;
    ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
    std::string big(300000, 'q');
    ASSERT_TRUE(s.serve("big.exe", big));
    ASSERT_TRUE(s.serve_list(record_for("big.exe", big) + "\n"));
    // Set after the setup was created, as its constructor resets the level to 0.
    global_verbose_level = verbose;
    time_t started = time(nullptr);
    stdout_capture out;
    ASSERT_EQ(1, s.run(&s.log, out));
    // Taken from whole clock seconds, like an output limited to one line per second: a run within
    // one second allows 1 line, a run that crosses one boundary allows 2.
    int seconds = static_cast<int>(time(nullptr) - started);
    int percent_lines = 0;
    for (const std::string &line : out.lines()) percent_lines += line.find("% complete.") != std::string::npos;
    std::string text = out.text();
    if (verbose) {
      // In verbose mode the percentage lines give way to the detailed messages checked next.
      EXPECT_EQ(0, percent_lines);
      EXPECT_NE(std::string::npos, text.find("Retrieved 1 records from remote server."));
      EXPECT_NE(std::string::npos, text.find("Found first file 'big.exe'."));
    } else {
      EXPECT_LE(percent_lines, seconds + 1);
    }
    EXPECT_EQ(big, read_file(s.exe + "/big.exe"));
  }
}

// A long list arrives in many blocks; its progress dots stay within one line.
TEST(update_run, list_progress_dots_are_bounded) {
  run_setup s;
  ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
  // Comment lines of pseudo-random text compress poorly: about 200 blocks.
  std::string list;
  // A fixed seed gives the same list on each run. The unsigned multiplication may wrap, which is
  // well defined, and the result picks one of 90 characters from '!' to 'z', so no stray newline
  // can split a comment line.
  unsigned state = 12345;
  for (int line = 0; line < 20000; ++line) {
    list += "# ";
    for (int i = 0; i < 80; ++i) {
      state = state * 1103515245u + 12345u;
      list += static_cast<char>('!' + (state >> 16) % 90);
    }
    list += "\n";
  }
  ASSERT_TRUE(s.serve_list(list));
  stdout_capture out;
  // A list with comments alone is about 1.66 MB of text without a record, and the run still
  // succeeds with nothing to update.
  ASSERT_EQ(1, s.run(&s.log, out));
  // The debug log (no file named here) may share standard output: the
  // dots are the line that starts with one.
  std::vector<std::string> dot_lines;
  for (const std::string &line : out.lines())
    if (!line.empty() && line[0] == '.') dot_lines.push_back(line);
  ASSERT_EQ(1u, dot_lines.size());
  EXPECT_EQ(std::string::npos, dot_lines[0].find_first_not_of('.')) << dot_lines[0];
  // At least two dots prove that progress was shown for several blocks; the upper bound of 65
  // keeps about 200 blocks from printing one each.
  EXPECT_GE(dot_lines[0].size(), 2u);
  EXPECT_LE(dot_lines[0].size(), 65u);
}

TEST(update_run, bad_local_paths_stop_the_run) {
  run_setup s;
  ASSERT_TRUE(s.nginx.running()) << s.nginx.failure();
  ASSERT_TRUE(s.serve_list(record_for("a.exe", "a") + "\n"));
  ASSERT_TRUE(write_file(s.dir / "plain", "not a directory"));
  // A path below a regular file can be neither created nor opened, whatever rights the user
  // running the test has.
  std::string bad = s.dir / "plain/sub";
  stdout_capture out;
  // Called directly because run() would pass the good paths. Each of the three calls has one bad
  // argument, so each expected line below can be traced to its own call.
  EXPECT_EQ(0, run_executable_updater(&s.log, s.nginx.host_port().c_str(), root, list_name, s.manifest.c_str(),
                                      bad.c_str(), s.temporary.c_str()));
  EXPECT_EQ(0, run_executable_updater(&s.log, s.nginx.host_port().c_str(), root, list_name, s.manifest.c_str(),
                                      s.exe.c_str(), (bad + "/download.tmp").c_str()));
  EXPECT_EQ(0, run_executable_updater(&s.log, "127.0.0.1:notaport", root, list_name, s.manifest.c_str(),
                                      s.exe.c_str(), s.temporary.c_str()));
  out.restore();
  EXPECT_TRUE(out.has_line("Unable to set download target directory, to '" + bad + "', aborting update."));
  EXPECT_TRUE(out.has_line("Unable to access temporary download file '" + bad +
                           "/download.tmp', aborting update."));
  EXPECT_TRUE(out.has_line("Bad update server setting '127.0.0.1:notaport', aborting update."));
  EXPECT_EQ(0, s.file_requests());
}

TEST(update_run, server_setting_splits_host_and_port) {
  // On failure the outputs are still written: the host becomes empty and the port 80. The port
  // starts at -1 in the loop so that an untouched value would be noticed.
  struct split_case {
    const char *server;
    int ok;
    const char *host;
    int port;
  };
  const split_case cases[] = {
      {"updates.example", 1, "updates.example", 80}, {"updates.example:8080", 1, "updates.example", 8080},
      {"127.0.0.1:1", 1, "127.0.0.1", 1},            {"host:65535", 1, "host", 65535},
      {"host:0", 0, "", 80},                         {"host:65536", 0, "", 80},
      {"host:", 0, "", 80},                          {":80", 0, "", 80},
      {"host:8x", 0, "", 80},                        {"", 0, "", 80},
  };
  for (const split_case &c : cases) {
    Buffer host;
    int port = -1;
    EXPECT_EQ(c.ok, update_server_split(c.server, &host, &port)) << c.server;
    EXPECT_STREQ(c.host, host.text()) << c.server;
    EXPECT_EQ(c.port, port) << c.server;
  }
  Buffer host;
  int port = 0;
  // A null setting is refused like an empty one instead of being read.
  EXPECT_EQ(0, update_server_split(nullptr, &host, &port));
}

}  // namespace
