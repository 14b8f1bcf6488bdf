/*
 * Puts the manifest code through its text form and its list form: single lines through the record
 * parser and writer, and whole lists through load, lookup, update, removal and save. Lists are
 * written into a temporary folder or built from entries, and the linked entries are then flattened
 * into plain records, so one comparison covers content, order and count. Captured reports are
 * compared with exact texts, because a quiet result and a reported one are different outcomes
 * here. After a removal the name lookup is probed as well, since list and lookup must agree.
 */
#include "updater/file_manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "util/buffer.h"

namespace fs = std::filesystem;

namespace {

// A value copy of one manifest entry. The entries hold C strings, and comparing those directly
// would compare pointers instead of text.
struct record {
  std::string hash;
  int size;
  std::string name;
  bool operator==(const record &o) const { return hash == o.hash && size == o.size && name == o.name; }
};

// Lets a failed comparison show readable records; it has to sit in the same namespace as the type
// for the test library to find it.
std::ostream &operator<<(std::ostream &o, const record &r) {
  return o << "{" << r.hash << ", " << r.size << ", '" << r.name << "'}";
}

// Flattens the list in link order. The guard ends the walk after 100000 entries, so a list that
// was linked into a ring fails a comparison instead of hanging the run, and null strings become
// "(null)" because a std::string cannot be built from a null pointer.
std::vector<record> records_of(const kvu_file_manifest &m) {
  std::vector<record> all;
  int guard = 0;
  for (const kvu_file_manifest_entry *e = m.first(); e && guard < 100000; e = e->next, ++guard)
    all.push_back({e->hash ? e->hash : "(null)", e->size, e->name ? e->name : "(null)"});
  return all;
}

// Forty digits are long enough for save_file() to stay quiet; a hash of 12 draws a report in the
// layout test below.
const char hash40[] = "0123456789abcdef0123456789abcdef01234567";

// The exact text save_file() puts ahead of the records, blank line included. Loading has to skip
// all of it.
const char manifest_header[] =
    "# This is an automatically generated file - do not modify\n"
    "# It contains a list of the files currently managed by the\n"
    "# updater.  Changing or deleting it may cause your next\n"
    "# update to download far more things than it needs.\n"
    "\n";

}  // namespace

// Shows how lenient the parser is. Only the first ten hash characters have to be lowercase hex
// digits, so "0123456789ABCxyz" passes while "012345678A" fails further down. The size stops at
// its first non-digit ("12ab" gives 12), and the name runs to the end of the line with its
// trailing blanks. A carriage return stays in the fields; dropping it is left to load_file().
TEST(manifest_record, accepts_records) {
  struct {
    const char *line;
    record expected;
  } cases[] = {
      {"0123456789abcdef0123 1234 client_v1", {"0123456789abcdef0123", 1234, "client_v1"}},
      {" \t 0123456789 \t 77\t\tdir/sub file  ", {"0123456789", 77, "dir/sub file  "}},
      {"0123456789ABCxyz -5 n", {"0123456789ABCxyz", -5, "n"}},
      {"abcdefabcd +8 n", {"abcdefabcd", 8, "n"}},
      {"abcdefabcd 12ab n", {"abcdefabcd", 12, "n"}},
      {"abcdefabcd\r 3 name\r", {"abcdefabcd\r", 3, "name\r"}},
      {"abcdefabcd 3 # not a comment", {"abcdefabcd", 3, "# not a comment"}},
  };
  for (const auto &c : cases) {
    report_capture cap;
    kvu_file_manifest_entry *entry = nullptr;
    // An assertion, not an expectation, because the entry is dereferenced just below.
    ASSERT_EQ(parse_manifest_entry("file manifest", c.line, &entry), 1) << c.line;
    ASSERT_NE(entry, nullptr) << c.line;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((record{entry->hash, entry->size, entry->name}), c.expected);
    EXPECT_EQ(entry->next, nullptr);
    // The parser hands the entry over, so its caller deletes it.
    delete entry;
    EXPECT_EQ(cap.text(), "") << c.line;
  }
}

