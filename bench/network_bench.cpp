// The update over a distant network and the time to play on a hostile one,
// each figure beside its peer in one run:
// - through scripts/latency-relay.py (50 ms each way, so 100 ms per round
//   trip) to nginx over HTTPS, with a signed list: a run that finds the
//   installed build up to date (the signature-and-list phase: connect, TLS,
//   signature, list, check, choice), driven through zarn_run_update in this
//   process with the launcher's bounds, beside one curl invocation fetching
//   the same two URLs (curl reuses its connection); and a run that installs
//   one build (4 MiB; OSTRAND_BENCH_MIB overrides) into an empty folder
//   (download, digest check, the file and manifest synced to disk) beside
//   one curl fetching signature, list and build to files;
// - time to play: ostrand-launcher started with a build installed until the
//   client it boots has started (its record file appears), against a silent,
//   a trickling and a blackholed server, one that trickles the new build, and
//   the good server through the relay; and the cases of the faults a player
//   met: the list coming late and the build answering 404 with the next
//   mirror's name server silent, a 50 MB build at 1,100 bytes/s (just above
//   the minimum rate), and a first mirror given by name whose name server is
//   silent before the good one given by address. The silent name server is a
//   UDP socket on 127.0.0.2:53 that takes every question; the launcher runs
//   in a mount namespace of its own (unshare) where resolv.conf names it.
// Needs an X display (scripts/bench-network.sh starts Xvfb when none is set).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_lists.h"
#include "net/tls_settings.h"
#include "updater/update_layout.h"
#include "updater/update_run.h"

// The fixtures of the tests, built into this program as well.
#include "tests/launcher/launcher_e2e_support.h"
#include "tests/support/blackhole_listener.h"
#include "tests/support/loopback_name_server.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/nginx_server.cpp"
#include "tests/support/server_process.cpp"
#include "tests/support/test_pki.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/update_test_support.h"

namespace {

const std::string relay_script = OSTRAND_SOURCE_DIR "/scripts/latency-relay.py";
const std::string installed_name = "tamsel_1.099";
const std::string newer_name = "tamsel_1.100";

const size_t large_build_size = 50000000;

std::string signed_comment() { return "serial:1 expires:" + std::to_string(time(nullptr) + 86400); }

// The run's status lines, kept instead of printed.
struct kept_events : zarn_update_events {
  std::vector<std::string> lines;
  void status(const char *line) override { lines.push_back(line); }
  void status_text(const char *) override {}
  bool said(const std::string &line) const {
    for (const std::string &l : lines)
      if (l == line) return true;
    return false;
  }
};

// A player's configuration directory below home.
struct player_folder {
  std::string config, executables, manifest, temporary, trust;
  explicit player_folder(const std::string &home)
      : config(home + "/Library/Ostrand"),
        executables(config + "/executables"),
        manifest(executables + "/update_manifest.lst"),
        temporary(executables + "/download.tmp"),
        trust(config + "/update_trust.lst") {}
};

// nginx over HTTPS with the signed area, the relay in front of it, TLS set
// up with the test authority, and a player folder with the build installed
// by a first run; a second HOME with the same installation for the
// launcher's runs. One for the whole program.
struct bench_setup {
  temp_dir work;
  bool ready = false;
  std::unique_ptr<nginx_server> nginx;
  std::unique_ptr<minisign_key> key;
  int relay_pid = -1;
  int relay_port = 0;
  std::string build, newer, servers, keys;
  std::string newer_signature, newer_list;  // the list that adds the newer build, signed
  std::string large_signature, large_list;  // the list that adds a 50 MB build, signed
  std::string silent_resolv;                // a resolv.conf naming the silent name server
  int silent_name_server = -1;
  player_folder player{work / "home"};

