// End-to-end runs of ostrand-launcher on the networks players have: hostile
// update servers (silent, trickling, blackholed, endless) against an
// installed build, connection reuse, an IPv6-only server, HTTPS through a
// real proxy (tinyproxy) and a proxy that is down. The areas are signed with
// ostrand-publish; nginx, tinyproxy, the fault servers and the blackholed
// listeners run on loopback. Runs that do not depend on each other start
// side by side, each with a HOME of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/launcher/launcher_e2e_support.h"
#include "tests/support/blackhole_listener.h"
#include "tests/support/loopback_name_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/tinyproxy_server.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/update_test_support.h"

namespace {

// The bound a player with a build installed may wait, whatever the network does.
const double play_bound_seconds = 15.0;

// Launcher runs never see the proxy settings of the machine the tests run on.
const environment_list no_proxies = {{"http_proxy", ""},  {"HTTP_PROXY", ""}, {"https_proxy", ""},
                                     {"HTTPS_PROXY", ""}, {"all_proxy", ""},  {"ALL_PROXY", ""},
                                     {"no_proxy", ""},    {"NO_PROXY", ""}};

std::string config_path(const temp_dir &home, const std::string &name) { return home / (".local/share/Ostrand/" + name); }

// The state files a failed update must leave as they were.
const char *const state_files[] = {"executables/update_manifest.lst", "update_trust.lst", "launcher.cfg"};

// One launcher started in the background and followed until it and the
// client it boots have ended.
struct background_run {
  std::string home;
  std::string servers;
  std::vector<std::string> arguments;
  environment_list environment;
  // When set, the launcher runs in a mount namespace of its own with this
  // file over /etc/resolv.conf (unshare; root).
  std::string resolv_conf;

  pid_t pid = -1;
  int starts = 0;
  double started = 0;
  double client_started = -1;  // seconds from the (last) start to the client's record; -1: none
  child_outcome outcome;
  std::string output, record;

  std::string record_path() const { return home + "/record.txt"; }
  void start() {
    unlink(record_path().c_str());
    environment_list all = {{"HOME", home}, {"XDG_DATA_HOME", ""}, {"OSTRAND_UPDATE_SERVER", servers},
                            {"OSTRAND_CLIENT_RECORD", record_path()}};
    all.insert(all.end(), no_proxies.begin(), no_proxies.end());
    all.insert(all.end(), environment.begin(), environment.end());
    started = now_seconds();
    ++starts;
    if (resolv_conf.empty()) {
      pid = start_program(launcher_program, arguments, all, home + "/output.txt");
      return;
    }
    std::string command = "mount --bind '" + resolv_conf + "' /etc/resolv.conf && exec '" + launcher_program + "'";
    for (const std::string &argument : arguments) command += " '" + argument + "'";
    pid = start_program("/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c", command}, all,
                        home + "/output.txt");
  }
};

// Starts every run at once and waits up to 60 s for all of them, noting when
// each one's client started. A launcher that a busy Xvfb refused at once
// (status 255 before anything else) is started again, at most twice.
void run_side_by_side(std::vector<background_run *> runs) {
  for (background_run *run : runs) run->start();
  const double limit = now_seconds() + 60;
  size_t ended = 0;
  while (ended < runs.size() && now_seconds() < limit) {
    ended = 0;
    for (background_run *run : runs) {
      if (run->pid <= 0) {
        ++ended;
        continue;
      }
      if (run->client_started < 0 && exists(run->record_path())) run->client_started = now_seconds() - run->started;
      int status = 0;
      if (waitpid(run->pid, &status, WNOHANG) != run->pid) continue;
      run->pid = -1;
      run->outcome.finished = true;
      run->outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      run->outcome.signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      run->output = read_file(run->home + "/output.txt");
      run->record = read_file(run->record_path());
      if (run->client_started < 0 && !run->record.empty()) run->client_started = now_seconds() - run->started;
      if (run->outcome.exit_status == 255 && run->starts < 3 &&
          run->output.find("Unable to initialize GTK+") != std::string::npos) {
        run->outcome = child_outcome();
        run->start();
      }
    }
    usleep(20 * 1000);
  }
  for (background_run *run : runs) {
    if (run->pid <= 0) continue;
    kill(run->pid, SIGKILL);
    waitpid(run->pid, nullptr, 0);
    run->pid = -1;
    run->output = read_file(run->home + "/output.txt");
  }
}