// Round trip of writer and parser at the edges: size 0, the largest int, a name with trailing
// blanks and one that looks like a comment.
TEST(manifest_record, written_records_parse_back_and_long_ones_are_refused) {
  const record cases[] = {
      {hash40, 1234, "client_v1"},
      {hash40, 0, "dir/sub file  "},
      {hash40, INT_MAX, "# not a comment"},
  };
  for (const record &c : cases) {
    Buffer line;
    ASSERT_EQ(kvu_append_manifest_record(&line, c.hash.c_str(), c.size, c.name.c_str()), 1);
    std::string text = line.text();
    ASSERT_EQ(text.back(), '\n');
    // The writer ends a record with a newline, while the parser takes a line without one and would
    // make it part of the name.
    text.pop_back();
    kvu_file_manifest_entry *entry = nullptr;
    ASSERT_EQ(parse_manifest_entry("downloaded data", text.c_str(), &entry), 1) << text;
    ASSERT_NE(entry, nullptr) << text;
    EXPECT_EQ((record{entry->hash, entry->size, entry->name}), c);
    delete entry;
  }
  Buffer line;
  // Hash and name alone come to 40 + 5990 = 6030 characters, and the writer answers 0 instead of
  // accepting the record.
  EXPECT_EQ(kvu_append_manifest_record(&line, hash40, 1, std::string(5990, 'n').c_str()), 0);
}

// The 1001 characters beyond the cut are skipped, not read as the next field: the size is still 1
// and the name still "n".
TEST(manifest_record, hash_word_is_cut_at_5999_characters) {
  std::string line = std::string(7000, 'a') + " 1 n";
  kvu_file_manifest_entry *entry = nullptr;
  ASSERT_EQ(parse_manifest_entry("downloaded data", line.c_str(), &entry), 1);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::string(entry->hash), std::string(5999, 'a'));
  EXPECT_EQ(entry->size, 1);
  EXPECT_STREQ(entry->name, "n");
  delete entry;
}

// A line without a record is a success with a null entry. Callers therefore have to check the
// pointer as well as the result, since 1 alone does not promise an entry.
TEST(manifest_record, skips_blank_and_comment_lines) {
  const char *lines[] = {"", " \t  ", "   # remark", "#0123456789 1 x"};
  for (const char *line : lines) {
    report_capture cap;
    // A non-null start value that is never dereferenced: finding null afterwards proves that the
    // parser itself cleared the pointer.
    kvu_file_manifest_entry *entry = reinterpret_cast<kvu_file_manifest_entry *>(&cap);
    EXPECT_EQ(parse_manifest_entry("file manifest", line, &entry), 1) << line;
    EXPECT_EQ(entry, nullptr) << line;
    EXPECT_EQ(cap.text(), "") << line;
  }
}

// Fields are judged from left to right and the first bad one is named: a lone "0123456789abcdef"
// has a valid hash, so its size is reported missing. The range cases stand just past what an int
// holds; cut to 32 bits, 4294967295 would turn into -1.
TEST(manifest_record, rejects_bad_records_with_two_reports) {
  struct {
    const char *description;
    const char *line;
    const char *problem;
  } cases[] = {
      {"file manifest", "012345678g 12 name", "bad or missing hash field"},
      {"file manifest", "012345678A 12 name", "bad or missing hash field"},
      {"file manifest", "ABCDEF0123 12 name", "bad or missing hash field"},
      {"downloaded data", "abc 12 name", "bad or missing hash field"},
      {"file manifest", "0123456789 x5 name", "bad or missing file size"},
      {"file manifest", "0123456789abcdef", "bad or missing file size"},
      {"downloaded data", "0123456789 - name", "bad or missing file size"},
      // Sizes that would wrap into a negative int ("any size" to the downloader).
      {"downloaded data", "0123456789 4294967295 name", "bad or missing file size"},
      {"downloaded data", "0123456789 2147483648 name", "bad or missing file size"},
      {"downloaded data", "0123456789 -2147483649 name", "bad or missing file size"},
      {"file manifest", "0123456789 12", "missing file name"},
      {"file manifest", "0123456789 12 \t ", "missing file name"},
  };
  for (const auto &c : cases) {
    report_capture cap;
    kvu_file_manifest_entry *entry = reinterpret_cast<kvu_file_manifest_entry *>(&cap);
    EXPECT_EQ(parse_manifest_entry(c.description, c.line, &entry), 0) << c.line;
    EXPECT_EQ(entry, nullptr) << c.line;
    // The description given by the caller appears in the message, which tells a bad local file
    // from bad downloaded data.
    EXPECT_EQ(cap.text(), std::string("Syntax error in ") + c.description + " - " + c.problem + " for line:\n" +
                              c.line + "\n")
        << c.line;
  }
}

