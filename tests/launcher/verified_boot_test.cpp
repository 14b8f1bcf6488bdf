// The decisions of the verified boot as tables: the state a file check gives,
// what follows it, and the boot choice with checks and crash detection
// together. No files, no server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include <string>
#include <vector>

#include "launcher/launcher_state.h"
#include "launcher/boot.h"
#include "launcher/launcher_update.h"
#include "launcher/verified_boot.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/nginx_server.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/update_test_support.h"
#include "updater/fetch_plan.h"
#include "updater/file_digest.h"
#include "updater/file_updater.h"
#include "updater/update_mirrors.h"
#include "updater/update_run.h"

namespace {

// Checks how the launcher judges an installed build and what it does next. The table tests follow
// the decision in steps: a digest result becomes a build state, the state and the list give boot,
// repair or drop, and the states of all candidates give the build to start. The later tests run
// the same decisions over real files, with a local server that would hand out the build if asked.
// Those tests must point the global manifest, folder and crash file names at their own temporary
// directory before the check or job runs.
const char sha256_text[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(verified_boot, state_of_a_check) {
  struct scenario {
    int digest_result;
    // Only the form of this text counts here: the function receives the finished digest result and
    // sees no file.
    const char *hash;
    int require_digest;
    int state;
  };
  // A good result is not enough in signed mode. "0123456789abcdef" with zarn_digest_ok gives
  // build_verified when require_digest is 0 and build_no_digest when it is 1. A failed check keeps
  // its own state even if the hash text is no digest, as the last row shows.
  const scenario scenarios[] = {
      {zarn_digest_ok, sha256_text, 0, build_verified},
      {zarn_digest_ok, sha256_text, 1, build_verified},
      {zarn_digest_ok, "0123456789abcdef", 0, build_verified},  // not a digest: unsigned mode trusts the size
      {zarn_digest_ok, "0123456789abcdef", 1, build_no_digest},
      {zarn_digest_ok, "0123456789ABCDEF0123456789abcdef", 1, build_no_digest},  // uppercase is no digest
      {zarn_digest_size_mismatch, sha256_text, 0, build_wrong_size},
      {zarn_digest_hash_mismatch, sha256_text, 0, build_wrong_hash},
      {zarn_digest_unreadable, sha256_text, 0, build_unreadable},
      {zarn_digest_unreadable, "0123456789abcdef", 0, build_unreadable},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(std::to_string(s.digest_result) + " " + s.hash + " " + std::to_string(s.require_digest));
    EXPECT_EQ(s.state, launcher_build_state_for(s.digest_result, s.hash, s.require_digest));
  }
}

TEST(verified_boot, action_and_reason_after_a_check) {
  struct scenario {
    int state;
    // Whether the update list still names the build. A damaged build that is listed can be fetched
    // again; one that is not can only be dropped.
    int listed;
    int action;
    const char *reason;
  };
  const scenario scenarios[] = {
      {build_verified, 1, check_action_boot, nullptr},
      {build_verified, 0, check_action_boot, nullptr},
      {build_wrong_hash, 1, check_action_repair, "wrong hash"},
      {build_wrong_hash, 0, check_action_drop, "wrong hash"},
      {build_wrong_size, 1, check_action_repair, "wrong size"},
      {build_wrong_size, 0, check_action_drop, "wrong size"},
      {build_unreadable, 1, check_action_repair, "unreadable"},
      {build_unreadable, 0, check_action_drop, "unreadable"},
      {build_no_digest, 1, check_action_repair, "no digest to check"},
      {build_no_digest, 0, check_action_drop, "no digest to check"},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(std::to_string(s.state) + " listed " + std::to_string(s.listed));
    EXPECT_EQ(s.action, launcher_check_action_for(s.state, s.listed));
    // Ties three answers together: a state counts as damaged exactly when it has a damage text, so
    // build_verified must give 0 here and a null text below.
    EXPECT_EQ(s.reason != nullptr, launcher_build_damaged(s.state) == 1);
    if (s.reason) {
      EXPECT_STREQ(s.reason, launcher_build_damage_text(s.state));
    } else {
      EXPECT_EQ(nullptr, launcher_build_damage_text(s.state));
    }
  }
}

// Candidates are app_3, app_2, app_1 (boot order) unless a case says otherwise.
TEST(verified_boot, boot_choice_with_checks_and_crash_detection) {
  // One-letter names keep each row of states short enough to read as a list, newest build first.
  const int u = build_unchecked, v = build_verified, h = build_wrong_hash, s = build_wrong_size,
            f = build_start_failed, n = build_no_digest;
  struct scenario {
    const char *what;
    std::vector<int> states;
    // The build whose last start did not succeed, or "" for none. It is passed over at first, not
    // ruled out.
    const char *previous;
    int index;
    // 1 when the chosen build is still unchecked and must be checked before it starts; 0 when it
    // is verified or nothing was chosen.
    int check_first;
  };
  // Two rows show the limit of the last resort. With {u, h, s} and app_3 failed last time, the
  // other two are damaged, so the choice falls back to index 0. With {f, u, f} and app_2, the
  // others failed to start instead of being damaged, and the answer is -1.
  const std::vector<scenario> scenarios = {
      {"newest unchecked: check it first", {u, u, u}, "", 0, 1},
      {"newest verified: start it", {v, u, u}, "", 0, 0},
      {"damaged newest: next one is checked", {h, u, u}, "", 1, 1},
      {"damaged newest, next verified", {s, v, u}, "", 1, 0},
      {"no digest in signed mode counts as damaged", {n, v, u}, "", 1, 0},
      {"previous boot failed: passed over", {u, u, u}, "app_3", 1, 1},
      {"previous failed, the rest damaged: retried as the last build standing", {u, h, s}, "app_3", 0, 1},
      {"newest damaged, older one failed last time: it is the last resort", {h, u}, "app_2", 1, 1},
      {"newest damaged, older failed, another older one still standing", {h, u, u}, "app_2", 2, 1},
      {"failed image is skipped though every other start failed", {f, u, f}, "app_2", -1, 0},
      {"a start that failed is not repeated", {f, v, u}, "", 1, 0},
      {"every build damaged: nothing to start", {h, s, n}, "", -1, 0},
      {"only build, damaged and previous: never the last resort", {h}, "app_1", -1, 0},
      {"previous name not in the list", {u, u}, "app_9", 0, 1},
      {"empty list", {}, "", -1, 0},
  };
  for (const scenario &c : scenarios) {
    SCOPED_TRACE(c.what);
    int count = static_cast<int>(c.states.size());
    std::vector<std::string> name_text;
    // Names count down so that index 0 is the newest: three states give app_3, app_2, app_1.
    for (int i = 0; i < count; ++i) name_text.push_back("app_" + std::to_string(count - i));
    std::vector<const char *> names;
    // The pointers are taken only after name_text is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (const auto &name : name_text) names.push_back(name.c_str());
    // -1 is a value the table never expects, so a path that forgets to set the flag fails,
    // including the paths that choose nothing.
    int check_first = -1;
    EXPECT_EQ(c.index, launcher_next_boot_candidate(names.data(), c.states.data(), count, c.previous, &check_first));
    EXPECT_EQ(c.check_first, check_first);
  }
}

// Signed mode: a damaged build whose list record carries no SHA-256 (a hash
// text, or an MD5) is never downloaded again, since nothing signed vouches
// for the bytes; it is dropped and never booted. The server would serve
// other bytes of the right size.
TEST(verified_boot, signed_mode_never_repairs_from_a_record_without_sha256) {
  for (bool md5 : {false, true}) {
    SCOPED_TRACE(md5 ? "MD5 record" : "hash text record");
    temp_dir top;
    std::string exe = top / "executables";
    ASSERT_EQ(0, mkdir(exe.c_str(), 0700));
    // Both contents have 4000 bytes, so a size check cannot tell them apart.
    std::string good(4000, 'g'), evil(4000, 'E');
    std::string damaged = good;
    // One changed byte keeps the size and breaks the digest, which leads to build_wrong_hash and
    // not build_wrong_size.
    damaged[10] = 'x';
    ASSERT_TRUE(write_file(exe + "/app_2", damaged));
    // The local manifest holds the SHA-256 of the good bytes, so the damage is found; it is the
    // list record below that lacks one.
    ASSERT_TRUE(write_file(exe + "/update_manifest.lst", hex_digest("SHA256", good) + "       4000 app_2\n"));
    // These are globals that outlive a test, and append adds to what is there, so each is reset
    // first.
    manifest_file_name.reset();
    manifest_file_name.append((exe + "/update_manifest.lst").c_str());
    executable_dest_dir.reset();
    executable_dest_dir.append(exe.c_str());
    crash_detect_filename.reset();
    crash_detect_filename.append((top / "bootname.txt").c_str());

    fault_server server({fault_step::send(http_response(evil))});
    zarn_update_mirrors mirrors;
    ASSERT_TRUE(mirrors.parse(("127.0.0.1:" + std::to_string(server.port())).c_str()));
    zarn_mirror_connections connections(mirrors, zarn_default_connection_settings());
    // The plan keeps addresses of the mirrors and connections, so both must live until the check
    // has finished.
    const zarn_fetch_plan plan = {&mirrors, &connections, "/downloads/tamsel_v3", zarn_default_transfer_bounds(),
                                  zarn_default_transfer_bounds(), 30000};
    zarn_file_updater updater;
    ASSERT_TRUE(updater.set_download_target_directory(exe.c_str()));
    ASSERT_TRUE(updater.set_download_tmp_filename((exe + "/download.tmp").c_str()));
    ASSERT_TRUE(updater.use_local_manifest((exe + "/update_manifest.lst").c_str()));

    // The MD5 is that of the bytes the server would send. If an MD5 were accepted as proof, the
    // download would match and be installed, so this case cannot pass by a lucky mismatch.
    std::string hash = md5 ? hex_digest("MD5", evil) : "0123456789abcdef";
    kvu_file_manifest_entry listed;
    listed.name = zarn_string_dup("app_2");
    listed.hash = zarn_string_dup(hash.c_str());
    listed.size = 4000;

    // The order is begin, check, finish; the state is read afterwards.
    launcher_events.check.begin(1, &launcher_events);
    launcher_events.check.check_after_update_run({&updater, &listed, &plan, 0, nullptr});
    launcher_events.check.finish();
    // Dropping takes the record out of the manifest but leaves the file here: the damaged bytes
    // are unchanged on disk while the name is gone from the list.
    EXPECT_EQ(damaged, read_file(exe + "/app_2"));
    EXPECT_EQ(build_wrong_hash, launcher_events.check.recorded_state("app_2"));
    // No connection at all, so the build was not even requested.
    EXPECT_EQ(0, server.connection_count());
    EXPECT_EQ(std::string::npos, read_file(exe + "/update_manifest.lst").find("app_2"));
  }
}

// A signed list that pulls app_2, served by nginx, and a player who has it:
// the launcher's own job over the given manifest and folder.
struct pulled_setup {
  // Members are initialised in the order they are declared, and exe, key, temporary and trust are
  // built from top, so it has to stay first.
  temp_dir top;
  std::string exe = top / "executables";
  std::string one = std::string(3000, '1'), two = std::string(4000, '2');
  minisign_key key{top.path(), "k"};
  nginx_server nginx;
  std::string keys, temporary = exe + "/download.tmp", trust = top / "update_trust.lst", servers;

  // listed: the records the signed list names, besides the pulled mark.
  bool serve(const std::string &listed) {
    // The same path and list name appear again in run(); the two places must agree or the job asks
    // for files that are not there.
    const std::string area = "downloads/tamsel_v3/";
    const char *list_name = "manifest_macos_executables.txt.gz";
    keys = key.public_line();
    servers = nginx.host_port();
    // The chain stops at the first step that fails. It also creates the folder that install()
    // writes into, so serve() has to come first, and the list is signed only once it is in place.
    // The signed comment carries the pulled mark and expires a day from now.
    return key.ok() && nginx.running() && mkdir(exe.c_str(), 0700) == 0 &&
           nginx.put_file(area + list_name, compress_text(listed, true)) && nginx.put_file(area + "app_2", two) &&
           nginx.put_file(area + "app_1", one) &&
           key.sign(nginx.document_root() + "/" + area + list_name,
                    "serial:5 expires:" + std::to_string(time(nullptr) + 86400) + " pulled:app_2");
  }
  // The manifest always describes the intact app_2, whatever content is passed, so a changed
  // content becomes a damaged build. ASSERT macros need a function that returns void, unlike
  // serve().
  void install(const std::string &app_2_content) {
    ASSERT_TRUE(write_file(exe + "/app_1", one));
    ASSERT_TRUE(write_file(exe + "/app_2", app_2_content));
    ASSERT_TRUE(write_file(exe + "/update_manifest.lst",
                           "# m\n" + record_for("app_2", two) + "\n" + record_for("app_1", one) + "\n"));
    manifest_file_name.reset();
    manifest_file_name.append((exe + "/update_manifest.lst").c_str());
    executable_dest_dir.reset();
    executable_dest_dir.append(exe.c_str());
    crash_detect_filename.reset();
    crash_detect_filename.append((top / "bootname.txt").c_str());
  }
  void run() {
    // The job holds plain pointers into this object's strings and the global names, so neither may
    // change while it runs.
    zarn_update_job job = {{servers.c_str(), keys.c_str(), "", trust.c_str()},
                           "/downloads/tamsel_v3",
                           "manifest_macos_executables.txt.gz",
                           manifest_file_name.text(),
                           exe.c_str(),
                           temporary.c_str(),
                           crash_detect_filename.text(),
                           nullptr,
                           0,
                           &launcher_events,
                           zarn_default_update_bounds()};
    launcher_run_update_job(job);
  }
};

// Pulled, damaged and still named by the list: never downloaded again.
TEST(verified_boot, a_pulled_build_is_never_repaired) {
  pulled_setup s;
  // The list still names app_2. Damaged and listed would normally mean repair, so only the pulled
  // mark can prevent the download.
  ASSERT_TRUE(s.serve(record_for("app_2", s.two) + "\n" + record_for("app_1", s.one) + "\n"));
  std::string damaged = s.two;
  damaged[10] = 'x';
  s.install(damaged);
  s.run();
  // The space ends the path in the request line, so a longer name such as app_20 would not be
  // counted.
  EXPECT_EQ(0, s.nginx.count_requests("/app_2 ")) << "a pulled build was downloaded";
  EXPECT_FALSE(file_exists(s.exe + "/app_2"));
  EXPECT_EQ(std::string::npos, read_file(s.exe + "/update_manifest.lst").find("app_2"));
}

// Pulled, and the disk too full to record its removal: it stays on the
// disk and in the manifest, yet the boot never chooses it.
TEST(verified_boot, a_pulled_build_whose_removal_cannot_be_recorded_never_starts) {
  pulled_setup s;
  // Only app_1 is listed, and the app_2 installed below is intact, so its checksum gives no reason
  // to refuse it.
  ASSERT_TRUE(s.serve(record_for("app_1", s.one) + "\n"));
  // Lies outside the folder that gets the small file system, which will be full and is mounted
  // privately, so the result can be read after the run.
  std::string verdict = s.top / "verdict";
  private_mounts_result ran = run_with_private_mounts([&] { return mount_small_tmpfs(s.exe, "64k"); }, [&] {
    // Installed after the mount, because mounting over the folder hides what was in it.
    s.install(s.two);
    FILE *filler = fopen((s.exe + "/filler").c_str(), "wb");
    std::string block(1024, 'f');
    // The flush matters: fwrite may only fill stdio's buffer, and a full disk then shows up when
    // the data is written out.
    while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
    }
    fclose(filler);
    s.run();
    // The boot's choice over what the manifest on disk still lists.
    kvu_file_manifest manifest;
    // Read again from the disk, as a later start would see it: app_2 is still recorded there, and
    // its file still exists.
    manifest.load_file(manifest_file_name.text());
    manifest.remove_entries_for_deleted_files(s.exe.c_str());
    PointerArray<const kvu_file_manifest_entry> order;
    launcher_order_boot_candidates(manifest, 0, &order);
    std::vector<const char *> names;
    std::vector<int> states;
    for (int i = 0; i < order.count(); ++i) {
      names.push_back(order[i]->name);
      // The state recorded in memory is what has to keep app_2 from being chosen, since the
      // manifest no longer can.
      states.push_back(launcher_events.check.recorded_state(order[i]->name));
    }
    int check_first = 0;
    // The previous name is empty, so crash detection cannot be the reason that app_2 is passed
    // over.
    int chosen = launcher_next_boot_candidate(names.data(), states.data(), order.count(), "", &check_first);
    FILE *f = fopen(verdict.c_str(), "w");
    fprintf(f, "listed:%d chosen:%s\n", order.count(), chosen >= 0 ? names[chosen] : "(none)");
    fclose(f);
  });
  // Private mounts depend on the system's permissions, so their absence skips the test and does
  // not fail it.
  if (ran == private_mounts_unavailable) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(private_mounts_done, ran);
  // "listed:2" proves that the removal really was not recorded; without it, "chosen:app_1" would
  // say little.
  EXPECT_EQ("listed:2 chosen:app_1\n", read_file(verdict));
}

}  // namespace