std::string head_with_length(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Number of lines of text that contain the fragment.
int count_lines(const std::string &text, const std::string &fragment) {
  int count = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.substr(at, end - at).find(fragment) != std::string::npos) ++count;
    at = end + 1;
  }
  return count;
}

// The served area: builds of the sample client signed with a key of the
// publisher's, without deltas, so that a build comes whole (and resumes).
class launcher_network_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, getenv("DISPLAY")) << "the launcher tests need an X display (run them under xvfb-run)";
    ASSERT_TRUE(exists(launcher_program)) << launcher_program;
    ASSERT_TRUE(server.running()) << server.failure();
    ASSERT_EQ(0, publish_tool(staging, "keygen --key k.pem --pub k.pub --no-passphrase"));
    keys = {{"OSTRAND_UPDATE_PUBLIC_KEYS", public_key_line(staging / "k.pub")}};
  }

  // Adds the builds on top of the area's list, signed.
  void publish_signed(const nginx_server &to, const std::vector<published> &files) {
    ASSERT_EQ(0, system(("mkdir -p '" + to.document_root() + "/" + area + "'").c_str()));
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
      ASSERT_TRUE(write_file(staging / file->name, file->content));
      std::string arguments = "add '" + to.document_root() + "/" + area + "' " + file->name + " --deltas 0 --key k.pem";
      if (file->name.find("beta") != std::string::npos) arguments += " --beta";
      ASSERT_EQ(0, publish_tool(staging, arguments)) << arguments;
    }
  }

  std::string served(const std::string &name) const { return read_file(server.document_root() + "/" + area + name); }

  background_run launcher_for(const temp_dir &home, const std::string &servers,
                              const std::vector<std::string> &arguments = {}) const {
    background_run run;
    run.home = home.path();
    run.servers = servers;
    run.arguments = arguments;
    run.environment = keys;
    return run;
  }

  nginx_server server;
  temp_dir staging;
  environment_list keys;
  const published installed = {"tamsel_1.099", client_build("1.099")};
  const published newer = {"tamsel_1.100", client_build("1.100", 64 * 1024)};
};

// ---- hostile servers ----

// Where on the way to an update the server turns hostile.
enum hostile_position { on_signature, on_list, on_build };
const char *const position_names[] = {"signature", "list", "build"};

enum hostile_kind { silent, trickling, endless, blackholed };
const char *const kind_names[] = {"silent", "trickling", "endless", "blackholed"};

// The first bytes of a build the hostile servers send before they turn.
const size_t build_prefix = 4096;

// The head and the first `start` bytes of the body, then its next bytes one
// every 2 s for 16 s: far below 1 KiB/s, never idle for long.
std::vector<fault_step> trickle(const std::string &body, size_t start) {
  std::vector<fault_step> steps = {fault_step::send(head_with_length(body.size()) + body.substr(0, start))};
  for (size_t i = start; i < start + 8; ++i) {
    steps.push_back(fault_step::pause(2000));
    steps.push_back(fault_step::send(body.substr(i, 1)));
  }
  return steps;
}

// The steps of a hostile answer to a request for `body`. Towards a build
// every kind first sends its head and its first bytes, so that there is a
// partial file to keep.
std::vector<fault_step> hostile_answer(hostile_kind kind, hostile_position position, const std::string &body) {
  const size_t start = position == on_build ? build_prefix : 1;
  switch (kind) {
    case silent:
      if (position != on_build) return {fault_step::hold()};
      return {fault_step::send(head_with_length(body.size()) + body.substr(0, start)), fault_step::hold()};
    case trickling:
      return trickle(body, start);
    case endless:
      // No length, and filler without end (after a build's first bytes).
      return {fault_step::send("HTTP/1.1 200 OK\r\n\r\n" + (position == on_build ? body.substr(0, start) : "")),
              fault_step::endless()};
    case blackholed:
      break;
  }
  // A blackholed build: the list's server cuts the transfer, and the next
  // server, blackholed, never takes the connection.
  return {fault_step::send(head_with_length(body.size()) + body.substr(0, start)), fault_step::close()};
}