  bench_setup() {
    if (!make_test_pki(work.path())) return;
    nginx = std::make_unique<nginx_server>("", work / "good.pem", work / "good.key");
    key = std::make_unique<minisign_key>(work.path(), "release");
    if (!nginx->running() || !key->ok()) return;
    build = client_build("1.099", static_cast<size_t>(bench_file_mib(4)) * 1024 * 1024);
    newer = client_build("1.100", 64 * 1024);
    const std::string list_path = nginx->document_root() + "/" + area + list_file_name;
    const std::string list_line = record_for(installed_name, build) + "\n";
    if (!nginx->put_file(area + installed_name, build) ||
        !nginx->put_file(area + list_file_name, compress_text(list_line, true)) ||
        !key->sign(list_path, signed_comment()))
      return;
    newer_list = compress_text(record_for(newer_name, newer) + "\n" + list_line, true);
    if (!write_file(work / "newer.gz", newer_list) ||
        !key->sign(work / "newer.gz", signed_comment(), false, work / "newer.gz.minisig"))
      return;
    newer_signature = read_file(work / "newer.gz.minisig");
    large_list = compress_text(record_for(newer_name, std::string(large_build_size, 'n')) + "\n" + list_line, true);
    if (!write_file(work / "large.gz", large_list) ||
        !key->sign(work / "large.gz", signed_comment(), false, work / "large.gz.minisig"))
      return;
    large_signature = read_file(work / "large.gz.minisig");
    keys = key->public_line();
    silent_resolv = work / "resolv.conf";
    if (!write_file(silent_resolv, "nameserver 127.0.0.2\n")) return;
    silent_name_server = bind_loopback_name_server("127.0.0.2");

    relay_port = pick_free_loopback_port();
    relay_pid = spawn_quietly({"/usr/bin/python3", relay_script, "--listen", "127.0.0.1:" + std::to_string(relay_port),
                               "--target", "127.0.0.1:" + std::to_string(nginx->port()), "--max-seconds", "3600"});
    if (relay_pid < 0 || !eventually([&] { return loopback_port_accepts(relay_port); }, 5000)) return;
    servers = "https://127.0.0.1:" + std::to_string(relay_port);
    if (zarn_ssl_startup_with_ca_file((work / "ca.pem").c_str()) != zarn_tls_started) return;
    if (system(("mkdir -p '" + player.executables + "'").c_str()) != 0) return;
    kept_events events;
    if (run(&events) != update_run_done || read_file(player.executables + "/" + installed_name) != build) return;
    ready = system(("cp -a '" + work.path() + "/home' '" + work.path() + "/play'").c_str()) == 0;
  }
  ~bench_setup() {
    if (silent_name_server >= 0) close(silent_name_server);
    if (relay_pid > 0) {
      kill(relay_pid, SIGTERM);
      reap_child_within(relay_pid, 5000);
    }
  }

  // One update run of the player folder, as the launcher's updater thread
  // makes it.
  int run(kept_events *events) {
    zarn_update_settings settings = {servers.c_str(), keys.c_str(), "", player.trust.c_str()};
    zarn_update_job job = {settings,
                           update_layout::root_path,
                           update_layout::list_name,
                           player.manifest.c_str(),
                           player.executables.c_str(),
                           player.temporary.c_str(),
                           nullptr,
                           "",
                           0,
                           events,
                           zarn_default_update_bounds()};
    return zarn_run_update(job);
  }

  // curl fetching the files of the area through the relay in one invocation.
  bool curl(const std::vector<std::string> &names) {
    std::vector<std::string> command = {"/usr/bin/curl", "-s", "-f", "--cacert", work / "ca.pem"};
    for (const std::string &name : names) {
      command.push_back("-o");
      command.push_back(work / ("curl-" + name));
      command.push_back(servers + "/" + area + name);
    }
    pid_t pid = start_program(command[0], std::vector<std::string>(command.begin() + 1, command.end()), {},
                              work / "curl.txt");
    child_outcome outcome = pid > 0 ? wait_for_child(pid, 60000) : child_outcome();
    return outcome.finished && outcome.exit_status == 0;
  }

