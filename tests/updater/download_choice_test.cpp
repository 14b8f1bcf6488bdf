// The selection rule as a table: which listed records a run downloads, and
// why, from the list, the local manifest, the files on disk and the beta
// setting alone. No server, no files.
#include "updater/download_choice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "updater/file_manifest.h"
#include "util/buffer.h"

namespace {

struct record {
  const char *name;  // null: a record without a name
  const char *hash;
  int size;
};

struct fixture {
  std::vector<kvu_file_manifest_entry *> listed;
  kvu_file_manifest installed;
  std::map<std::string, long long> disk;  // size of the file at a name's place
  std::vector<std::string> not_for_player;

  ~fixture() {
    for (kvu_file_manifest_entry *e : listed) delete e;
  }
  void list(const record &r) {
    kvu_file_manifest_entry *e = new kvu_file_manifest_entry;
    e->name = r.name ? zarn_string_dup(r.name) : nullptr;
    e->hash = zarn_string_dup(r.hash);
    e->size = r.size;
    if (!listed.empty()) listed.back()->next = e;
    listed.push_back(e);
  }
  void install(const record &r, long long size_on_disk) {
    kvu_file_manifest_entry e;
    e.name = zarn_string_dup(r.name);
    e.hash = zarn_string_dup(r.hash);
    e.size = r.size;
    installed.update_entry(&e);
    disk[r.name] = size_on_disk;
  }
  static long long size_on_disk(const char *name, void *context) {
    const fixture *f = static_cast<const fixture *>(context);
    auto it = f->disk.find(name);
    return it == f->disk.end() ? -1 : it->second;
  }
  static int is_listed(const kvu_file_manifest_entry *record, void *context) {
    const fixture *f = static_cast<const fixture *>(context);
    for (const std::string &name : f->not_for_player)
      if (name == record->name) return 0;
    return 1;
  }
  std::vector<zarn_download_choice> choose(int beta, bool with_filter = false) {
    zarn_choice_inputs in = {listed.empty() ? nullptr : listed.front(), &installed, beta, size_on_disk,
                             with_filter ? is_listed : nullptr, this, nullptr};
    std::vector<zarn_download_choice> out;
    zarn_choose_downloads(in, &out);
    return out;
  }
};

const record app3 = {"app_3", "3333333333", 300};
const record app2 = {"app_2", "2222222222", 200};
const record app1 = {"app_1", "1111111111", 100};
const record beta3 = {"app_3_beta", "b333333333", 30};
const record beta2 = {"app_2_beta", "b222222222", 20};

TEST(download_choice, the_first_of_each_kind_by_version_and_any_file_of_the_wrong_size) {
  struct expectation {
    int reason;
    int on_disk;
  };
  struct {
    const char *name;
    int beta;
    std::vector<expectation> expected;  // per listed record: app_3, app_2, app_1, app_3_beta, app_2_beta
  } cases[] = {
      // app_3 is new, app_2 is installed but its file has another size, app_1
      // is installed and intact, the betas are new.
      {"beta off",
       0,
       {{zarn_choice_first, 0},
        {zarn_choice_size_differs, 1},
        {zarn_choice_up_to_date, 1},
        {zarn_choice_not_first, 0},
        {zarn_choice_not_first, 0}}},
      {"beta on",
       1,
       {{zarn_choice_first, 0},
        {zarn_choice_size_differs, 1},
        {zarn_choice_up_to_date, 1},
        {zarn_choice_first_beta, 0},
        {zarn_choice_not_first, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fixture f;
    for (const record &r : {app3, app2, app1, beta3, beta2}) f.list(r);
    f.install(app2, 199);
    f.install(app1, 100);
    std::vector<zarn_download_choice> got = f.choose(c.beta);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(f.listed[i]->name);
      EXPECT_EQ(got[i].record, f.listed[i]);
      EXPECT_EQ(got[i].reason, c.expected[i].reason);
      EXPECT_EQ(got[i].on_disk, c.expected[i].on_disk);
      const int downloads = c.expected[i].reason == zarn_choice_first ||
                            c.expected[i].reason == zarn_choice_first_beta ||
                            c.expected[i].reason == zarn_choice_size_differs;
      EXPECT_EQ(got[i].chosen, downloads);
    }
  }
}

TEST(download_choice, an_installed_first_build_means_no_later_build_of_its_kind_is_fetched) {
  fixture f;
  for (const record &r : {app3, app2}) f.list(r);
  f.install(app3, 300);
  std::vector<zarn_download_choice> got = f.choose(0);
  EXPECT_EQ(got[0].reason, zarn_choice_up_to_date);
  EXPECT_EQ(got[1].reason, zarn_choice_not_first);  // missing, but not the first
  EXPECT_EQ(got[1].chosen, 0);
}

TEST(download_choice, a_manifest_entry_with_another_hash_or_size_is_not_up_to_date) {
  for (const record &installed : {record{"app_3", "3333333334", 300}, record{"app_3", "3333333333", 301}}) {
    fixture f;
    f.list(app3);
    f.install(installed, 300);  // the file on disk has the listed size
    EXPECT_EQ(f.choose(0)[0].reason, zarn_choice_first) << installed.hash << " " << installed.size;
  }
}

TEST(download_choice, unsafe_and_nameless_records_are_never_chosen) {
  fixture f;
  f.list({nullptr, "0000000000", 1});
  f.list({"../escape", "4444444444", 4});  // unsafe, but the first ordinary record
  f.list(app3);
  f.list({"lock.tmp.beta", "5555555555", 5});  // the launcher's own file, and beta
  f.list(beta3);
  std::vector<zarn_download_choice> got = f.choose(1);
  EXPECT_EQ(got[0].reason, zarn_choice_no_name);
  EXPECT_EQ(got[1].reason, zarn_choice_unsafe_name);
  // No later record stands in for a refused first one.
  EXPECT_EQ(got[2].reason, zarn_choice_not_first);
  EXPECT_EQ(got[3].reason, zarn_choice_unsafe_name);
  EXPECT_EQ(got[4].reason, zarn_choice_not_first);
  for (const zarn_download_choice &c : got) EXPECT_EQ(c.chosen, 0);
}

TEST(download_choice, a_record_the_player_is_not_to_have_counts_as_not_listed) {
  fixture f;
  for (const record &r : {app3, app2, beta3, beta2}) f.list(r);
  f.disk["app_3"] = 1;  // even a wrong size on disk does not bring it
  f.not_for_player = {"app_3", "app_3_beta"};
  std::vector<zarn_download_choice> got = f.choose(1, true);
  EXPECT_EQ(got[0].reason, zarn_choice_not_listed);
  EXPECT_EQ(got[1].reason, zarn_choice_first);  // the newest the player may have
  EXPECT_EQ(got[2].reason, zarn_choice_not_listed);
  EXPECT_EQ(got[3].reason, zarn_choice_first_beta);
}

// The disk as the run asks it, counting the questions: the size of the file
// at a name's place below dir, or -1.
struct counted_disk {
  std::string dir;
  int asked = 0;
  static long long size_on_disk(const char *name, void *context) {
    counted_disk *d = static_cast<counted_disk *>(context);
    ++d->asked;
    struct stat info;
    const std::string path = d->dir + "/" + (name[0] == '/' ? name + 1 : name);
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
  }
};

// A long list beside a folder holding a few files: the disk is asked only
// about the records that can name one of them (a leading '/' dropped, ASCII
// case ignored; below a link, or a name not written plainly, the disk
// answers), and the choice is the one that asks about every record. A folder
// that cannot be read leaves every record asked.
TEST(download_choice, a_long_list_asks_the_disk_only_about_names_the_folder_holds) {
  temp_dir dir, elsewhere;
  ASSERT_TRUE(write_file(dir / "app_2", std::string(199, 'x')));
  ASSERT_TRUE(write_file(dir / "app_1", std::string(100, 'x')));
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0700));
  ASSERT_TRUE(write_file(dir / "sub/app_9", std::string(9, 'x')));
  ASSERT_TRUE(write_file(elsewhere / "f", std::string(5, 'x')));
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (dir / "linked").c_str()));
  fixture f;
  const int others = 20000;
  for (int i = 0; i < others; ++i) {
    std::string name = "sub/build_" + std::to_string(i) + "/client.exe";
    f.list({name.c_str(), "0123456789", i});
  }
  // Asked: app_2 (its size differs: chosen), sub/app_9, sub//app_9, linked/f,
  // /app_1 and APP_2 (a case match; no such file here). Not asked: app_3,
  // sub/other and nothere/app_2.
  const std::vector<record> named = {app3,
                                     app2,
                                     {"sub/app_9", "9999999999", 9},
                                     {"sub//app_9", "9999999999", 9},
                                     {"linked/f", "5555555555", 5},
                                     {"/app_1", "1111111111", 100},
                                     {"APP_2", "2222222222", 200},
                                     {"sub/other", "2222222222", 200},
                                     {"nothere/app_2", "2222222222", 200}};
  for (const record &r : named) f.list(r);
  const int listed_count = others + static_cast<int>(named.size());

  struct {
    const char *name;
    std::string folder;  // read for the choice
    int asked;
  } cases[] = {{"the folder read", dir.path(), 6}, {"a folder that cannot be read", dir / "missing", listed_count}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    counted_disk every{dir.path()}, few{dir.path()};
    zarn_folder_entries folder;
    EXPECT_EQ(c.asked == 6, folder.read(c.folder.c_str()) == 1);
    zarn_choice_inputs all = {f.listed.front(), &f.installed, 0, counted_disk::size_on_disk, nullptr, &every, nullptr};
    zarn_choice_inputs listed = all;
    listed.context = &few;
    listed.folder = &folder;
    std::vector<zarn_download_choice> by_stat, by_folder;
    zarn_choose_downloads(all, &by_stat);
    zarn_choose_downloads(listed, &by_folder);
    EXPECT_EQ(listed_count, every.asked);
    EXPECT_EQ(c.asked, few.asked);
    ASSERT_EQ(by_stat.size(), by_folder.size());
    int chosen = 0;
    for (size_t i = 0; i < by_stat.size(); ++i) {
      SCOPED_TRACE(by_stat[i].record->name);
      EXPECT_EQ(by_stat[i].reason, by_folder[i].reason);
      EXPECT_EQ(by_stat[i].on_disk, by_folder[i].on_disk);
      EXPECT_EQ(by_stat[i].chosen, by_folder[i].chosen);
      chosen += by_folder[i].chosen;
    }
    EXPECT_EQ(2, chosen);  // the first record, and app_2 of the wrong size
    EXPECT_EQ(zarn_choice_size_differs, by_folder[others + 1].reason);
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(1, by_folder[others + i].on_disk) << named[i].name;
  }
}

