// End-to-end runs of ostrand-launcher: a real nginx on 127.0.0.1 serves the
// update area, HOME is a fresh temporary directory, the window opens on the
// X display of the test run (Xvfb in CI), and the published executables are
// builds of the sample client, which writes down the arguments it got.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/launcher/launcher_e2e_support.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/nginx_server.h"
#include "tests/support/private_mounts.h"
#include "tests/support/test_pki.h"
#include "tests/support/temp_dir.h"

namespace {

// A window of the process as the X tools see it.
struct x_window {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
};

// Captured screen in RGB, read from a binary PPM.
struct picture {
  int width = 0, height = 0;
  std::string rgb;
  bool load_ppm(const std::string &path) {
    std::string all = read_file(path);
    int max = 0, consumed = 0;
    if (sscanf(all.c_str(), "P6 %d %d %d%n", &width, &height, &max, &consumed) != 3 || max != 255) return false;
    rgb = all.substr(consumed + 1);
    return rgb.size() >= static_cast<size_t>(width) * height * 3;
  }
  const unsigned char *at(int x, int y) const {
    return reinterpret_cast<const unsigned char *>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
};

class launcher_e2e : public ::testing::Test {
 protected:
  // nginx sends the executables slowly when throttled, so that an update is
  // still running when a test presses keys.
  explicit launcher_e2e(const std::string &nginx_config = std::string()) : server(nginx_config) {}

  void SetUp() override {
    ASSERT_NE(nullptr, getenv("DISPLAY")) << "the launcher tests need an X display (run them under xvfb-run)";
    ASSERT_TRUE(server.running()) << server.failure();
    ASSERT_TRUE(exists(launcher_program)) << launcher_program;
  }

  std::string config(const std::string &name = std::string()) const {
    return home.path() + "/.local/share/Ostrand" + (name.empty() ? "" : "/" + name);
  }

  // Publishes the files into the served area (publish_area).
  void publish(const std::vector<published> &files, const std::string &key = std::string(), bool rotate = false) {
    ASSERT_EQ("", publish_area(server.document_root(), staging, files, key, rotate));
  }
  int publish_tool(const std::string &arguments) { return ::publish_tool(staging, arguments); }

  launcher_run run(const std::vector<std::string> &arguments,
                   const std::function<void(pid_t)> &while_running = nullptr,
                   const environment_list &environment_changes = {}) {
    return run_launcher(home, server.host_port(), arguments, while_running, environment_changes);
  }

  // The visible window of the process, waiting up to 10 s for it to map.
  static x_window find_window(pid_t pid) {
    x_window w;
    std::string ids;
    eventually(
        [&] {
          ids = command_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
          return !ids.empty();
        },
        10000);
    w.id = ids.substr(0, ids.find('\n'));
    if (w.id.empty()) return w;
    std::string info = command_output("xwininfo -id " + w.id);
    auto field = [&](const char *label) {
      size_t at = info.find(label);
      return at == std::string::npos ? -1 : atoi(info.c_str() + at + strlen(label));
    };
    w.x = field("Absolute upper-left X:");
    w.y = field("Absolute upper-left Y:");
    w.width = field("Width:");
    w.height = field("Height:");
    return w;
  }

  // Focuses the window, then types the key through the XTEST extension (the
  // toolkit ignores synthetic key events sent to a window).
  static void key(const x_window &w, const char *name) {
    command_output("timeout 5 xdotool windowfocus " + w.id + " key " + name + " 2>/dev/null");
  }

  // For run(): when nothing can start, the window stays to say why; this
  // checks that it is still there a second after the log said so, then
  // presses a key, which closes it. stayed tells whether it did. The debug
  // log in /tmp is shared by every launcher of the test run, so the line may
  // come from a launcher of a test running beside this one, before this
  // window stays (it then ignores the key); and a key may be lost on a busy
  // X server. So the key is pressed again, once a second, until the process
  // has ended (at most 20 times, within the run's own 60 s bound); also when
  // the line was not seen (another launcher may have moved the log aside).
  std::function<void(pid_t)> dismiss_staying_window(bool *stayed) {
    long offset = file_size(launcher_log);
    if (offset < 0) offset = 0;
    *stayed = false;
    return [offset, stayed](pid_t pid) {
      bool said = false;
      eventually(
          [&] {
            std::string log = read_file(launcher_log);
            size_t from = static_cast<long>(log.size()) >= offset ? offset : 0;
            said = log.find("cannot start game.", from) != std::string::npos;
            return said || !still_running(pid);
          },
          30000);
      x_window window;
      for (int press = 0; press < 20; press++) {
        usleep(1000 * 1000);
        if (!still_running(pid)) break;
        if (press == 0) *stayed = said;
        if (window.id.empty()) window = find_window(pid);
        key(window, "space");
      }
    };
  }

