// What an update run finds in its folder from earlier runs: links planted at
// the names it writes, and what a run killed half-way left behind (save
// temporaries, resume records, builds and downloads already complete).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "tests/support/nginx_server.h"
#include "tests/support/report_capture.h"
#include "tests/updater/manifest_entry_support.h"
#include "tests/updater/update_test_support.h"
#include "updater/download_resume.h"
#include "updater/file_manifest.h"
#include "updater/update_run.h"

namespace {

const char *const root = "/downloads/tamsel_v3";
const char *const list_name = "manifest_macos_executables.txt.gz";

bool is_link(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::vector<std::string> names_in(const std::string &directory) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

bool is_regular(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Runs the function in a child process that then ends at once, as a kill
// would end it: no destructor or clean-up of the child runs.
template <typename F>
void in_killed_child(F body) {
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    body();
    _exit(0);
  }
  ASSERT_EQ(child, waitpid(child, nullptr, 0));
}

// A player's folder and an update server (nginx) holding client_2.exe; the
// player has client_1.exe installed and recorded, a possible delta base.
struct player {
  nginx_server nginx;
  temp_dir dir;
  std::string exe = dir / "executables";
  std::string manifest = exe + "/update_manifest.lst";
  std::string temporary = exe + "/download.tmp";
  std::string victim = dir / "victim";
  const std::string old_build = noise(60000, 31);
  const std::string build = old_build + noise(700, 32);

  player() {
    global_verbose_level = 0;
    EXPECT_EQ(0, mkdir(exe.c_str(), 0700));
    EXPECT_TRUE(write_file(exe + "/client_1.exe", old_build));
    EXPECT_TRUE(write_file(manifest, record_for("client_1.exe", old_build) + "\n"));
    EXPECT_TRUE(write_file(victim, "precious bytes of another program\n"));
  }
  bool serve(const std::string &name, const std::string &content) {
    return nginx.put_file(std::string(root + 1) + "/" + name, content);
  }
  // The list names client_2.exe with the digest given; the whole file is served.
  bool serve_build(const char *digest = "SHA256") {
    return serve("client_2.exe", build) &&
           serve(list_name, compress_text(record_for("client_2.exe", build, digest) + "\n", true));
  }
  bool serve_delta() {
    if (!write_file(dir / "old", old_build) || !write_file(dir / "new", build)) return false;
    if (system(("zstd -q -f --patch-from='" + dir / "old" + "' '" + dir / "new" + "' -o '" + dir / "patch" + "'")
                   .c_str()) != 0)
      return false;
    return serve("deltas/client_2.exe/" + hex_digest("SHA256", old_build) + ".zst", read_file(dir / "patch"));
  }
  // Records client_2.exe as installed, as a finished run would.
  void install() {
    ASSERT_TRUE(write_file(exe + "/client_2.exe", build));
    ASSERT_TRUE(write_file(manifest, read_file(manifest) + record_for("client_2.exe", build) + "\n"));
  }
  int run() {
    stdout_capture out;
    int result = run_executable_updater(nullptr, nginx.host_port().c_str(), root, list_name, manifest.c_str(),
                                        exe.c_str(), temporary.c_str());
    printed = out.text();
    return result;
  }
  int whole_file_requests() { return nginx.count_requests("/client_2.exe "); }
  bool manifest_records_build() {
    return read_file(manifest).find(" client_2.exe\n") != std::string::npos &&
           read_file(manifest).find(hex_digest("SHA256", build)) != std::string::npos;
  }
  std::string printed;
};

// ---- planted links ----

struct link_case {
  const char *name;       // where the link is planted, below executables/
  int by_delta;           // the build comes by a delta (else as a whole file)
  int reported;           // the link is reported when removed
};

// A link at each name the run writes, pointing outside the folder: the run
// installs the build as a regular file, never changes the link's target, and
// leaves no link behind.
TEST(planted_links, never_written_through_and_removed) {
  const std::vector<link_case> cases = {
      {"download.tmp", 0, 1},
      {"download.tmp.resume", 0, 1},
      {"download.tmp.zst", 1, 1},
      {"download.tmp.new", 1, 1},
      {"client_2.exe", 0, 0},         // the rename target: rename replaces the link
      {"update_manifest.lst", 0, 0},  // the save's rename replaces it too
  };
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.name);
    player p;
    ASSERT_TRUE(p.nginx.running()) << p.nginx.failure();
    ASSERT_TRUE(p.serve_build());
    if (c.by_delta) {
      ASSERT_TRUE(p.serve_delta());
    }
    const std::string link = p.exe + "/" + c.name;
    unlink(link.c_str());
    ASSERT_EQ(0, symlink(p.victim.c_str(), link.c_str()));
    const std::string victim_before = read_file(p.victim);
    report_capture reports(1);
    EXPECT_EQ(1, p.run());

    EXPECT_EQ(victim_before, read_file(p.victim));
    EXPECT_TRUE(is_regular(p.exe + "/client_2.exe"));
    EXPECT_TRUE(p.build == read_file(p.exe + "/client_2.exe"));
    EXPECT_TRUE(p.manifest_records_build()) << read_file(p.manifest);
    EXPECT_FALSE(is_link(link));
    EXPECT_EQ(c.by_delta ? 0 : 1, p.whole_file_requests());
    EXPECT_EQ(c.reported != 0, reports.has_line(link)) << reports.text();
    EXPECT_EQ(c.reported != 0, reports.contains("symbolic link in place of a file to be written, removed."));
  }
}