// The walk of a hostile game folder: a link loop is not followed, a FIFO
// does not hang it, names outside ASCII are the disk's to match, and a folder
// nested past the limit makes the disk answer for every name.
TEST(download_choice, the_folder_walk_holds_on_hostile_folders) {
  temp_dir dir;
  ASSERT_EQ(0, symlink((dir / "loop").c_str(), (dir / "loop").c_str()));
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0600));
  ASSERT_TRUE(write_file(dir / "app_1", "x"));
  // Names a case-insensitive file system folds beyond ASCII: "\u00e4rger"
  // is "\u00c4rger" there, and "\u212aey" (a Kelvin sign) is "key".
  ASSERT_EQ(0, mkdir((dir / "intl").c_str(), 0700));
  ASSERT_TRUE(write_file(dir / "intl/\xc3\xa4rger", "x"));
  ASSERT_TRUE(write_file(dir / "intl/\xe2\x84\xaa" "ey", "x"));
  zarn_folder_entries folder;
  ASSERT_EQ(1, folder.read(dir.path().c_str()));
  struct {
    const char *name;
    int may_hold;
  } names[] = {{"loop", 1}, {"loop/x", 1}, {"pipe", 1}, {"app_1", 1}, {"App_1", 1}, {"gone", 0}, {"app_1/x", 0},
               {"./gone", 1}, {"gone/", 1}, {"intl/\xc3\x84rger", 1}, {"intl/key", 1}, {"\xc3\x84rger", 1},
               {"Intl", 1}, {"gone/\xc3\xa4rger", 1}};
  for (const auto &n : names) EXPECT_EQ(n.may_hold, folder.may_hold(n.name)) << n.name;

  std::string deep = dir / "deep";
  for (int level = 0; level < 40; ++level) {
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    deep += "/d";
  }
  EXPECT_EQ(0, folder.read(dir.path().c_str()));
  EXPECT_EQ(1, folder.may_hold("gone"));
}