  // True while the child runs; an ended child is left for run() to reap.
  static bool still_running(pid_t pid) {
    siginfo_t info;
    info.si_pid = 0;
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // Takes the updater lock as another launcher would; -1 on failure.
  int hold_updater_lock() {
    if (system(("mkdir -p -m 700 '" + config("executables") + "'").c_str()) != 0) return -1;
    int fd = open(config("executables/lock.tmp").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd >= 0 && lockf(fd, F_TLOCK, 0) != 0) {
      close(fd);
      fd = -1;
    }
    return fd;
  }

  temp_dir home;
  temp_dir staging;  // builds and keys on the publisher's side
  nginx_server server;
};

class throttled_launcher_e2e : public launcher_e2e {
 protected:
  throttled_launcher_e2e() : launcher_e2e("location /" + area + "tamsel { limit_rate 40k; }") {}
};

TEST_F(launcher_e2e, fresh_install_then_up_to_date) {
  std::vector<published> files = {{"tamsel_1.100_beta", client_build("1.100 beta")},
                                  {"tamsel_1.099", client_build("1.099")},
                                  {"tamsel_1.098", client_build("1.098")}};
  publish(files);

  launcher_run first = run({});
  ASSERT_TRUE(first.outcome.finished) << first.output;
  EXPECT_EQ(0, first.outcome.exit_status) << first.output << first.log;
  EXPECT_EQ(booted_with("tamsel_1.099"), first.record) << first.output << first.log;
  EXPECT_EQ("", read_file(config("bootname.txt")));  // the client started well and emptied it
  EXPECT_EQ(manifest_header + manifest_line(files[1]), read_file(config("executables/update_manifest.lst")));
  EXPECT_EQ(cfg_text(0), read_file(config("launcher.cfg")));
  EXPECT_EQ(files[1].content, read_file(config("executables/tamsel_1.099")));
  EXPECT_FALSE(exists(config("executables/tamsel_1.098")));
  EXPECT_FALSE(exists(config("executables/tamsel_1.100_beta")));
  EXPECT_NE(std::string::npos, first.output.find("One file to update.")) << first.output;
  EXPECT_EQ(1, server.count_requests("GET /" + area + "manifest_macos_executables.txt.gz "));
  EXPECT_EQ(1, server.count_requests("GET /" + area + "tamsel_1.099 "));
  EXPECT_EQ(0, server.count_requests("tamsel_1.098"));
  EXPECT_EQ(0, server.count_requests("tamsel_1.100_beta"));
  EXPECT_TRUE(has_line(first.log, "Executable name '" + launcher_program + "'.")) << first.log;

  // Nothing new on the server: no file is fetched, the same image boots again,
  // not counted as failed.
  launcher_run second = run({});
  ASSERT_TRUE(second.outcome.finished);
  EXPECT_EQ(0, second.outcome.exit_status);
  EXPECT_EQ(booted_with("tamsel_1.099"), second.record);
  EXPECT_NE(std::string::npos, second.output.find("Everything appears to be up to date already.")) << second.output;
  EXPECT_EQ(2, server.count_requests("manifest_macos_executables.txt.gz"));
  EXPECT_EQ(1, server.count_requests("tamsel_1.099"));
  EXPECT_EQ("", read_file(config("bootname.txt")));
}

// A client that does not empty bootname.txt (it crashed before it started
// well) makes its build count as failed at the next start; with only one
// build, that build is retried.
TEST_F(launcher_e2e, crashed_only_build_is_retried) {
  publish({{"tamsel_1.099", client_build("1.099")}});
  const std::vector<std::pair<std::string, std::string>> crashing = {{"OSTRAND_CLIENT_KEEP_BOOTNAME", "1"}};
  ASSERT_EQ(booted_with("tamsel_1.099"), run({}, nullptr, crashing).record);
  EXPECT_EQ("tamsel_1.099\n", read_file(config("bootname.txt")));
  launcher_run second = run({}, nullptr, crashing);
  EXPECT_EQ(booted_with("tamsel_1.099"), second.record);
  EXPECT_TRUE(has_line(second.log, "Previous boot of image 'tamsel_1.099' failed.")) << second.log;
  EXPECT_TRUE(has_line(second.log, "No other images, retrying.")) << second.log;
}

TEST_F(launcher_e2e, signed_areas_made_by_the_tool_install_with_their_keys) {
  ASSERT_EQ(0, publish_tool("keygen --key k.pem --pub k.pub --no-passphrase"));
  ASSERT_EQ(0, system(("cd '" + staging.path() + "' && minisign -G -W -p m.pub -s m.key >/dev/null 2>&1").c_str()));
  const std::string ours = public_key_line(staging / "k.pub");
  const std::string minisigns = public_key_line(staging / "m.pub");

  publish({{"tamsel_1.099", client_build("1.099")}}, staging / "k.pem");
  launcher_run first = run({}, nullptr, {{"OSTRAND_UPDATE_PUBLIC_KEYS", ours}});
  EXPECT_EQ(booted_with("tamsel_1.099"), first.record) << first.output << first.log;
  std::string trust = read_file(config("update_trust.lst"));
  EXPECT_NE(std::string::npos, trust.find(" 1\n")) << trust;

  // The admin's minisign key signs through the tool; a launcher holding only
  // the first key refuses it, one holding both takes it.
  publish({{"tamsel_1.100", client_build("1.100")}, {"tamsel_1.099", client_build("1.099")}}, staging / "m.key", true);
  launcher_run refused = run({}, nullptr, {{"OSTRAND_UPDATE_PUBLIC_KEYS", ours}});
  EXPECT_NE(std::string::npos,
            refused.output.find("Update list signature check failed: unknown key, aborting update."))
      << refused.output;
  EXPECT_EQ(booted_with("tamsel_1.099"), refused.record);
  launcher_run rotated = run({}, nullptr, {{"OSTRAND_UPDATE_PUBLIC_KEYS", ours + ";" + minisigns}});
  EXPECT_EQ(booted_with("tamsel_1.100"), rotated.record) << rotated.output << rotated.log;
}

// Every request of the launcher names it, its version and the system, and
// nothing of the player or the installation; the README's awk line counts
// the installations per build and launcher version from nginx's log.
TEST_F(launcher_e2e, every_request_carries_the_user_agent_and_the_readme_counts_installations_by_it) {
  ASSERT_EQ(0, publish_tool("keygen --key k.pem --pub k.pub --no-passphrase"));
  const environment_list keys = {{"OSTRAND_UPDATE_PUBLIC_KEYS", public_key_line(staging / "k.pub")}};
  publish({{"tamsel_1.099", client_build("1.099")}}, staging / "k.pem");
  ASSERT_EQ(booted_with("tamsel_1.099"), run({}, nullptr, keys).record);
  publish({{"tamsel_1.100", client_build("1.100")}, {"tamsel_1.099", client_build("1.099")}}, staging / "k.pem");
  launcher_run updated = run({}, nullptr, keys);  // through a delta
  ASSERT_EQ(booted_with("tamsel_1.100"), updated.record) << updated.output;
  temp_dir second_home;
  launcher_run fresh = run_launcher(second_home, server.host_port(), {}, nullptr, keys);
  ASSERT_EQ(booted_with("tamsel_1.100"), fresh.record) << fresh.output;

  struct utsname system;
  ASSERT_EQ(0, uname(&system));
  const std::string agent =
      "\"ostrand-launcher/1.096-mst-alpha1 (" + std::string(system.sysname) + "; " + system.machine + ")\"";
  const std::string log = server.access_log();
  int lines = 0;
  for (size_t start = 0; start < log.size(); start = log.find('\n', start) + 1, ++lines) {
    std::string line = log.substr(start, log.find('\n', start) - start);
    EXPECT_TRUE(line.size() > agent.size() && line.compare(line.size() - agent.size(), agent.size(), agent) == 0)
        << line;
  }
  EXPECT_GE(lines, 8) << log;  // two lists with their signatures, three builds or deltas, and more
  for (const std::string &id : {read_file(config("install_id")), read_file(second_home / ".local/share/Ostrand/install_id")}) {
    ASSERT_GE(id.size(), 32u);
    EXPECT_EQ(std::string::npos, log.find(id.substr(0, 32))) << "the install id stays out of the request";
  }

  // The awk line as the README gives it, over this log.
  const std::string readme = read_file(OSTRAND_SOURCE_DIR "/README.md");
  const size_t at = readme.find("    awk -F'\"' '$6 ~ /^ostrand-launcher");
  ASSERT_NE(std::string::npos, at);
  std::string command = readme.substr(at, readme.find('\n', at) - at);
  const std::string log_path = "/var/log/nginx/access.log";
  ASSERT_NE(std::string::npos, command.find(log_path)) << command;
  ASSERT_TRUE(write_file(staging / "access.log", log));
  command.replace(command.find(log_path), log_path.size(), staging / "access.log");
  EXPECT_EQ(server.count_requests("/deltas/tamsel_1.100/"), 1) << log;
  EXPECT_EQ("1 tamsel_1.099 1.096-mst-alpha1\n2 tamsel_1.100 1.096-mst-alpha1", command_output(command)) << log;
}

TEST_F(launcher_e2e, crash_detect_rotation) {
  std::vector<published> old_files = {{"tamsel_1.099", client_build("1.099")}};
  publish(old_files);
  ASSERT_EQ(booted_with("tamsel_1.099"), run({}).record);

  std::vector<published> files = {{"tamsel_1.100", client_build("1.100")}, old_files[0]};
  publish(files);
  launcher_run newer = run({});
  EXPECT_EQ(booted_with("tamsel_1.100"), newer.record) << newer.output << newer.log;
  EXPECT_EQ(manifest_header + manifest_line(files[0]) + manifest_line(files[1]),
            read_file(config("executables/update_manifest.lst")));

  // 1.100 started well (it emptied bootname.txt): it boots again.
  EXPECT_EQ("", read_file(config("bootname.txt")));
  EXPECT_EQ(booted_with("tamsel_1.100"), run({}).record);

  // Now it crashes before starting well: it keeps bootname.txt, so 1.100
  // counts as failed at the next start and the older build boots.
  const std::vector<std::pair<std::string, std::string>> crashing = {{"OSTRAND_CLIENT_KEEP_BOOTNAME", "1"}};
  EXPECT_EQ(booted_with("tamsel_1.100"), run({}, nullptr, crashing).record);
  launcher_run after_crash = run({}, nullptr, crashing);
  EXPECT_EQ(0, after_crash.outcome.exit_status);
  EXPECT_EQ(booted_with("tamsel_1.099"), after_crash.record);
  EXPECT_TRUE(has_line(after_crash.log, "Previous boot of image 'tamsel_1.100' failed.")) << after_crash.log;
  EXPECT_TRUE(has_line(after_crash.log, "Skipping, will try older images.")) << after_crash.log;
  EXPECT_EQ("tamsel_1.099\n", read_file(config("bootname.txt")));

  // A name written with CR LF still matches.
  ASSERT_TRUE(write_file(config("bootname.txt"), "tamsel_1.099\r\n"));
  EXPECT_EQ(booted_with("tamsel_1.100"), run({}).record);
}

TEST_F(launcher_e2e, beta_mode_by_option_is_kept_until_left) {
  std::vector<published> files = {{"tamsel_1.100_beta", client_build("1.100 beta")},
                                  {"tamsel_1.099", client_build("1.099")}};
  publish(files);

  launcher_run beta = run({"-b"});
  EXPECT_EQ(0, beta.outcome.exit_status);
  EXPECT_EQ(booted_with("tamsel_1.100_beta"), beta.record) << beta.output << beta.log;
  EXPECT_EQ(cfg_text(1), read_file(config("launcher.cfg")));
  EXPECT_TRUE(has_line(beta.log, "Forcing beta test mode.")) << beta.log;
  EXPECT_NE(std::string::npos, beta.output.find("2 files to update.")) << beta.output;
  EXPECT_EQ(manifest_header + manifest_line(files[1]) + manifest_line(files[0]),
            read_file(config("executables/update_manifest.lst")));

  // Still beta without the option: the beta image is the newest candidate.
  ASSERT_TRUE(write_file(config("bootname.txt"), "none\n"));
  EXPECT_EQ(booted_with("tamsel_1.100_beta"), run({}).record);

  launcher_run unbeta = run({"-u"});
  EXPECT_EQ(booted_with("tamsel_1.099"), unbeta.record);
  EXPECT_EQ(cfg_text(0), read_file(config("launcher.cfg")));
  EXPECT_TRUE(has_line(unbeta.log, "Forcing non-beta test mode.")) << unbeta.log;
}

TEST_F(launcher_e2e, help_and_unknown_options) {
  publish({{"tamsel_1.099", client_build("1.099")}});
  std::string help = "Syntax:\n" + launcher_program +
                     " [-h] [-b] [-u] [-v]\n\nOptions are:\n"
                     "  -h   - this help screen\n"
                     "  -b   - switch to beta test mode\n"
                     "  -u   - switch out of beta test mode\n"
                     "  -v   - more verbose debug printing\n\n";
  struct scenario {
    std::vector<std::string> arguments;
    int status;
    bool shows_help;
    int beta_saved;
    const char *line;
  };
  const std::vector<scenario> scenarios = {
      {{"-h"}, 0, true, 0, nullptr},
      {{"--HELP"}, 0, true, 0, nullptr},
      {{"--bogus"}, 1, false, 0, "Sorry, unknown command line option '--bogus'.  Use '-h' for a list."},
      {{"-bx", "-h"}, 1, false, 0, "Sorry, unknown command line option '-bx'.  Use '-h' for a list."},
      {{"-b", "-h"}, 0, true, 1, "Forcing beta test mode."},
      {{"-u", "-v", "--help"}, 0, true, 0, "Setting verbose printing mode."},
      {{"--Beta", "-h"}, 0, true, 1, "Forcing beta test mode."},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.arguments[0] + (s.arguments.size() > 1 ? " " + s.arguments[1] : ""));
    launcher_run r = run(s.arguments);
    ASSERT_TRUE(r.outcome.finished);
    EXPECT_EQ(s.status, r.outcome.exit_status);
    EXPECT_EQ(s.shows_help, r.log.find(help) != std::string::npos) << r.log;
    if (s.line) {
      EXPECT_TRUE(has_line(r.log, s.line)) << r.log;
    }
    EXPECT_EQ(cfg_text(s.beta_saved), read_file(config("launcher.cfg")));
    EXPECT_EQ("", r.record);
    // The help text goes to the terminal too; an unknown option is said there.
    EXPECT_EQ(s.shows_help ? help : s.status ? std::string(s.line) + "\n" : "", r.output);
  }
  EXPECT_EQ("", server.access_log());  // no update was started
  EXPECT_FALSE(exists(config("executables")));
}

TEST_F(launcher_e2e, no_configuration_directory_ends_with_status_1) {
  temp_dir work;
  ASSERT_TRUE(work.enter());  // keeps any relative candidate out of the build tree
  launcher_run r = run({}, nullptr, {{"HOME", ""}});  // no HOME at all
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_EQ(1, r.outcome.exit_status);
  EXPECT_TRUE(has_line(r.log, "Boot failed, unable to get at system config directory.")) << r.log;
  EXPECT_EQ("", server.access_log());
}

// A local manifest that cannot be saved ends the update, not the launcher:
// the updater thread no longer ends the process while the window paints
// progress events. With nothing installed, the window stays to say so and
// closes on a key with status 0; nothing is booted.
TEST_F(launcher_e2e, unsaveable_manifest_ends_the_update_not_the_launcher) {
  publish({{"tamsel_1.099", client_build("1.099", 2 * 1024 * 1024)}});
  ASSERT_EQ(0, system(("mkdir -p -m 700 '" + config("executables/update_manifest.lst") + "'").c_str()));
  bool stayed = false;
  launcher_run r = run({}, dismiss_staying_window(&stayed));
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(0, r.outcome.exit_status) << "signal " << r.outcome.signal_number << "\n" << r.output << r.log;
  EXPECT_NE(std::string::npos, r.output.find("Error - unable to save manifest file.  Bailing out.")) << r.output;
  EXPECT_EQ("", r.record);
}

// A full disk when the local manifest is saved, just after the new build was
// put in place: the manifest saved before and the build it lists are whole,
// so that build starts (the launcher used to end with status 1 and start
// nothing). The builds' folder is a small tmpfs in a private mount namespace
// of a child, filled so that the new build and its resume record just fit;
// the player's many managed files make the manifest larger than the one page
// the resume record frees once the build is in place.
TEST_F(launcher_e2e, full_disk_at_the_manifest_save_boots_the_installed_game) {
  const published older = {"tamsel_1.098", client_build("1.098", 64 * 1024)};
  const published newer = {"tamsel_1.099", client_build("1.099", 256 * 1024)};
  publish({newer, older});
  std::string manifest = manifest_header + manifest_line(older);
  for (int i = 0; i < 60; i++) manifest += manifest_line({"data_" + std::to_string(100 + i) + ".pak", ""});
  ASSERT_GT(manifest.size(), 4096u);
  const std::string folder = config("executables");
  ASSERT_EQ(0, system(("mkdir -p -m 700 '" + folder + "'").c_str()));
  private_mounts_result ran = run_with_private_mounts([&] { return mount_small_tmpfs(folder, "1m"); }, [&] {
    ASSERT_TRUE(write_file(folder + "/" + older.name, older.content));
    ASSERT_EQ(0, chmod((folder + "/" + older.name).c_str(), 0700));
    for (int i = 0; i < 60; i++) ASSERT_TRUE(write_file(folder + "/data_" + std::to_string(100 + i) + ".pak", ""));
    ASSERT_TRUE(write_file(folder + "/update_manifest.lst", manifest));
    ASSERT_TRUE(leave_free_bytes(folder, "filler", static_cast<long long>(newer.content.size()) + 4096));
    launcher_run r = run({});
    ASSERT_TRUE(r.outcome.finished) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Error - unable to save manifest file.  Bailing out.")) << r.output;
    EXPECT_EQ(newer.content, read_file(folder + "/" + newer.name)) << "the new build was not put in place";
    EXPECT_EQ(booted_with(older.name), r.record) << r.output << r.log;
    EXPECT_EQ(manifest, read_file(folder + "/update_manifest.lst"));
    EXPECT_EQ(older.content, read_file(folder + "/" + older.name));
  });
  if (ran == private_mounts_unavailable) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(private_mounts_done, ran);
}

// The window can be found again: an ordinary window (in the taskbar and the
// window switcher, not a utility window that skips them) with its title and
// the launcher's icon, and still without decorations. Read with xprop while
// the launcher waits for a lock another launcher holds, which the window says.
TEST_F(launcher_e2e, the_window_is_in_the_taskbar_with_its_title_and_icon) {
  int lock_fd = hold_updater_lock();
  ASSERT_GE(lock_fd, 0);
  std::string properties, icons;
  launcher_run r = run({}, [&](pid_t pid) {
    x_window window = find_window(pid);
    if (window.id.empty()) return;
    properties = command_output("xprop -id " + window.id +
                                " _NET_WM_NAME _NET_WM_STATE _NET_WM_WINDOW_TYPE _MOTIF_WM_HINTS 2>&1");
    icons = command_output("xprop -id " + window.id + " _NET_WM_ICON 2>&1 | grep -o 'Icon ([0-9]* x [0-9]*)'");
  });
  close(lock_fd);
  EXPECT_EQ(0, r.outcome.exit_status) << r.output;
  EXPECT_NE(std::string::npos, properties.find("_NET_WM_NAME(UTF8_STRING) = \"Ostrand Launcher\"")) << properties;
  EXPECT_EQ(std::string::npos, properties.find("SKIP_TASKBAR")) << properties;
  EXPECT_EQ(std::string::npos, properties.find("SKIP_PAGER")) << properties;
  EXPECT_NE(std::string::npos, properties.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL")) << properties;
  // Motif hints: the decorations field (the third) is 0.
  unsigned flags = 0, functions = 0, decorations = 1;
  size_t hints = properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ");
  ASSERT_NE(std::string::npos, hints) << properties;
  ASSERT_EQ(3, sscanf(properties.c_str() + hints, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %x, %x, %x", &flags, &functions,
                      &decorations));
  EXPECT_TRUE(flags & 2) << properties;
  EXPECT_EQ(0u, decorations) << properties;
  EXPECT_EQ("Icon (48 x 48)\nIcon (128 x 128)", icons);
}

TEST_F(launcher_e2e, updater_lock_held_elsewhere) {
  publish({{"tamsel_1.099", client_build("1.099")}});
  int lock_fd = hold_updater_lock();
  ASSERT_GE(lock_fd, 0);

  x_window window;
  launcher_run held = run({}, [&](pid_t pid) { window = find_window(pid); });
  EXPECT_FALSE(window.id.empty()) << "the window is shown while waiting for the lock";
  ASSERT_TRUE(held.outcome.finished);
  EXPECT_EQ(0, held.outcome.exit_status) << held.seconds << " s\n" << held.output;
  EXPECT_GE(held.seconds, 2.9);  // 151 ticks of 20 ms at least
  EXPECT_NE(std::string::npos,
            held.log.find("\nSorry, it looks like there's another version of the launcher downloading\n"
                          "updates right now.  Please try again when it's finished.\n\n"))
      << held.log;
  EXPECT_EQ("", held.record);
  EXPECT_EQ("", server.access_log());

  // Released while the launcher still retries: the update starts late and the
  // boot follows.
  launcher_run late = run({}, [&](pid_t pid) {
    find_window(pid);
    lockf(lock_fd, F_ULOCK, 0);
  });
  close(lock_fd);
  EXPECT_EQ(0, late.outcome.exit_status) << late.seconds << " s\n" << late.output;
  EXPECT_EQ(booted_with("tamsel_1.099"), late.record) << late.output << late.log;
}

// An updater lock that cannot be created (here: a directory in its place; a
// read-only executables folder or file system does the same for a normal
// user) is not another launcher downloading: the reason is told, the update
// skipped, and the installed build boots.
TEST_F(launcher_e2e, unavailable_updater_lock_boots_what_is_installed) {
  publish({{"tamsel_1.099", client_build("1.099")}});
  ASSERT_EQ(booted_with("tamsel_1.099"), run({}).record);
  ASSERT_TRUE(write_file(config("bootname.txt"), ""));
  unlink(config("executables/lock.tmp").c_str());
  ASSERT_EQ(0, mkdir(config("executables/lock.tmp").c_str(), 0700));

  launcher_run r = run({});
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_EQ(0, r.outcome.exit_status) << r.output << r.log;
  EXPECT_EQ(booted_with("tamsel_1.099"), r.record) << r.output << r.log;
  const std::string reason = "Unable to create the updater lock '" + config("executables/lock.tmp") +
                             "': Is a directory.  Skipping the update, starting the installed client.";
  EXPECT_TRUE(has_line(r.output, reason)) << r.output;
  EXPECT_TRUE(has_line(r.log, reason)) << r.log;
  EXPECT_EQ(1, server.count_requests("manifest_macos_executables.txt.gz"));  // the first run's only
}

// Without the lock no updater thread runs, and so no check after an update:
// the installed builds are checked all the same, and a damaged one is not
// started.
TEST_F(launcher_e2e, unavailable_updater_lock_still_checks_the_installed_builds) {
  const published older = {"tamsel_1.098", client_build("1.098")};
  const published newer = {"tamsel_1.099", client_build("1.099")};
  publish({older});
  ASSERT_EQ(booted_with(older.name), run({}).record);
  publish({newer, older});
  ASSERT_EQ(booted_with(newer.name), run({}).record);
  std::string damaged = newer.content;
  damaged[100] ^= 1;
  ASSERT_TRUE(write_file(config("executables/" + newer.name), damaged));
  unlink(config("executables/lock.tmp").c_str());
  ASSERT_EQ(0, mkdir(config("executables/lock.tmp").c_str(), 0700));

  launcher_run r = run({});
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_EQ(0, r.outcome.exit_status) << r.output << r.log;
  EXPECT_EQ(booted_with(older.name), r.record) << r.output << r.log;
  EXPECT_TRUE(has_line(r.output, "Installed file '" + newer.name + "' is damaged (wrong hash), not starting it."))
      << r.output;
}

TEST_F(launcher_e2e, no_executable_anywhere) {
  // Nothing published at all: the fetch fails and nothing can be booted. The
  // window stays to say so until a key is pressed.
  bool stayed = false;
  launcher_run r = run({}, dismiss_staying_window(&stayed));
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(0, r.outcome.exit_status);
  EXPECT_NE(std::string::npos,
            r.output.find("Error fetching update file 'manifest_macos_executables.txt.gz' from remote server, "
                          "aborting update."))
      << r.output;
  EXPECT_NE(std::string::npos, r.log.find("\nSorry, no executables found - cannot start game.\n"
                                          "This launcher will attempt to download one if you restart it.\n"
                                          "If this message continues to occur, please notify the game admin.\n\n"))
      << r.log;
  EXPECT_EQ("", r.record);
  EXPECT_FALSE(exists(config("bootname.txt")));
}

// Escape holds the boot (options view) until pressed again; meanwhile the
// window sits centred on the screen, 480 x 300, showing the splash image, the
// two white text lines and the progress bar. The test keeps the updater lock
// until the key is in, so the update (and with it the boot) cannot overtake it.
TEST_F(throttled_launcher_e2e, escape_holds_the_boot_and_the_window_shows) {
  published build = {"tamsel_1.099", client_build("1.099", 64 * 1024)};
  publish({build});
  std::string shot = home / "screen.ppm";
  std::string splash = home / "splash.ppm";
  ASSERT_EQ(0, system(("convert '" OSTRAND_SOURCE_DIR "/resources/splash.png' -depth 8 ppm:'" + splash + "'").c_str()));
  std::string root = command_output("xwininfo -root");
  int screen_width = atoi(root.c_str() + root.find("Width:") + 6);
  int screen_height = atoi(root.c_str() + root.find("Height:") + 7);
  int lock_fd = hold_updater_lock();
  ASSERT_GE(lock_fd, 0);

  x_window window;
  bool alive_while_held = false, booted_while_held = true;
  launcher_run r = run({}, [&](pid_t pid) {
    window = find_window(pid);
    if (!window.id.empty()) key(window, "Escape");
    close(lock_fd);
    if (window.id.empty()) return;
    // The download ends, and well after that the launcher is still waiting.
    eventually([&] { return read_file(config("executables/update_manifest.lst")).find("tamsel_1.099") !=
                            std::string::npos; },
               30000);
    usleep(1500 * 1000);
    alive_while_held = kill(pid, 0) == 0;
    booted_while_held = exists(home / "record.txt");
    command_output("import -window root -depth 8 ppm:'" + shot + "'");
    key(window, "Escape");
  });
  ASSERT_FALSE(window.id.empty());
  EXPECT_TRUE(alive_while_held);
  EXPECT_FALSE(booted_while_held);
  EXPECT_EQ(0, r.outcome.exit_status);
  EXPECT_EQ(booted_with("tamsel_1.099"), r.record) << r.output << r.log;

  EXPECT_EQ(480, window.width);
  EXPECT_EQ(300, window.height);
  EXPECT_EQ((screen_width - 480) / 2, window.x);
  EXPECT_EQ((screen_height - 300) / 2, window.y);

  picture screen, reference;
  ASSERT_TRUE(screen.load_ppm(shot));
  ASSERT_TRUE(reference.load_ppm(splash));
  ASSERT_EQ(480, reference.width);
  ASSERT_GE(screen.width, window.x + 480);
  ASSERT_GE(screen.height, window.y + 300);
  // The splash, above the text area (its top is y 128: the options view's
  // four lines reach above the old two lines' place).
  long difference = 0;
  const int text_top = 128;
  for (int y = 0; y < text_top; y++)
    for (int x = 0; x < 480; x++)
      for (int c = 0; c < 3; c++) difference += abs(screen.at(window.x + x, window.y + y)[c] - reference.at(x, y)[c]);
  EXPECT_LT(difference / (double(text_top) * 480 * 3), 2.0);
  // Two lines of white text where the splash is dark.
  for (int line_top : {240, 260}) {
    int white = 0;
    for (int y = line_top; y < line_top + 20; y++)
      for (int x = 10; x < 470; x++) {
        const unsigned char *p = screen.at(window.x + x, window.y + y);
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) white++;
      }
    EXPECT_GT(white, 40) << "text line at " << line_top;
  }
  // The progress bar: bar colour from the left, then the background colour.
  int filled = 0, empty = 0, other = 0;
  for (int y = 280; y < 290; y++)
    for (int x = 10; x < 470; x++) {
      const unsigned char *p = screen.at(window.x + x, window.y + y);
      if (p[0] == 128 && p[1] == 128 && p[2] == 128) filled++;
      else if (p[0] == 32 && p[1] == 32 && p[2] == 32) empty++;
      else other++;
    }
  EXPECT_EQ(0, other);
  EXPECT_EQ(460 * 10, filled) << "the download had finished";
}

TEST_F(throttled_launcher_e2e, beta_key_saves_the_setting_and_updates_again) {
  std::vector<published> files = {{"tamsel_1.100_beta", client_build("1.100 beta", 48 * 1024)},
                                  {"tamsel_1.099", client_build("1.099", 48 * 1024)}};
  publish(files);
  int lock_fd = hold_updater_lock();
  ASSERT_GE(lock_fd, 0);
  launcher_run r = run({}, [&](pid_t pid) {
    x_window window = find_window(pid);
    if (!window.id.empty()) key(window, "Escape");
    close(lock_fd);
    if (window.id.empty()) return;
    std::string manifest = config("executables/update_manifest.lst");
    eventually([&] { return read_file(manifest).find("tamsel_1.099") != std::string::npos; }, 30000);
    usleep(300 * 1000);  // the run ends right after its last manifest save
    key(window, "b");
    eventually([&] { return read_file(config("launcher.cfg")) == cfg_text(1); }, 5000);
    eventually([&] { return read_file(manifest).find("tamsel_1.100_beta") != std::string::npos; }, 30000);
    usleep(300 * 1000);
    key(window, "Escape");
  });
  EXPECT_EQ(0, r.outcome.exit_status);
  EXPECT_EQ(cfg_text(1), read_file(config("launcher.cfg")));
  EXPECT_EQ(1, server.count_requests("tamsel_1.100_beta"));
  EXPECT_EQ(booted_with("tamsel_1.100_beta"), r.record) << r.output << r.log;
}

TEST_F(throttled_launcher_e2e, q_quits_at_once_even_while_downloading) {
  publish({{"tamsel_1.099", client_build("1.099", 256 * 1024)}});
  int lock_fd = hold_updater_lock();
  ASSERT_GE(lock_fd, 0);
  bool downloading = false;
  launcher_run r = run({}, [&](pid_t pid) {
    x_window window = find_window(pid);
    close(lock_fd);
    if (window.id.empty()) return;
    downloading = eventually([&] { return exists(config("executables/download.tmp")); }, 10000);
    key(window, "q");
  });
  EXPECT_TRUE(downloading);
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_EQ(0, r.outcome.exit_status) << r.seconds << " s\n" << r.output << r.log;
  EXPECT_EQ("", r.record);
  EXPECT_FALSE(exists(config("executables/tamsel_1.099")));  // 256 KiB at 40 KiB/s was far from done
}

// Signed mode through the environment: a list signed by the key installs and
// boots; a newer list signed by another key is refused with its reason,
// downloads nothing, leaves manifest and trust file alone, and the installed
// client still boots.
TEST_F(launcher_e2e, signed_list_installs_and_a_refused_one_still_boots_the_installed_client) {
  minisign_key key(home.path(), "release"), other(home.path(), "other");
  ASSERT_TRUE(key.ok() && other.ok());
  const std::string list_file = server.document_root() + "/" + area + "manifest_macos_executables.txt.gz";
  const std::string expires = std::to_string(time(nullptr) + 3600);
  std::vector<published> files = {{"tamsel_1.099", client_build("1.099")}};
  publish(files);
  ASSERT_TRUE(key.sign(list_file, "serial:5 expires:" + expires));
  const std::vector<std::pair<std::string, std::string>> keys = {{"OSTRAND_UPDATE_PUBLIC_KEYS", key.public_line()}};

  launcher_run first = run({}, nullptr, keys);
  ASSERT_TRUE(first.outcome.finished) << first.output;
  EXPECT_EQ(booted_with("tamsel_1.099"), first.record) << first.output << first.log;
  EXPECT_EQ(key.key_id_text() + " 5\n", read_file(config("update_trust.lst")));
  EXPECT_EQ(1, server.count_requests("GET /" + area + "manifest_macos_executables.txt.gz.minisig "));

  std::vector<published> newer = {{"tamsel_1.100", client_build("1.100")}, files[0]};
  publish(newer);
  ASSERT_TRUE(other.sign(list_file, "serial:6 expires:" + expires));
  std::string manifest_before = read_file(config("executables/update_manifest.lst"));
  launcher_run refused = run({}, nullptr, keys);
  ASSERT_TRUE(refused.outcome.finished) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("Update list signature check failed: unknown key, aborting update."))
      << refused.output;
  EXPECT_EQ(booted_with("tamsel_1.099"), refused.record) << refused.output << refused.log;
  EXPECT_EQ(0, server.count_requests("tamsel_1.100"));
  EXPECT_EQ(manifest_before, read_file(config("executables/update_manifest.lst")));
  EXPECT_EQ(key.key_id_text() + " 5\n", read_file(config("update_trust.lst")));
}

// Staged rollouts and pulled builds, signed by the publisher: two
// installations with fixed ids, one inside a 25 % rollout of tamsel_1.100
// and one outside it, then the rollout raised to 100 % and the build pulled.
TEST_F(launcher_e2e, rollouts_and_pulled_builds_reach_the_right_players) {
  ASSERT_EQ(0, publish_tool("keygen --key k.pem --pub k.pub --no-passphrase"));
  const environment_list keys = {{"OSTRAND_UPDATE_PUBLIC_KEYS", public_key_line(staging / "k.pub")}};
  const std::string folder = server.document_root() + "/" + area;
  const published older = {"tamsel_1.099", client_build("1.099")}, newer = {"tamsel_1.100", client_build("1.100")};
  publish({older}, staging / "k.pem");

  // Ids on either side of 25 % for tamsel_1.100: the draw's first 4 bytes
  // below 0x40000000, that is a SHA-256 whose first hex digit is 0 to 3.
  std::string in_id, out_id;
  for (int i = 0; (in_id.empty() || out_id.empty()) && i < 1000; i++) {
    char id[33];
    snprintf(id, sizeof id, "%032x", i * 2654435761u);
    char first = sha256_hex(std::string(id) + ":tamsel_1.100")[0];
    (first < '4' ? in_id : out_id) = id;
  }
  ASSERT_FALSE(in_id.empty() || out_id.empty());
  temp_dir in_home, out_home;
  auto home_of = [](const temp_dir &h, const std::string &name) { return h.path() + "/Library/Ostrand/" + name; };
  auto start_in = [&](const temp_dir &h, const std::string &id) {
    ASSERT_EQ(0, system(("mkdir -p '" + home_of(h, "") + "'").c_str()));
    ASSERT_TRUE(write_file(home_of(h, "install_id"), id + "\n"));
  };
  start_in(in_home, in_id);
  start_in(out_home, out_id);
  auto run_as = [&](const temp_dir &h) {
    std::vector<std::pair<std::string, std::string>> environment = keys;
    environment.push_back({"HOME", h.path()});
    return run({}, nullptr, environment);
  };
  EXPECT_EQ(booted_with("tamsel_1.099"), run_as(in_home).record);
  EXPECT_EQ(booted_with("tamsel_1.099"), run_as(out_home).record);

  ASSERT_TRUE(write_file(staging / newer.name, newer.content));
  ASSERT_EQ(0, publish_tool("add '" + folder + "' tamsel_1.100 --rollout 25 --key k.pem"));
  launcher_run out_run = run_as(out_home);
  EXPECT_EQ(booted_with("tamsel_1.099"), out_run.record) << out_run.output;
  EXPECT_EQ(0, server.count_requests("/tamsel_1.100 "));
  launcher_run in_run = run_as(in_home);
  EXPECT_EQ(booted_with("tamsel_1.100"), in_run.record) << in_run.output;
  EXPECT_EQ(newer.content, read_file(home_of(in_home, "executables/tamsel_1.100")));
  // The install id is the player's own: both files stay as they were.
  EXPECT_EQ(in_id + "\n", read_file(home_of(in_home, "install_id")));
  EXPECT_EQ(out_id + "\n", read_file(home_of(out_home, "install_id")));

  ASSERT_EQ(0, publish_tool("rollout '" + folder + "' tamsel_1.100 100 --key k.pem"));
  EXPECT_EQ(booted_with("tamsel_1.100"), run_as(out_home).record);

  // Pulled: taken back from both, and the next good build starts.
  ASSERT_EQ(0, publish_tool("pull '" + folder + "' tamsel_1.100 --key k.pem"));
  for (const temp_dir *h : {&in_home, &out_home}) {
    launcher_run pulled = run_as(*h);
    EXPECT_EQ(booted_with("tamsel_1.099"), pulled.record) << pulled.output << pulled.log;
    EXPECT_NE(std::string::npos, pulled.output.find("Removed build 'tamsel_1.100': the publisher has pulled it."))
        << pulled.output;
    EXPECT_FALSE(exists(home_of(*h, "executables/tamsel_1.100")));
    EXPECT_EQ(std::string::npos, read_file(home_of(*h, "executables/update_manifest.lst")).find("tamsel_1.100"));
  }

  // With only the pulled build installed, the newest listed build comes first.
  temp_dir only_pulled;
  start_in(only_pulled, in_id);
  ASSERT_EQ(0, system(("mkdir -p '" + home_of(only_pulled, "executables") + "'").c_str()));
  ASSERT_TRUE(write_file(home_of(only_pulled, "executables/tamsel_1.100"), newer.content));
  ASSERT_TRUE(write_file(home_of(only_pulled, "executables/update_manifest.lst"), manifest_header + manifest_line(newer)));
  launcher_run fresh = run_as(only_pulled);
  EXPECT_EQ(booted_with("tamsel_1.099"), fresh.record) << fresh.output << fresh.log;
  EXPECT_FALSE(exists(home_of(only_pulled, "executables/tamsel_1.100")));
  EXPECT_EQ(older.content, read_file(home_of(only_pulled, "executables/tamsel_1.099")));
}

TEST_F(launcher_e2e, no_update_server_skips_the_update_and_boots_what_is_installed) {
  publish({{"tamsel_1.099", client_build("1.099")}});
  ASSERT_EQ(booted_with("tamsel_1.099"), run({}).record);
  launcher_run r = run({}, nullptr, {{"OSTRAND_UPDATE_SERVER", ""}});
  ASSERT_TRUE(r.outcome.finished) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("No update server set, skipping the update.\n")) << r.output;
  EXPECT_EQ(booted_with("tamsel_1.099"), r.record) << r.output << r.log;
  EXPECT_EQ(1, server.count_requests("manifest_macos_executables.txt.gz"));
}