// ---- leftovers of a killed run ----

// A run killed during the saves of the manifest and of the resume record
// leaves their temporary files; the next start has nothing to update (so
// saves nothing) and still leaves none behind.
TEST(crash_leftovers, a_killed_save_leaves_no_temporary_file_for_the_next_start) {
  player p;
  ASSERT_TRUE(p.nginx.running()) << p.nginx.failure();
  ASSERT_TRUE(p.serve_build());
  p.install();
  const std::string record_path = p.temporary + ".resume";
  in_killed_child([&] {
    // Killed with both files open: the saves' own temporaries, named as the
    // saves name them.
    zarn_atomic_file *manifest_save = new zarn_atomic_file, *record_save = new zarn_atomic_file;
    if (manifest_save->open(p.manifest.c_str())) fputs("half a manifest", manifest_save->stream());
    if (record_save->open(record_path.c_str())) fputs("half a record", record_save->stream());
    fflush(nullptr);
  });
  int temporaries = 0;
  for (const std::string &name : names_in(p.exe)) temporaries += name.find(".tmp-") != std::string::npos;
  ASSERT_EQ(2, temporaries);
  const std::string manifest_before = read_file(p.manifest);

  EXPECT_EQ(1, p.run());
  EXPECT_NE(std::string::npos, p.printed.find("Everything appears to be up to date already.")) << p.printed;
  for (const std::string &name : names_in(p.exe)) EXPECT_EQ(std::string::npos, name.find(".tmp-")) << name;
  EXPECT_EQ(manifest_before, read_file(p.manifest));
  EXPECT_EQ(0, p.whole_file_requests());
}