// One case: the servers, the launcher, the state files as they were and the
// status lines it must print.
struct hostile_setup {
  hostile_kind kind;
  hostile_position position;
  temp_dir home;
  std::unique_ptr<fault_server> faulty;
  std::unique_ptr<blackhole_listener> hole;
  std::vector<std::string> before;
  std::vector<std::string> expected_lines;
  background_run run;
  std::string name() const { return std::string(kind_names[kind]) + " on the " + position_names[position]; }
  std::string hole_text() const { return "http://127.0.0.1:" + std::to_string(hole->port()); }
};

void copy_home(const temp_dir &from, const temp_dir &to) {
  ASSERT_EQ(0, system(("cp -a '" + from.path() + "/.local' '" + to.path() + "/'").c_str()));
}

TEST_F(launcher_network_e2e, hostile_servers_never_keep_the_installed_build_from_booting) {
  // The installed state: one good run against nginx (serial 1), copied into
  // each case's HOME; then the area gets a newer build (serial 2).
  ASSERT_NO_FATAL_FAILURE(publish_signed(server, {installed}));
  temp_dir template_home;
  background_run install = launcher_for(template_home, server.host_port());
  run_side_by_side({&install});
  ASSERT_EQ(booted_with(installed.name), install.record) << install.output;
  const std::string trust_before = read_file(config_path(template_home, "update_trust.lst"));
  ASSERT_EQ(" 1\n", trust_before.substr(trust_before.size() - 3));
  ASSERT_NO_FATAL_FAILURE(publish_signed(server, {newer}));
  const std::string signature = served(list_file_name + ".minisig"), list = served(list_file_name);
  ASSERT_TRUE(newer.content == served(newer.name));

  const std::string out_of_time = "Download stopped: the time for this step ran out.";
  const std::string too_slow = "Download stopped: the server sent less than 1 KiB/s, and the installed game is waiting.";
  const std::string no_list = "Error fetching update file '" + list_file_name + "' from remote server, aborting update.";
  const std::string no_build = "Unable to update file '" + newer.name + "' - download failed.";
  const std::string too_large = "Update list signature check failed: signature file too large, aborting update.";
  // The line that says which bound ended the wait ("" for the blackholed
  // server's own line), then the run's last word.
  const struct {
    hostile_kind kind;
    hostile_position position;
    std::string bound_line, end_line;
  } cases[] = {
      {silent, on_signature, out_of_time, no_list},   {silent, on_list, out_of_time, no_list},
      {silent, on_build, too_slow, no_build},         {trickling, on_signature, out_of_time, no_list},
      {trickling, on_list, out_of_time, no_list},     {trickling, on_build, too_slow, no_build},
      {endless, on_signature, too_large, too_large},  {endless, on_list, no_list, no_list},
      {endless, on_build, no_build, no_build},        {blackholed, on_list, "", no_list},
      {blackholed, on_build, "", no_build},
  };
  std::vector<std::unique_ptr<hostile_setup>> setups;
  for (const auto &c : cases) {
    auto s = std::make_unique<hostile_setup>();
    s->kind = c.kind;
    s->position = c.position;
    ASSERT_NO_FATAL_FAILURE(copy_home(template_home, s->home));
    for (const char *file : state_files) s->before.push_back(read_file(config_path(s->home, file)));
    std::string servers;
    if (c.kind == blackholed) {
      s->hole = std::make_unique<blackhole_listener>();
      ASSERT_TRUE(s->hole->ready());
      servers = s->hole_text();
    }
    if (c.kind != blackholed || c.position == on_build) {
      const std::string &body = c.position == on_signature ? signature : c.position == on_list ? list : newer.content;
      const std::vector<fault_step> hostile = hostile_answer(c.kind, c.position, body);
      const std::vector<fault_step> good_signature = {fault_step::send(http_response(signature))};
      const std::vector<fault_step> good_list = {fault_step::send(http_response(list))};
      fault_server::rule_list rules = {
          {".minisig", c.position == on_signature ? hostile : good_signature},
          {list_file_name, c.position == on_list ? hostile : good_list},
          {"/deltas/", {fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))}},
      };
      s->faulty = std::make_unique<fault_server>(hostile, rules);
      servers = s->faulty->host_port() + (servers.empty() ? "" : "," + servers);
    }
    s->expected_lines = {c.bound_line.empty()
                             ? "The server " + s->hole_text() + " could not be reached (no answer in time)."
                             : c.bound_line,
                         c.end_line};
    s->run = launcher_for(s->home, servers);
    setups.push_back(std::move(s));
  }
  // Every mirror hostile at once, each in its own way: the blackholed one
  // takes its connect budget, the endless one its size limit, the trickling
  // one the rest of the list phase, and the silent one is not reached.
  blackhole_listener all_hole;
  ASSERT_TRUE(all_hole.ready());
  fault_server all_endless({fault_step::send("HTTP/1.1 200 OK\r\n\r\n"), fault_step::endless()});
  fault_server all_trickling(trickle(signature, 1));
  fault_server all_silent({fault_step::hold()});
  const std::vector<std::string> mirrors = {"http://127.0.0.1:" + std::to_string(all_hole.port()),
                                            "http://" + all_endless.host_port(),
                                            "http://" + all_trickling.host_port(),
                                            "http://" + all_silent.host_port()};
  temp_dir all_home;
  ASSERT_NO_FATAL_FAILURE(copy_home(template_home, all_home));
  background_run all = launcher_for(all_home, mirrors[0] + "," + mirrors[1] + "," + mirrors[2] + "," + mirrors[3]);

  std::vector<background_run *> runs = {&all};
  for (auto &s : setups) runs.push_back(&s->run);
  run_side_by_side(runs);

  EXPECT_EQ(booted_with(installed.name), all.record) << all.output;
  EXPECT_GE(all.client_started, 0) << all.output;
  EXPECT_LT(all.client_started, play_bound_seconds) << all.output;
  for (const std::string &line :
       {"The server " + mirrors[0] + " could not be reached (no answer in time).",
        "Update server " + mirrors[0] + " did not deliver the update list, trying the next one.",
        "Update server " + mirrors[1] + " failed the list signature check: signature file too large, trying the next one.",
        out_of_time, "Update server " + mirrors[2] + " did not deliver the update list, trying the next one.",
        "The time for this step ran out before " + mirrors[3] + " could be reached.", no_list})
    EXPECT_TRUE(has_line(all.output, line)) << line << "\n" << all.output;
  EXPECT_EQ(0, all_silent.connection_count());
  for (size_t i = 0; i < std::size(state_files); ++i)
    EXPECT_EQ(read_file(config_path(template_home, state_files[i])), read_file(config_path(all_home, state_files[i])));

  std::vector<background_run> resumes;
  resumes.reserve(setups.size());
  std::vector<long> partial_sizes;
  for (auto &s : setups) {
    SCOPED_TRACE(s->name());
    const background_run &r = s->run;
    EXPECT_EQ(0, r.outcome.exit_status) << r.output;
    EXPECT_EQ(booted_with(installed.name), r.record) << r.output;
    EXPECT_GE(r.client_started, 0) << r.output;
    EXPECT_LT(r.client_started, play_bound_seconds) << r.output;
    for (const std::string &line : s->expected_lines) EXPECT_TRUE(has_line(r.output, line)) << line << "\n" << r.output;
    // Only the build cases accepted the newer list, and so its serial.
    for (size_t i = 0; i < std::size(state_files); ++i) {
      std::string expected = s->before[i];
      if (std::string(state_files[i]) == "update_trust.lst" && s->position == on_build)
        expected = expected.substr(0, expected.size() - 2) + "2\n";
      EXPECT_EQ(expected, read_file(config_path(s->home, state_files[i]))) << state_files[i];
    }
    EXPECT_TRUE(installed.content == read_file(config_path(s->home, "executables/" + installed.name)));
    if (s->position != on_build) continue;
    // The bytes that came are kept, for the next start to go on from; the
    // endless server's filler too, as nothing tells it from the build yet.
    const std::string partial = read_file(config_path(s->home, "executables/download.tmp"));
    EXPECT_LE(build_prefix, partial.size());
    EXPECT_GT(newer.content.size(), partial.size());
    EXPECT_TRUE(newer.content.substr(0, build_prefix) == partial.substr(0, build_prefix));
    if (s->kind != endless) {
      EXPECT_TRUE(newer.content.substr(0, partial.size()) == partial);
    }
    partial_sizes.push_back(static_cast<long>(partial.size()));
    resumes.push_back(launcher_for(s->home, server.host_port(), {"-v"}));
  }

  // The next start, against a good server, asks for the rest; a resumed
  // file that fails its check (the filler) comes again whole.
  std::vector<background_run *> resume_runs;
  for (background_run &r : resumes) resume_runs.push_back(&r);
  run_side_by_side(resume_runs);
  for (size_t i = 0; i < resumes.size(); ++i) {
    const background_run &r = resumes[i];
    EXPECT_EQ(booted_with(newer.name), r.record) << r.output;
    EXPECT_TRUE(has_line(r.output, "Resuming download at byte " + std::to_string(partial_sizes[i]) + "."))
        << r.output;
    EXPECT_TRUE(newer.content == read_file(r.home + "/.local/share/Ostrand/executables/" + newer.name));
  }
  const std::string log = server.access_log();
  const std::string request = "\"GET /" + area + newer.name + " HTTP/1.1\" ";
  EXPECT_EQ(static_cast<int>(resumes.size()), count_lines(log, request + "206 ")) << log;
  EXPECT_EQ(1, count_lines(log, request + "200 ")) << log;
}