// HTTPS to a server whose certificate comes from an authority named by
// OSTRAND_UPDATE_CA_FILE: refused (with the certificate line) without it,
// used with it.
TEST_F(launcher_e2e, https_server_trusted_through_the_ca_file_variable) {
  ASSERT_TRUE(make_test_pki(home.path()));
  nginx_server tls("", home / "good.pem", home / "good.key");
  ASSERT_TRUE(tls.running()) << tls.failure();
  published build = {"tamsel_1.099", client_build("1.099")};
  ASSERT_TRUE(tls.put_file(area + build.name, build.content));
  ASSERT_TRUE(tls.put_file(area + "manifest_macos_executables.txt.gz", compress_text(manifest_line(build), true)));
  const std::string url = "https://127.0.0.1:" + std::to_string(tls.port());

  bool stayed = false;
  launcher_run refused = run({}, dismiss_staying_window(&stayed), {{"OSTRAND_UPDATE_SERVER", url}});
  ASSERT_TRUE(refused.outcome.finished) << refused.output;
  EXPECT_TRUE(stayed);
  EXPECT_NE(std::string::npos,
            refused.output.find("Server " + url + " failed the certificate check: unable to get local issuer "
                                "certificate.\n"))
      << refused.output;
  EXPECT_EQ("", refused.record);

  launcher_run trusted =
      run({}, nullptr, {{"OSTRAND_UPDATE_SERVER", url}, {"OSTRAND_UPDATE_CA_FILE", home / "ca.pem"}});
  ASSERT_TRUE(trusted.outcome.finished) << trusted.output;
  EXPECT_EQ(booted_with("tamsel_1.099"), trusted.record) << trusted.output << trusted.log;
  // Only the trusted run got as far as a request.
  EXPECT_EQ(1, tls.count_requests("GET /" + area + "manifest_macos_executables.txt.gz "));
}

}  // namespace