// The count covers records only, not header lines, comments or blank lines. The last line has no
// newline and still counts, and its trailing blank stays in the name.
TEST(file_manifest, loads_records_in_file_order_skipping_comments_and_carriage_returns) {
  temp_dir dir;
  const std::string path = dir / "update_manifest.lst";
  write_file(path, std::string(manifest_header) + "  # note\r\n" + hash40 + "        100 b first\r\n\n" + hash40 +
                       " 200 a second\n" + "0123456789 300 with  inner spaces ");
  report_capture cap;
  kvu_file_manifest m;
  EXPECT_EQ(m.load_file(path.c_str()), 3);
  EXPECT_EQ(records_of(m), (std::vector<record>{{hash40, 100, "b first"},
                                                {hash40, 200, "a second"},
                                                {"0123456789", 300, "with  inner spaces "}}));
  // Lookup goes by name alone, so the probe needs no hash or size. Case matters: "A second" finds
  // nothing.
  kvu_file_manifest_entry probe;
  probe.name = strdup("a second");
  const kvu_file_manifest_entry *found = m.get(&probe);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->size, 200);
  // The name is a plain C string; replacing it by hand means freeing the old one first.
  free(probe.name);
  probe.name = strdup("A second");
  EXPECT_EQ(m.get(&probe), nullptr);
  EXPECT_EQ(cap.text(), "");
}

// A bad line turns the result into -1 instead of a count, yet the entries read before it stay in
// the list. The third line is valid but is never reached.
TEST(file_manifest, load_stops_at_a_bad_line_keeping_earlier_entries) {
  temp_dir dir;
  const std::string path = dir / "update_manifest.lst";
  write_file(path, std::string(hash40) + " 1 one\nnot a record\n" + hash40 + " 3 three\n");
  report_capture cap;
  kvu_file_manifest m;
  EXPECT_EQ(m.load_file(path.c_str()), -1);
  EXPECT_EQ(records_of(m), (std::vector<record>{{hash40, 1, "one"}}));
  EXPECT_EQ(cap.text(), "Syntax error in file manifest - bad or missing hash field for line:\nnot a record\n");

  // An absent file also gives -1 but reports nothing, so only the reports tell it from a damaged
  // one.
  cap.clear();
  kvu_file_manifest missing;
  EXPECT_EQ(missing.load_file((dir / "absent.lst").c_str()), -1);
  EXPECT_EQ(missing.first(), nullptr);
  EXPECT_EQ(cap.text(), "");
}

TEST(file_manifest, long_local_line_is_split_at_1023_characters) {
  temp_dir dir;
  const std::string path = dir / "update_manifest.lst";
  // 1023 characters fit; the 1024th ('X') is dropped and the rest of the line
  // is read as a line of its own.
  std::string first = std::string(hash40) + " 5 ";
  // Hash, blank, size digit and blank take 40 + 3 = 43 characters, which leaves 980 for the name.
  first += std::string(1023 - first.size(), 'n');
  std::string exact = std::string(hash40) + " 6 ";
  exact += std::string(1023 - exact.size(), 'e');
  write_file(path, first + "X0123456789 7 tail\n" + exact + "\n");
  report_capture cap;
  kvu_file_manifest m;
  // Two lines in the file give three records: the cut line, its tail "0123456789 7 tail", and the
  // line that fits exactly.
  EXPECT_EQ(m.load_file(path.c_str()), 3);
  const std::vector<record> got = records_of(m);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, std::string(1023 - 43, 'n'));
  EXPECT_EQ(got[1], (record{"0123456789", 7, "tail"}));
  EXPECT_EQ(got[2].name, std::string(1023 - 43, 'e'));
  EXPECT_TRUE(cap.has_line("Warning in fget_line(), string overflow.  String was:"));
}