// The silent name server, closed on destruction (fd -1 when 127.0.0.7:53 is
// taken; the hostile run tests have addresses of their own).
struct silent_name_server {
  int fd = bind_loopback_name_server("127.0.0.7");
  ~silent_name_server() {
    if (fd >= 0) close(fd);
  }
};

// The time-to-play faults a player met, with a build installed: the list
// comes late from the first mirror, which answers 404 for the build, and the
// next mirror's name server never answers; a 50 MB build comes at 1,100
// bytes/s, just above the minimum rate; the first mirror is given by name
// and its name server never answers, the good one by address comes second.
// Each boots the installed build within the bound, the slow build keeping
// its partial file.
TEST_F(launcher_network_e2e, late_lists_crawling_builds_and_silent_name_servers_keep_to_the_play_bound) {
  ASSERT_NO_FATAL_FAILURE(publish_signed(server, {installed}));
  temp_dir template_home;
  background_run install = launcher_for(template_home, server.host_port());
  run_side_by_side({&install});
  ASSERT_EQ(booted_with(installed.name), install.record) << install.output;
  // The area offering a 50 MB build, published apart from the good one.
  nginx_server large_area;
  ASSERT_TRUE(large_area.running()) << large_area.failure();
  const published large = {"tamsel_1.100", client_build("1.100", 50000000)};
  ASSERT_NO_FATAL_FAILURE(publish_signed(large_area, {large, installed}));
  auto large_file = [&](const std::string &name) { return read_file(large_area.document_root() + "/" + area + name); };
  const std::vector<fault_step> not_found = {fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))};
  std::vector<fault_step> crawl = {fault_step::send(head_with_length(large.content.size()))};
  for (size_t i = 0; i < 40; ++i) {
    crawl.push_back(fault_step::send(large.content.substr(i * 550, 550)));
    crawl.push_back(fault_step::pause(500));
  }
  fault_server late(not_found,
                    {{".minisig", {fault_step::send(http_response(large_file(list_file_name + ".minisig")))}},
                     {list_file_name, {fault_step::pause(7000), fault_step::send(http_response(large_file(list_file_name)))}}});
  fault_server crawling(crawl, {{".minisig", {fault_step::send(http_response(large_file(list_file_name + ".minisig")))}},
                                {list_file_name, {fault_step::send(http_response(large_file(list_file_name)))}},
                                {"/deltas/", not_found}});
  silent_name_server names;
  temp_dir late_home, crawl_home, named_home;
  for (const temp_dir *home : {&late_home, &crawl_home, &named_home}) ASSERT_NO_FATAL_FAILURE(copy_home(template_home, *home));
  const std::string resolv = staging / "resolv.conf";
  ASSERT_TRUE(write_file(resolv, "nameserver 127.0.0.7\n"));
  background_run late_run = launcher_for(late_home, late.host_port() + ",http://mirror-two.example.test");
  background_run crawl_run = launcher_for(crawl_home, crawling.host_port());
  background_run named_run = launcher_for(named_home, "http://mirror-one.example.test," + server.host_port());
  std::vector<background_run *> runs = {&crawl_run};
  if (names.fd >= 0 && geteuid() == 0) {
    late_run.resolv_conf = named_run.resolv_conf = resolv;
    runs.push_back(&late_run);
    runs.push_back(&named_run);
  }
  run_side_by_side(runs);
  for (const background_run *r : runs) {
    SCOPED_TRACE(r->servers);
    EXPECT_EQ(booted_with(installed.name), r->record) << r->output;
    EXPECT_GE(r->client_started, 0) << r->output;
    EXPECT_LT(r->client_started, play_bound_seconds) << r->output;
  }
  EXPECT_TRUE(has_line(crawl_run.output,
                       "Download stopped: at the server's speed it would take more than 180 s more, and the installed "
                       "game is waiting."))
      << crawl_run.output;
  EXPECT_LT(0u, read_file(config_path(crawl_home, "executables/download.tmp")).size());
  if (runs.size() == 1) GTEST_SKIP() << "no silent name server here (127.0.0.7:53 taken, or not root for unshare)";
  EXPECT_TRUE(has_line(late_run.output, "Unable to update file '" + large.name + "' - download failed.")) << late_run.output;
  EXPECT_TRUE(has_line(named_run.output, "The server name mirror-one.example.test could not be looked up in time."))
      << named_run.output;
  EXPECT_TRUE(has_line(named_run.output, "Everything appears to be up to date already.")) << named_run.output;
}