// Verified boot: installed builds are checked against the local manifest
// before the boot, damaged ones are downloaded again or dropped.
class verified_boot_e2e : public launcher_e2e {
 protected:
  // Installs the builds as an earlier run would have: files in place, the
  // local manifest recording them, bootname.txt naming the given image.
  void install(const std::vector<published> &files, const std::string &bootname = "none") {
    ASSERT_EQ(0, system(("mkdir -p -m 700 '" + config("executables") + "'").c_str()));
    std::string manifest = manifest_header;
    for (const auto &file : files) {
      ASSERT_TRUE(write_file(config("executables/" + file.name), file.content));
      ASSERT_EQ(0, chmod(config("executables/" + file.name).c_str(), 0700));
      manifest += manifest_line(file);
    }
    ASSERT_TRUE(write_file(config("executables/update_manifest.lst"), manifest));
    ASSERT_TRUE(write_file(config("bootname.txt"), bootname + "\n"));
  }
  static std::string damaged_line(const std::string &name, const char *reason) {
    return "Installed file '" + name + "' is damaged (" + reason + "), not starting it.";
  }
  // No update server listening: the run stops at the list fetch.
  const std::vector<std::pair<std::string, std::string>> server_down = {{"OSTRAND_UPDATE_SERVER", "127.0.0.1:1"}};
};