// Pins the saved format: hash, a blank, the size right-aligned in ten columns, a blank, the name.
// An unknown name goes to the front of the list, while a known one is changed where it stands.
TEST(file_manifest, saves_the_exact_layout_with_new_entries_first) {
  temp_dir dir;
  const std::string path = dir / "update_manifest.lst";
  write_file(path, std::string(hash40) + " 1 old one\n" + hash40 + " 2 old two\n");
  kvu_file_manifest m;
  ASSERT_EQ(m.load_file(path.c_str()), 2);

  kvu_file_manifest_entry fresh;
  fresh.name = strdup("new file");
  fresh.hash = strdup("abcdef012345");
  fresh.size = 1234;
  m.update_entry(&fresh);
  // The manifest keeps its own copy: changing the given entry changes nothing.
  free(fresh.name);
  fresh.name = strdup("changed");

  // Same name as a loaded entry, so hash and size are replaced and the third place in the list is
  // kept.
  kvu_file_manifest_entry known;
  known.name = strdup("old two");
  known.hash = strdup("ffffffffffffffffffffffff");
  known.size = -7;
  m.update_entry(&known);

  report_capture cap;
  EXPECT_EQ(m.save_file(path.c_str()), 1);
  EXPECT_EQ(read_file(path), std::string(manifest_header) +
                                 "abcdef012345       1234 new file\n"
                                 "0123456789abcdef0123456789abcdef01234567          1 old one\n"
                                 "ffffffffffffffffffffffff         -7 old two\n");
  // A short hash is only reported. The entry is still written and the save still counts as a
  // success.
  EXPECT_EQ(cap.text(), "Error in kvu_file_manifest::save_file(), file 'new file' had short hash len of 12.\n\n");
  // No helper file from the save is left beside the manifest.
  EXPECT_EQ(dir.listing(), (std::set<std::string>{"update_manifest.lst"}));

  kvu_file_manifest reloaded;
  EXPECT_EQ(reloaded.load_file(path.c_str()), 3);
  EXPECT_EQ(records_of(reloaded), records_of(m));
}

TEST(file_manifest, updating_a_known_entry_with_its_own_hash_keeps_it) {
  kvu_file_manifest m;
  kvu_file_manifest_entry e;
  e.name = strdup("x");
  e.hash = strdup(hash40);
  e.size = 1;
  m.update_entry(&e);
  kvu_file_manifest_entry *held = m.get(&e);
  ASSERT_NE(held, nullptr);
  // The argument is the manifest's own entry, so source and destination are the same strings.
  // Freeing the old hash before copying the new one would read freed memory.
  m.update_entry(held);
  EXPECT_EQ(records_of(m), (std::vector<record>{{hash40, 1, "x"}}));
}

TEST(file_manifest, removes_entries_whose_files_are_gone) {
  temp_dir dir;
  fs::create_directory(dir / "sub");
  write_file(dir / "kept", "k");
  write_file(dir / "sub/kept too", "k");
  const std::string list = dir / "list";
  write_file(list, std::string(hash40) + " 1 kept\n" + hash40 + " 1 gone\n" + hash40 + " 1 sub/kept too\n" + hash40 +
                       " 1 sub/gone\n");

  kvu_file_manifest m;
  ASSERT_EQ(m.load_file(list.c_str()), 4);
  // The result is the number of entries left, not the number removed. Both are 2 here; the
  // leading-slash test below tells them apart with 3 and 0.
  EXPECT_EQ(m.remove_entries_for_deleted_files(dir.path().c_str()), 2);
  EXPECT_EQ(records_of(m), (std::vector<record>{{hash40, 1, "kept"}, {hash40, 1, "sub/kept too"}}));
  kvu_file_manifest_entry probe;
  probe.name = strdup("gone");
  EXPECT_EQ(m.get(&probe), nullptr);

  // An empty or null directory means names relative to the current directory.
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  kvu_file_manifest relative;
  ASSERT_EQ(relative.load_file("list"), 4);
  // The results are kept in variables and checked once the old current directory is restored,
  // because that directory belongs to the whole process.
  const int empty_string_result = relative.remove_entries_for_deleted_files("");
  // Gives the null call something to drop: of the two entries left, only "sub/kept too" still has
  // its file.
  fs::remove(dir / "kept");
  const int null_result = relative.remove_entries_for_deleted_files(nullptr);
  const std::vector<record> left = records_of(relative);
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(empty_string_result, 2);
  EXPECT_EQ(null_result, 1);
  EXPECT_EQ(left, (std::vector<record>{{hash40, 1, "sub/kept too"}}));
}

// Removal has to unlink the entry from the list and drop it from the name lookup. The result is 1
// for a removed name and 0 for an unknown or null one.
TEST(file_manifest, removes_one_entry_by_name) {
  temp_dir dir;
  const std::string list = dir / "list";
  write_file(list, std::string(hash40) + " 1 a\n" + hash40 + " 2 b\n" + hash40 + " 3 c\n");
  kvu_file_manifest m;
  ASSERT_EQ(m.load_file(list.c_str()), 3);
  EXPECT_EQ(m.remove_entry("b"), 1);  // middle
  EXPECT_EQ(m.remove_entry("b"), 0);
  EXPECT_EQ(m.remove_entry(nullptr), 0);
  EXPECT_EQ(records_of(m), (std::vector<record>{{hash40, 1, "a"}, {hash40, 3, "c"}}));
  EXPECT_EQ(m.remove_entry("a"), 1);  // head
  EXPECT_EQ(m.remove_entry("c"), 1);  // the last one
  EXPECT_EQ(records_of(m), std::vector<record>{});
  kvu_file_manifest_entry probe;
  probe.name = strdup("c");
  EXPECT_EQ(m.get(&probe), nullptr);  // gone from the name index too
  // A name added again after its removal is found, once.
  probe.update_hash(hash40);
  probe.size = 4;
  m.update_entry(&probe);
  EXPECT_EQ(records_of(m), (std::vector<record>{{hash40, 4, "c"}}));
  ASSERT_NE(m.get(&probe), nullptr);
  EXPECT_EQ(m.get(&probe)->size, 4);
}