  // Seconds from the launcher's start until the client it boots has
  // started, or -1 when none started within 60 s.
  // With silent_names, the launcher runs in a mount namespace of its own
  // whose resolv.conf names the silent name server.
  double time_to_play(const std::string &update_servers, bool silent_names = false) {
    const std::string record = work / "record.txt";
    unlink(record.c_str());
    environment_list environment = {{"HOME", work / "play"},
                                    {"OSTRAND_UPDATE_SERVER", update_servers},
                                    {"OSTRAND_UPDATE_PUBLIC_KEYS", keys},
                                    {"OSTRAND_UPDATE_CA_FILE", work / "ca.pem"},
                                    {"OSTRAND_CLIENT_RECORD", record}};
    for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                              "NO_PROXY"})
      environment.push_back({proxy, ""});
    const double start = now_seconds();
    pid_t pid = silent_names ? start_program("/usr/bin/unshare",
                                             {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                              "mount --bind '" + silent_resolv + "' /etc/resolv.conf && exec '" +
                                                  launcher_program + "'"},
                                             environment, work / "launcher.txt")
                             : start_program(launcher_program, {}, environment, work / "launcher.txt");
    double seconds = -1;
    if (pid > 0 && eventually([&] { return exists(record); }, 60000)) seconds = now_seconds() - start;
    if (pid > 0) wait_for_child(pid, 60000);
    return seconds;
  }
};

bench_setup &setup() {
  static bench_setup instance;
  return instance;
}

bool usable(benchmark::State &state) {
  if (setup().ready) return true;
  state.SkipWithError("nginx, the relay, the keys or the first install could not be set up");
  return false;
}

void BM_up_to_date_launcher(benchmark::State &state) {
  if (!usable(state)) return;
  for (auto _ : state) {
    kept_events events;
    if (setup().run(&events) != update_run_done || !events.said("Everything appears to be up to date already."))
      state.SkipWithError("the run did not find the build up to date");
  }
}

void BM_up_to_date_curl(benchmark::State &state) {
  if (!usable(state)) return;
  for (auto _ : state)
    if (!setup().curl({list_file_name + ".minisig", list_file_name})) state.SkipWithError("curl failed");
}

void BM_one_build_launcher(benchmark::State &state) {
  if (!usable(state)) return;
  bench_setup &s = setup();
  const std::string installed = s.player.executables + "/" + installed_name;
  for (auto _ : state) {
    state.PauseTiming();
    unlink(installed.c_str());
    unlink(s.player.manifest.c_str());
    state.ResumeTiming();
    kept_events events;
    if (s.run(&events) != update_run_done || !events.said("One file to update.")) {
      state.SkipWithError("the run did not update");
      break;
    }
    state.PauseTiming();
    if (read_file(installed) != s.build) state.SkipWithError("the build was not installed");
    state.ResumeTiming();
  }
}

void BM_one_build_curl(benchmark::State &state) {
  if (!usable(state)) return;
  for (auto _ : state)
    if (!setup().curl({list_file_name + ".minisig", list_file_name, installed_name})) state.SkipWithError("curl failed");
}

// ---- time to play ----