// The walk's bounds hold against what a planter can make cheaply: names that
// differ only in case count as the entries they are (more than 100,000 of them
// make the disk answer for every name), and folders nested under long names
// are not walked past the longest record name, so that their paths neither
// cost the heap nor run into the depth bound.
TEST(download_choice, the_folder_walk_stays_bounded_on_planted_trees) {
  {
    SCOPED_TRACE("100,001 names differing only in case");
    temp_dir dir;
    const std::string base = "abcdefghijklmnopq";  // 17 letters: 131,072 spellings
    for (int n = 0; n <= 100000; ++n) {
      std::string name = base;
      for (size_t bit = 0; bit < name.size(); ++bit)
        if (n & (1 << bit)) name[bit] = static_cast<char>(name[bit] - 'a' + 'A');
      int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << name;
      close(fd);
    }
    zarn_folder_entries folder;
    EXPECT_EQ(0, folder.read(dir.path().c_str()));
    EXPECT_EQ(1, folder.may_hold("gone"));
  }
  struct {
    const char *what;
    int levels;  // folders of 250-character names, each in the one before
    int files;   // in the deepest
  } trees[] = {{"31 levels, 10,000 files at the bottom", 31, 10000}, {"40 levels", 40, 1}};
  for (const auto &t : trees) {
    SCOPED_TRACE(t.what);
    temp_dir dir;
    ASSERT_TRUE(write_file(dir / "app_1", "x"));
    const std::string long_name(250, 'd');
    int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < t.levels && at >= 0; ++level) {
      ASSERT_EQ(0, mkdirat(at, long_name.c_str(), 0700));
      int below = openat(at, long_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(at);
      at = below;
    }
    ASSERT_GE(at, 0);
    for (int n = 0; n < t.files; ++n) {
      int fd = openat(at, ("f" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    close(at);
    // The heap in use, small blocks and mapped ones (glibc's count; a
    // sanitizer's own allocator leaves it still).
    auto heap_in_use = [] {
      const struct mallinfo2 now = mallinfo2();
      return now.uordblks + now.hblkhd;
    };
    const size_t heap_before = heap_in_use();
    zarn_folder_entries folder;
    EXPECT_EQ(1, folder.read(dir.path().c_str()));
    const size_t heap_after = heap_in_use();
    EXPECT_LT(heap_after > heap_before ? heap_after - heap_before : 0, size_t(4) << 20) << "bytes kept by the walk";
    EXPECT_EQ(1, folder.may_hold("app_1"));
    EXPECT_EQ(0, folder.may_hold("gone"));
    EXPECT_EQ(1, folder.may_hold(long_name.c_str()));
  }
}

TEST(download_choice, an_empty_list_chooses_nothing) {
  fixture f;
  EXPECT_TRUE(f.choose(1).empty());
}

}  // namespace