// ---- one connection per server ----

// A fresh beta install takes the signature, the list, the beta build and the
// ordinary build. From nginx with keep-alive they share one connection;
// servers that close after every response (nginx saying so, or a server
// that just closes) cost one connection per request and still install.
TEST_F(launcher_network_e2e, one_connection_carries_the_signature_the_list_and_two_builds) {
  const published beta = {"tamsel_1.100_beta", client_build("1.100 beta")};
  ASSERT_NO_FATAL_FAILURE(publish_signed(server, {beta, installed}));
  nginx_server closing("keepalive_timeout 0;");
  ASSERT_TRUE(closing.running()) << closing.failure();
  ASSERT_NO_FATAL_FAILURE(publish_signed(closing, {beta, installed}));
  // Responses that never say the connection will close.
  auto answer = [&](const std::string &name) {
    const std::string body = served(name);
    return std::vector<fault_step>{fault_step::send(head_with_length(body.size()) + body)};
  };
  fault_server silently_closing({fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))},
                                {{".minisig", answer(list_file_name + ".minisig")},
                                 {list_file_name, answer(list_file_name)},
                                 {beta.name + " ", answer(beta.name)},
                                 {installed.name + " ", answer(installed.name)}});
  temp_dir kept_home, closing_home, silent_home;
  background_run kept = launcher_for(kept_home, server.host_port(), {"-b"});
  background_run told = launcher_for(closing_home, closing.host_port(), {"-b"});
  background_run cut = launcher_for(silent_home, silently_closing.host_port(), {"-b"});
  run_side_by_side({&kept, &told, &cut});
  for (const background_run *r : {&kept, &told, &cut}) {
    SCOPED_TRACE(r->servers);
    EXPECT_EQ(booted_with(beta.name), r->record) << r->output;
    EXPECT_TRUE(has_line(r->output, "2 files to update.")) << r->output;
    EXPECT_TRUE(beta.content == read_file(r->home + "/.local/share/Ostrand/executables/" + beta.name));
    EXPECT_TRUE(installed.content == read_file(r->home + "/.local/share/Ostrand/executables/" + installed.name));
  }
  for (const nginx_server *n : {&server, &closing}) {
    EXPECT_EQ(1, n->count_requests(".minisig "));
    // The list once, under the digest its signature names (and not under
    // its plain name as well).
    EXPECT_EQ(2, n->count_requests(list_file_name)) << n->access_log();
    EXPECT_EQ(0, n->count_requests(list_file_name + " "));
    EXPECT_EQ(1, n->count_requests(beta.name + " "));
    EXPECT_EQ(1, n->count_requests(installed.name + " "));
  }
  EXPECT_EQ(1, server.connection_count());
  EXPECT_EQ(4, closing.connection_count());
  EXPECT_EQ(4, silently_closing.connection_count());
}