// A run killed after installing a build and before dropping the resume record
// of its download leaves the record. It goes at the next start when the build
// it names is installed with its digest, and only then.
TEST(crash_leftovers, a_resume_record_of_an_installed_build_is_dropped) {
  struct {
    const char *name;
    int record_installed_build;  // the record names client_2.exe as installed
    int dropped;
  } cases[] = {{"record of the installed build", 1, 1}, {"record of a build not installed", 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    player p;
    ASSERT_TRUE(p.nginx.running()) << p.nginx.failure();
    ASSERT_TRUE(p.serve_build());
    p.install();
    const std::string other = noise(5000, 33);
    auto recorded = entry_from(c.record_installed_build ? record_for("client_2.exe", p.build)
                                                         : record_for("client_3.exe", other));
    const std::string partial = (c.record_installed_build ? p.build : other).substr(0, 1000);
    ASSERT_TRUE(write_file(p.temporary, partial));
    ASSERT_EQ(1, zarn_resume_record_save((p.temporary + ".resume").c_str(), recorded.get()));

    EXPECT_EQ(1, p.run());
    EXPECT_EQ(0, p.whole_file_requests());
    EXPECT_EQ(!c.dropped, file_exists(p.temporary + ".resume"));
    EXPECT_EQ(c.dropped ? 0u : partial.size(), read_file(p.temporary).size());
    EXPECT_TRUE(p.build == read_file(p.exe + "/client_2.exe"));
  }
}

struct on_disk_case {
  const char *name;
  const char *digest;     // of the list record
  int in_place;           // 1: the build's file is at its name; 2: the same size, other bytes
  int downloaded;         // 1: download.tmp holds it complete, with a record; 2: the same size, other bytes
  int delta_result;       // 1: download.tmp.new holds it (a checked delta result); 2: the same size, other bytes
  int requests;           // whole-file GETs expected
};

// A run killed after the rename of a new build and before the manifest save,
// or before the rename of a complete, checked download or delta result,
// leaves the right bytes on disk: the next start records them without
// fetching the build (or its delta) again, when the list gives their
// SHA-256; other bytes, or another hash text, download as before.
TEST(crash_leftovers, bytes_already_on_disk_are_recorded_without_a_download) {
  const std::vector<on_disk_case> cases = {
      {"build in place, not recorded", "SHA256", 1, 0, 0, 0},
      {"complete download.tmp named by its record", "SHA256", 0, 1, 0, 0},
      {"checked delta result in download.tmp.new", "SHA256", 0, 0, 1, 0},
      {"build in place, list without a SHA-256", "MD5", 1, 0, 0, 1},
      {"complete download.tmp, list without a SHA-256", "MD5", 0, 1, 0, 1},
      {"delta result, list without a SHA-256", "MD5", 0, 0, 1, 1},
      {"other bytes of the same size in place", "SHA256", 2, 0, 0, 1},
      {"other bytes of the same size in download.tmp", "SHA256", 0, 2, 0, 1},
      {"other bytes of the same size in download.tmp.new", "SHA256", 0, 0, 2, 1},
  };
  for (const on_disk_case &c : cases) {
    SCOPED_TRACE(c.name);
    player p;
    ASSERT_TRUE(p.nginx.running()) << p.nginx.failure();
    ASSERT_TRUE(p.serve_build(c.digest));
    std::string impostor = p.build;
    impostor[100] ^= 1;
    if (c.in_place) {
      ASSERT_TRUE(write_file(p.exe + "/client_2.exe", c.in_place == 1 ? p.build : impostor));
    }
    if (c.downloaded) {
      ASSERT_TRUE(write_file(p.temporary, c.downloaded == 1 ? p.build : impostor));
      auto recorded = entry_from(record_for("client_2.exe", p.build, c.digest));
      ASSERT_EQ(1, zarn_resume_record_save((p.temporary + ".resume").c_str(), recorded.get()));
    }
    if (c.delta_result) {
      ASSERT_TRUE(write_file(p.temporary + ".new", c.delta_result == 1 ? p.build : impostor));
    }
    EXPECT_EQ(1, p.run());
    EXPECT_EQ(c.requests, p.whole_file_requests());
    if (!c.requests) {
      EXPECT_EQ(0, p.nginx.count_requests("/deltas/"));
    }
    EXPECT_TRUE(is_regular(p.exe + "/client_2.exe"));
    EXPECT_TRUE(p.build == read_file(p.exe + "/client_2.exe"));
    EXPECT_NE(std::string::npos, read_file(p.manifest).find(" client_2.exe\n")) << read_file(p.manifest);
    EXPECT_FALSE(file_exists(p.temporary + ".resume"));
    EXPECT_EQ(0u, read_file(p.temporary).size());
    if (c.delta_result && !strcmp(c.digest, "SHA256")) {
      EXPECT_FALSE(file_exists(p.temporary + ".new"));  // put in place, or dropped by the delta tried
    }
  }
}

}  // namespace