TEST_F(verified_boot_e2e, damaged_build_is_repaired_or_passed_over) {
  const published newer = {"tamsel_1.099", client_build("1.099", 8192)};
  const published older = {"tamsel_1.098", client_build("1.098", 8192)};
  std::string one_byte = newer.content;
  one_byte[5000] ^= 1;
  std::string same_size_other = client_build("other", newer.content.size());
  ASSERT_EQ(newer.content.size(), same_size_other.size());
  struct scenario {
    const char *what;
    std::string on_disk;
    const char *reason;  // null: the update run itself replaces it (its size is off)
  };
  const std::vector<scenario> scenarios = {
      {"one byte changed", one_byte, "wrong hash"},
      {"truncated", newer.content.substr(0, newer.content.size() - 100), nullptr},
      {"other file of the same size", same_size_other, "wrong hash"},
  };
  publish({newer, older});
  int downloads = 0;
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.what);
    std::string path = config("executables/" + newer.name);

    // Server up: downloaded again within the run, then booted.
    install({newer, older});
    ASSERT_TRUE(write_file(path, s.on_disk));
    launcher_run up = run({});
    EXPECT_EQ(0, up.outcome.exit_status);
    EXPECT_EQ(booted_with(newer.name), up.record) << up.output << up.log;
    EXPECT_EQ(newer.content, read_file(path));
    // The build comes again whole or, from the older installed build, as a
    // delta: either way one transfer of it.
    EXPECT_EQ(++downloads, server.count_requests("GET /" + area + newer.name + " ") +
                               server.count_requests("GET /" + area + "deltas/" + newer.name + "/"));
    if (s.reason) {
      EXPECT_NE(std::string::npos, up.output.find(damaged_line(newer.name, s.reason) + "\n")) << up.output;
      EXPECT_NE(std::string::npos, up.output.find("Installed file '" + newer.name + "' was downloaded again.\n"))
          << up.output;
    }
    EXPECT_EQ(manifest_header + manifest_line(newer) + manifest_line(older),
              read_file(config("executables/update_manifest.lst")));

    // Server down: the older good build boots, the damaged one loses its
    // record and its file waits for the next update.
    install({newer, older});
    ASSERT_TRUE(write_file(path, s.on_disk));
    launcher_run down = run({}, nullptr, server_down);
    EXPECT_EQ(0, down.outcome.exit_status);
    EXPECT_EQ(booted_with(older.name), down.record) << down.output << down.log;
    EXPECT_NE(std::string::npos,
              down.output.find(damaged_line(newer.name, s.reason ? s.reason : "wrong size") + "\n"))
        << down.output;
    EXPECT_EQ(manifest_header + manifest_line(older), read_file(config("executables/update_manifest.lst")));
    EXPECT_EQ(s.on_disk, read_file(path));
  }
}