// ---- the network forms ----

// An IPv6-only server given by its literal, and an HTTPS server through
// tinyproxy (CONNECT, the certificate checked end to end): both install and
// boot; without the authority's file the same route through the proxy is
// refused on the certificate. Then the proxy setting names a proxy that is
// down, with credentials: one status line names it without them, they
// appear nowhere, and the installed build boots.
TEST_F(launcher_network_e2e, ipv6_literal_https_through_a_proxy_and_a_proxy_that_is_down) {
  temp_dir pki;
  ASSERT_TRUE(make_test_pki(pki.path()));
  nginx_server ipv6_only("", "", "", nginx_server::listen_ipv6);
  nginx_server tls("", pki / "good.pem", pki / "good.key");
  tinyproxy_server proxy;
  ASSERT_TRUE(ipv6_only.running()) << ipv6_only.failure();
  ASSERT_TRUE(tls.running()) << tls.failure();
  ASSERT_TRUE(proxy.running()) << proxy.failure();
  ASSERT_NO_FATAL_FAILURE(publish_signed(ipv6_only, {installed}));
  ASSERT_NO_FATAL_FAILURE(publish_signed(tls, {installed}));
  const std::string ipv6_url = "http://[::1]:" + std::to_string(ipv6_only.port());
  const std::string tls_url = "https://127.0.0.1:" + std::to_string(tls.port());

  temp_dir ipv6_home, proxied_home, unchecked_home;
  background_run by_ipv6 = launcher_for(ipv6_home, ipv6_url);
  background_run proxied = launcher_for(proxied_home, tls_url);
  proxied.environment.push_back({"https_proxy", proxy.url()});
  background_run unchecked = proxied;
  unchecked.home = unchecked_home.path();
  proxied.environment.push_back({"OSTRAND_UPDATE_CA_FILE", pki / "ca.pem"});
  run_side_by_side({&by_ipv6, &proxied});
  // Refused on the certificate with the build installed by the proxied run,
  // which then boots (with nothing installed the window would stay).
  ASSERT_NO_FATAL_FAILURE(copy_home(proxied_home, unchecked_home));
  run_side_by_side({&unchecked});

  EXPECT_EQ(booted_with(installed.name), by_ipv6.record) << by_ipv6.output;
  EXPECT_EQ(1, ipv6_only.count_requests(installed.name + " "));
  EXPECT_EQ(booted_with(installed.name), proxied.record) << proxied.output;
  EXPECT_EQ(1, tls.count_requests(installed.name + " "));
  EXPECT_TRUE(has_line(unchecked.output, "Server " + tls_url +
                                             " failed the certificate check: unable to get local issuer certificate."))
      << unchecked.output;
  EXPECT_EQ(booted_with(installed.name), unchecked.record) << unchecked.output;
  EXPECT_EQ(1, tls.count_requests(installed.name + " "));  // nothing more fetched
  // Both HTTPS runs went through the proxy, which saw only the tunnels.
  const std::string proxy_log = proxy.log();
  EXPECT_EQ(2, count_lines(proxy_log, "CONNECT 127.0.0.1:" + std::to_string(tls.port()))) << proxy_log;
  EXPECT_EQ(0, count_lines(proxy_log, area)) << proxy_log;

  const std::string password = "pw-only-the-proxy-knows";
  const int down_port = pick_free_loopback_port();
  const std::string down = "http://127.0.0.1:" + std::to_string(down_port);
  background_run refused = launcher_for(proxied_home, tls_url, {"-v"});
  refused.environment = proxied.environment;
  refused.environment.push_back({"https_proxy", "http://alice:" + password + "@127.0.0.1:" + std::to_string(down_port)});
  long log_offset = file_size(launcher_log);
  run_side_by_side({&refused});
  std::string log = read_file(launcher_log);
  // A log that has shrunk was moved to ".old" at the start of the run.
  if (log_offset < 0 || static_cast<long>(log.size()) < log_offset) log_offset = 0;
  log = log.substr(log_offset);
  EXPECT_EQ(booted_with(installed.name), refused.record) << refused.output;
  EXPECT_GE(refused.client_started, 0);
  EXPECT_LT(refused.client_started, play_bound_seconds);
  EXPECT_EQ(1, count_lines(refused.output, "Proxy " + down + " ")) << refused.output;
  EXPECT_TRUE(has_line(refused.output, "Proxy " + down + " could not be reached (connection refused).")) << refused.output;
  for (const std::string &where : {refused.output, log, read_file(config_path(proxied_home, "launcher.log"))}) {
    EXPECT_EQ(std::string::npos, where.find(password)) << where;
    EXPECT_EQ(std::string::npos, where.find("alice")) << where;
  }
}

}  // namespace
