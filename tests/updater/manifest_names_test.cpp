#include "updater/manifest_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "updater/file_manifest.h"
#include "updater/remote_manifest.h"
#include "util/buffer.h"

namespace {

struct name_case {
  std::string name;
  int accepted;
};

// The longest hash text a list may vouch for a file with (SHA-512), so the
// saved line is as long as a real record's can be.
const std::string sha512_text(128, 'e');

// The records a list with these names yields, parsed as the update run parses a list.
std::vector<std::string> names_through_the_list(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += sha512_text + " 1234 " + name + "\n";
  std::string compressed = compress_text(text, true);
  http_fetch_remote_manifest_data list;
  EXPECT_EQ(static_cast<int>(names.size()),
            list.parse_compressed(reinterpret_cast<const unsigned char *>(compressed.data()), compressed.size()));
  std::vector<std::string> parsed;
  for (const kvu_file_manifest_entry *e = list.first(); e; e = e->next) parsed.push_back(e->name);
  return parsed;
}

}  // namespace

// Every name the rule accepts is saved into the local manifest and read back
// as it was; what cannot come back (a 1.2 KB name used to make the manifest
// unreadable, and with it every installed build) is refused.
TEST(manifest_names, every_accepted_name_survives_a_manifest_save_and_load) {
  const std::string c255(255, 'c'), c256(256, 'c');
  const std::vector<name_case> cases = {
      {c255, 1},                                     // longest name: one 255-byte component
      {"dir/" + std::string(251, 'd'), 1},           // 255 bytes in all, with a folder
      {c256, 0},                                     // one 256-byte component
      {"dir/" + std::string(252, 'd'), 0},           // 256 bytes in all, short components
      {std::string(128, 'a') + "/" + std::string(126, 'b'), 1},  // 255 in two folders
      {std::string(1200, 'l'), 0},                   // the long name that lost the manifest
      {std::string(5000, 'l'), 0},
      {"tamsel 1.099 build", 1},                     // blanks inside
      {"trailing blank ", 1},
      {" leading blank", 0},                         // the record reader skips it
      {"клиент_β_1.2.exe", 1},                       // UTF-8
      {"\xf0\x9f\x9a\x80 rocket/\xe6\x9b\xb4\xe6\x96\xb0", 1},
      {std::string(85, 'x') + "\xe6\x9b\xb4\xe6\x96\xb0\xe6\x9b\xb4" + std::string(161, 'x'), 1},  // 255 with UTF-8
      {"#not a comment", 1},
      {"/lead/slash", 1},
      {"with\rreturn", 0},
  };
  temp_dir dir;
  const std::string path = dir / "update_manifest.lst";
  kvu_file_manifest saved;
  std::vector<std::string> expected;
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.name.size());
    EXPECT_EQ(c.accepted, kvu_is_safe_manifest_name(c.name.c_str())) << c.name;
    if (!kvu_is_safe_manifest_name(c.name.c_str())) continue;
    kvu_file_manifest_entry entry;
    entry.name = zarn_string_dup(c.name.c_str());
    entry.hash = zarn_string_dup(sha512_text.c_str());
    entry.size = 1234;
    saved.update_entry(&entry);
    expected.insert(expected.begin(), c.name);  // new entries go to the head
  }
  ASSERT_EQ(1, saved.save_file(path.c_str()));
  kvu_file_manifest loaded;
  ASSERT_EQ(static_cast<int>(expected.size()), loaded.load_file(path.c_str()));
  std::vector<std::string> names;
  for (const kvu_file_manifest_entry *e = loaded.first(); e; e = e->next) {
    names.push_back(e->name);
    EXPECT_EQ(sha512_text, e->hash);
    EXPECT_EQ(1234, e->size);
  }
  EXPECT_EQ(expected, names);
}

// The same names as they arrive: parsed from a list, each one the rule
// accepts comes back from the manifest byte for byte.
TEST(manifest_names, names_from_a_list_round_trip_through_the_manifest) {
  const std::vector<std::string> listed = {
      std::string(255, 'n'), "dir/" + std::string(251, 'd'), "a b c", "ünïcödé/ß", std::string(256, 'n'),
      std::string(1200, 'l'), "lock.tmp", "ok.exe"};
  std::vector<std::string> parsed = names_through_the_list(listed);
  ASSERT_EQ(listed, parsed);
  temp_dir dir;
  const std::string path = dir / "update_manifest.lst";
  kvu_file_manifest saved;
  std::vector<std::string> accepted;
  for (const std::string &name : parsed) {
    if (!kvu_is_safe_manifest_name(name.c_str())) continue;
    kvu_file_manifest_entry entry;
    entry.name = zarn_string_dup(name.c_str());
    entry.hash = zarn_string_dup(sha512_text.c_str());
    entry.size = 1234;
    saved.update_entry(&entry);
    accepted.push_back(name);
  }
  EXPECT_EQ(5u, accepted.size());
  ASSERT_EQ(1, saved.save_file(path.c_str()));
  kvu_file_manifest loaded;
  ASSERT_EQ(static_cast<int>(accepted.size()), loaded.load_file(path.c_str()));
  for (const std::string &name : accepted) {
    kvu_file_manifest_entry key;
    key.name = zarn_string_dup(name.c_str());
    const kvu_file_manifest_entry *found = loaded.get(&key);
    ASSERT_NE(nullptr, found) << name;
    EXPECT_EQ(sha512_text, found->hash);
  }
}