TEST_F(verified_boot_e2e, hash_text_without_digest_boots_as_before) {
  published build = {"tamsel_1.099", client_build("1.099")};
  install({build});
  std::string record = "0123456789abcdef " + std::to_string(build.content.size()) + " " + build.name + "\n";
  ASSERT_TRUE(write_file(config("executables/update_manifest.lst"), manifest_header + record));
  launcher_run r = run({}, nullptr, server_down);
  EXPECT_EQ(booted_with(build.name), r.record) << r.output << r.log;
  EXPECT_EQ(std::string::npos, r.output.find("Installed file")) << r.output;
  EXPECT_EQ(manifest_header + record, read_file(config("executables/update_manifest.lst")));
}

TEST_F(verified_boot_e2e, crash_detection_and_damage_together) {
  const published newest = {"tamsel_1.100", client_build("1.100")};
  const published middle = {"tamsel_1.099", client_build("1.099")};
  const published oldest = {"tamsel_1.098", client_build("1.098")};
  const std::string damage = "damaged bytes";
  struct scenario {
    const char *what;
    std::vector<published> installed;
    std::string bootname;
    const char *expect_booted;  // null: nothing boots
    bool damage_found;          // the check reached the damaged build
    std::vector<std::string> expect_log;
  };
  const std::vector<scenario> scenarios = {
      {"newest damaged, older failed last time: the older one is the last resort",
       {newest, middle},
       middle.name,
       "tamsel_1.099",
       true,
       {"Previous boot of image 'tamsel_1.099' failed.", "No other images, retrying."}},
      {"newest damaged, middle failed last time, oldest good: the oldest boots",
       {newest, middle, oldest},
       middle.name,
       "tamsel_1.098",
       true,
       {"Previous boot of image 'tamsel_1.099' failed.", "Skipping, will try older images."}},
      // Passed over by the crash-detect rule, so not even checked.
      {"the damaged build failed last time: the older one boots", {newest, middle}, newest.name, "tamsel_1.099",
       false, {"Previous boot of image 'tamsel_1.100' failed.", "Skipping, will try older images."}},
      {"the only build is damaged: it is never the last resort", {newest}, newest.name, nullptr, true, {}},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.what);
    install(s.installed, s.bootname);
    ASSERT_TRUE(write_file(config("executables/" + newest.name), damage));
    bool stayed = false;
    launcher_run r = run({}, s.expect_booted ? nullptr : dismiss_staying_window(&stayed), server_down);
    EXPECT_EQ(0, r.outcome.exit_status);
    EXPECT_EQ(!s.expect_booted, stayed);
    EXPECT_EQ(s.expect_booted ? booted_with(s.expect_booted) : "", r.record) << r.output << r.log;
    EXPECT_EQ(s.damage_found, r.output.find(damaged_line(newest.name, "wrong size")) != std::string::npos)
        << r.output;
    for (const auto &line : s.expect_log) EXPECT_TRUE(has_line(r.log, line)) << line << "\n" << r.log;
    EXPECT_EQ(std::string::npos, r.log.find("Trying executable '" + config("executables/" + newest.name)));
  }
}