// Times one launch for each iteration against the servers that make_servers
// gives (made afresh for every launch).
template <class make_servers>
void time_to_play(benchmark::State &state, make_servers make, bool silent_names = false) {
  if (!usable(state)) return;
  if (silent_names && setup().silent_name_server < 0) {
    state.SkipWithError("no silent name server on 127.0.0.2:53 here");
    return;
  }
  for (auto _ : state) {
    std::shared_ptr<void> keep_alive;
    const std::string servers = make(&keep_alive);
    const double seconds = setup().time_to_play(servers, silent_names);
    if (seconds < 0) {
      state.SkipWithError("the client did not start");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

// The head and the first byte of body, then one more every 2 s.
std::vector<fault_step> trickle(const std::string &body) {
  std::vector<fault_step> steps = {
      fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                       body.substr(0, 1))};
  for (size_t i = 1; i < 10 && i < body.size(); ++i) {
    steps.push_back(fault_step::pause(2000));
    steps.push_back(fault_step::send(body.substr(i, 1)));
  }
  return steps;
}

void BM_time_to_play_good(benchmark::State &state) {
  time_to_play(state, [](std::shared_ptr<void> *) { return setup().servers; });
}

void BM_time_to_play_silent(benchmark::State &state) {
  time_to_play(state, [](std::shared_ptr<void> *keep) {
    auto server = std::make_shared<fault_server>(std::vector<fault_step>{fault_step::hold()});
    *keep = server;
    return server->host_port();
  });
}

void BM_time_to_play_trickling(benchmark::State &state) {
  time_to_play(state, [](std::shared_ptr<void> *keep) {
    auto server = std::make_shared<fault_server>(trickle(setup().newer_signature));
    *keep = server;
    return server->host_port();
  });
}

void BM_time_to_play_blackholed(benchmark::State &state) {
  time_to_play(state, [](std::shared_ptr<void> *keep) {
    auto hole = std::make_shared<blackhole_listener>();
    *keep = hole;
    return "127.0.0.1:" + std::to_string(hole->port());
  });
}

// The signature and a list naming a newer build arrive; the build trickles.
void BM_time_to_play_trickling_build(benchmark::State &state) {
  time_to_play(state, [](std::shared_ptr<void> *keep) {
    bench_setup &s = setup();
    auto server = std::make_shared<fault_server>(
        trickle(s.newer),
        fault_server::rule_list{{".minisig", {fault_step::send(http_response(s.newer_signature))}},
                                {list_file_name, {fault_step::send(http_response(s.newer_list))}},
                                {"/deltas/", {fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))}}});
    *keep = server;
    return server->host_port();
  });
}

const std::vector<fault_step> not_found = {fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))};

// The list comes late (7 s) from the first mirror, which answers 404 for the
// build; the next mirror's name server never answers.
void BM_time_to_play_late_list_then_silent_name(benchmark::State &state) {
  time_to_play(
      state,
      [](std::shared_ptr<void> *keep) {
        bench_setup &s = setup();
        auto server = std::make_shared<fault_server>(
            not_found, fault_server::rule_list{
                           {".minisig", {fault_step::send(http_response(s.newer_signature))}},
                           {list_file_name, {fault_step::pause(7000), fault_step::send(http_response(s.newer_list))}}});
        *keep = server;
        return server->host_port() + ",https://mirror-two.example.test";
      },
      true);
}

// A 50 MB build at 1,100 bytes/s: just above the minimum rate, 12.6 h to go.
void BM_time_to_play_build_just_above_the_minimum_rate(benchmark::State &state) {
  time_to_play(state, [](std::shared_ptr<void> *keep) {
    bench_setup &s = setup();
    auto server = std::make_shared<fault_server>(
        steady_body(large_build_size, 550, 500, 120, 'n'), fault_server::rule_list{{".minisig", {fault_step::send(http_response(s.large_signature))}},
                                       {list_file_name, {fault_step::send(http_response(s.large_list))}},
                                       {"/deltas/", not_found}});
    *keep = server;
    return server->host_port();
  });
}

// The first mirror is given by name and its name server never answers; the
// good server, given by address, comes second.
void BM_time_to_play_silent_name_then_good_address(benchmark::State &state) {
  time_to_play(state, [](std::shared_ptr<void> *) { return "https://mirror-one.example.test," + setup().servers; },
               true);
}

}  // namespace

BENCHMARK(BM_up_to_date_launcher)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_up_to_date_curl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_one_build_launcher)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_one_build_curl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_time_to_play_good)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_time_to_play_silent)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_time_to_play_trickling)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_time_to_play_blackholed)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_time_to_play_trickling_build)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_time_to_play_late_list_then_silent_name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_time_to_play_build_just_above_the_minimum_rate)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_time_to_play_silent_name_then_good_address)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_MAIN();