// The files the launcher keeps beside the builds are never a build's name,
// however the name is spelled; names that only resemble them are builds.
TEST(manifest_names, the_launchers_own_files_are_refused) {
  const std::vector<name_case> cases = {
      // The manifest and the temporaries of its atomic save.
      {"update_manifest.lst", 0},
      {"update_manifest.lst.tmp-4242-0", 0},
      {"update_manifest.lst.tmp", 0},
      // The download and its companions: delta result, delta, resume record
      // (and that record's own save temporaries).
      {"download.tmp", 0},
      {"download.tmp.new", 0},
      {"download.tmp.zst", 0},
      {"download.tmp.resume", 0},
      {"download.tmp.resume.tmp-17-3", 0},
      {"lock.tmp", 0},
      {"lock.tmp.old", 0},
      {"deltas", 0},
      {"deltas/client_2.exe/0123abcd.zst", 0},
      {"lock.tmp/inside", 0},  // would make the lock a folder
      // The old builds still to be removed, and its save temporaries.
      {"pending_removals.lst", 0},
      {"pending_removals.lst.tmp-99-1", 0},
      // Other spellings of the same files.
      {"LOCK.TMP", 0},
      {"Update_Manifest.LST", 0},
      {"Download.Tmp.New", 0},
      {"Deltas/x", 0},
      {"/lock.tmp", 0},
      {"//update_manifest.lst", 0},
      {"./download.tmp", 0},
      {"././lock.tmp", 0},
      {".//./deltas", 0},
      {"/./lock.tmp", 0},
      {".\\lock.tmp", 0},
      {"\\lock.tmp", 0},
      // Names of no file at all.
      {"/", 0},
      {"./", 0},
      {".", 0},
      {"//./", 0},
      // Builds that only look alike.
      {"lock.tmp2", 1},
      {"download.tmpx", 1},
      {"update_manifest.lst_old", 1},
      {"my_lock.tmp", 1},
      {"deltas_v2", 1},
      {"sub/lock.tmp", 1},
      {"sub/update_manifest.lst", 1},
      {".lock.tmp", 1},
      {"..lock.tmp", 1},
      {"client.exe", 1},
      {"/client.exe", 1},
      {"./client.exe", 1},
  };
  for (const name_case &c : cases) {
    EXPECT_EQ(c.accepted, kvu_is_safe_manifest_name(c.name.c_str())) << c.name;
    EXPECT_EQ(1 - c.accepted, kvu_is_launcher_file_name(c.name.c_str())) << c.name;
  }
}

TEST(manifest_names, beta_rule) {
  const std::vector<name_case> cases = {{"tamsel_1.100_beta", 1}, {"beta", 1},  {"betamax/x", 1}, {"tamsel_1.100", 0},
                                        {"BETA", 0},              {"b eta", 0}, {"", 0}};
  for (const name_case &c : cases) EXPECT_EQ(c.accepted, kvu_is_beta_manifest_name(c.name.c_str())) << c.name;
  EXPECT_EQ(0, kvu_is_beta_manifest_name(nullptr));
}

TEST(manifest_names, managed_file_path) {
  struct path_case {
    const char *directory;
    const char *name;
    const char *path;
  };
  const path_case cases[] = {
      {"/home/p/executables", "client.exe", "/home/p/executables/client.exe"},
      {"exe", "dir/client", "exe/dir/client"},
      // Below a directory a leading '/' stays inside it.
      {"exe", "/client", "exe//client"},
      // Without one it must not become an absolute path.
      {"", "/client", "client"},
      {nullptr, "//dir/client", "dir/client"},
      {"", "client", "client"},
  };
  for (const path_case &c : cases) {
    Buffer path;
    path.append("kept:");
    kvu_managed_file_path(&path, c.directory, c.name);
    EXPECT_EQ(std::string("kept:") + c.path, path.text()) << c.name;
  }
}