// Without a directory the file updater puts a name with a leading '/' below
// the current directory, so that is where its file must be looked for, not at
// the root of the file system.
TEST(file_manifest, leading_slash_name_without_directory_is_looked_up_below_the_current_directory) {
  temp_dir dir;
  fs::create_directory(dir / "tmp");
  write_file(dir / "tmp/here", "h");
  // The second name is a folder and counts as present, and a doubled slash is looked up below the
  // current directory like a single one.
  write_file(dir / "list", std::string(hash40) + " 1 /tmp/here\n" + hash40 + " 1 /tmp\n" + hash40 + " 1 //tmp/here\n");

  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  kvu_file_manifest m;
  const int loaded = m.load_file("list");
  const int kept = m.remove_entries_for_deleted_files("");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(loaded, 3);
  EXPECT_EQ(kept, 3);

  // /tmp exists at the root but not below the directory given here.
  fs::remove(dir / "tmp/here");
  fs::remove(dir / "tmp");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const int after_removal = m.remove_entries_for_deleted_files(nullptr);
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(after_removal, 0);
  EXPECT_TRUE(records_of(m).empty());
}

// A save must replace the manifest as a whole or not at all, since a half-written list would lose
// records of files that are installed.
TEST(manifest_save, failed_write_leaves_the_previous_file_intact) {
  temp_dir dir;
  const std::string path = dir / "update_manifest.lst";
  const std::string previous = std::string(manifest_header) + hash40 + "          9 previous\n";
  write_file(path, previous);

  kvu_file_manifest m;
  for (int i = 0; i < 200; ++i) {
    kvu_file_manifest_entry e;
    e.name = strdup(("file number " + std::to_string(i)).c_str());
    e.hash = strdup(hash40);
    e.size = i;
    m.update_entry(&e);
  }
  report_capture cap;
  // The new content (over 12000 bytes) cannot be written under a 4096-byte
  // file size limit.
  const int result = run_with_file_size_limit(4096, [&] { return m.save_file(path.c_str()) == 0 ? 7 : 1; });
  // The lambda turns a save result of 0 into 7 and any other into 1, so 7 means that the failure
  // was noticed and returned.
  EXPECT_EQ(result, 7);
  EXPECT_EQ(read_file(path), previous);
  // The partly written output is gone too.
  EXPECT_EQ(dir.listing(), (std::set<std::string>{"update_manifest.lst"}));
  EXPECT_EQ(cap.text(), "Error in kvu_file_manifest::save_file() - unable to save file '" + path + "'.\n");

  // Without the limit the same manifest is saved.
  EXPECT_EQ(m.save_file(path.c_str()), 1);
  kvu_file_manifest reloaded;
  EXPECT_EQ(reloaded.load_file(path.c_str()), 200);
}

// Two failures at different stages, one at the final rename and one because the folder does not
// exist, must look the same to the caller.
TEST(manifest_save, unwritable_targets_report_and_return_zero) {
  temp_dir dir;
  kvu_file_manifest m;
  kvu_file_manifest_entry e;
  e.name = strdup("n");
  e.hash = strdup(hash40);
  m.update_entry(&e);

  // A directory in the target's place blocks the final rename.
  const std::string blocked = dir / "blocked";
  fs::create_directory(blocked);
  write_file(blocked + "/inside", "x");
  const std::string missing_dir = dir / "no/such/dir/update_manifest.lst";
  for (const std::string &path : {blocked, missing_dir}) {
    report_capture cap;
    EXPECT_EQ(m.save_file(path.c_str()), 0) << path;
    EXPECT_EQ(cap.text(), "Error in kvu_file_manifest::save_file() - unable to save file '" + path + "'.\n");
  }
  EXPECT_EQ(read_file(blocked + "/inside"), "x");
  // The missing folders were not created along the way.
  EXPECT_EQ(dir.listing(), (std::set<std::string>{"blocked"}));
}