// 'q' ends the launcher at once while a long check runs: ten sparse builds
// of 2 GiB - 1 bytes whose digests are all wrong, so the check reads 20 GiB
// (many seconds at any disk speed) unless the key ends it.
TEST_F(verified_boot_e2e, q_quits_at_once_while_checking) {
  install({});
  const long long size = (1LL << 31) - 1;
  std::string manifest = manifest_header;
  for (int i = 0; i < 10; i++) {
    std::string name = "tamsel_1.0" + std::to_string(10 + i);
    std::string path = config("executables/" + name);
    ASSERT_TRUE(write_file(path, ""));
    ASSERT_EQ(0, truncate(path.c_str(), size));
    manifest += sha256_hex("x") + " " + std::to_string(size) + " " + name + "\n";
  }
  ASSERT_TRUE(write_file(config("executables/update_manifest.lst"), manifest));
  double pressed = 0;
  launcher_run r = run({}, [&](pid_t pid) {
    x_window window = find_window(pid);
    usleep(1200 * 1000);  // past the boot's wait: only the check holds the boot now
    pressed = now_seconds();
    if (!window.id.empty()) key(window, "q");
  }, server_down);
  double after_key = now_seconds() - pressed;
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_EQ(0, r.outcome.exit_status);
  EXPECT_EQ("", r.record);
  EXPECT_LT(after_key, 3.0);
  EXPECT_EQ(manifest, read_file(config("executables/update_manifest.lst")));  // the check never finished
}
