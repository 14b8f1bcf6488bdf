/*
 * Drives the publishing side of an update area through a GoogleTest fixture: builds are added,
 * listed, signed and pruned in a fresh temporary folder, and the files left on disk are compared
 * with what each step promises. A test writes builds outside the area, hands their paths to the
 * publish calls, then reads back the list, its signature and the folder's names. The calls share
 * one signing record, whose key and dry-run plan tests switch between steps, so the order of those
 * switches matters. The failing cases put obstacles in the way and check both the message and that
 * the old list survives.
 */
#include "publish/publish_area.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "publish/publish_digest_lists.h"
#include "publish/publish_key.h"
#include "publish/publish_list.h"
#include "publish/publish_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/list_signature.h"
#include "updater/update_layout.h"

namespace {

// The signing clock is fixed so that expiries can be written out as literals. File ages in the
// digest list tests are set from time(nullptr) instead, so the two clocks must not be mixed.
const long long now = 1800000000;

// Takes the names of one level only: a folder such as deltas counts as a single name, and a change
// inside it goes unnoticed. The set makes comparisons independent of the order in which the
// directory is read.
std::set<std::string> temp_dir_listing(const std::string &path) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(path)) names.insert(entry.path().filename().string());
  return names;
}

// Holds one area, one folder of source builds and one key for each test. GoogleTest makes a new
// object for every test, so no serial or list carries over from one to the next.
class publish_area_test : public ::testing::Test {
 protected:
  void SetUp() override {
    area = dir / "area";
    builds = dir / "builds";
    ASSERT_EQ(0, mkdir(area.c_str(), 0755));
    ASSERT_EQ(0, mkdir(builds.c_str(), 0755));
    // The key is made here but not put into signing: a test publishes unsigned until it sets
    // signing.key to &key.
    ASSERT_EQ(1, key.generate());
    signing.now = now;
  }

  // A build file with the content; its path.
  std::string build(const std::string &name, const std::string &content) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one. Calling again with the same name replaces the file's content.
    EXPECT_TRUE(write_file(builds + "/" + name, content));
    return builds + "/" + name;
  }
  std::vector<publish_record> listed() {
    std::vector<publish_record> records;
    // This local error hides the fixture's, so reading the list does not disturb the message left
    // by the call under test.
    std::string error;
    EXPECT_EQ(1, publish_area_read_list(area.c_str(), &records, &error)) << error;
    return records;
  }
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const publish_record &record : listed()) names.push_back(record.name);
    return names;
  }
  std::string list_bytes() { return read_file(area + "/" + update_layout::list_name); }
  std::string signature() { return read_file(area + "/" + update_layout::signature_name); }
  // Checks the signature on disk against the list on disk with the fixture's key before handing
  // back the fields. A test that compares only the serial therefore also proves that list and
  // signature belong together.
  zarn_trusted_comment_fields signed_fields() {
    zarn_minisign_public_key public_key;
    std::string text = key.public_key_text();
    EXPECT_EQ(zarn_list_signature_ok, zarn_parse_public_key(text.c_str(), text.size(), &public_key));
    zarn_trusted_comment_fields fields = {0, 0, ""};
    std::string sig = signature();
    std::string list = list_bytes();
    EXPECT_EQ(zarn_list_signature_ok,
              zarn_check_signed_list(reinterpret_cast<const unsigned char *>(sig.data()), sig.size(),
                                     reinterpret_cast<const unsigned char *>(list.data()), list.size(), &public_key,
                                     1, now, nullptr, nullptr, &fields, nullptr));
    return fields;
  }
  int add(const std::vector<std::string> &files, bool beta = false) {
    // Cleared first so that a message found afterwards comes from this call. The call takes
    // signing as it stands, so a key or a plan set earlier still applies.
    error.clear();
    std::vector<publish_record> added;
    return publish_area_add(area.c_str(), files, beta, signing, &added, &error);
  }

  temp_dir dir;
  std::string area;
  std::string builds;
  publish_secret_key key;
  // Passed to every publish call that takes signing data. It points at a key or plan owned
  // elsewhere, so a test resets planned to nullptr before it wants a real run.
  publish_signing signing;
  std::string error;
};

TEST_F(publish_area_test, add_to_an_empty_area_then_newer_builds_and_a_beta_go_on_top) {
  ASSERT_EQ(1, add({build("tamsel_1.098", "old build")})) << error;
  EXPECT_EQ(std::vector<std::string>({"tamsel_1.098"}), listed_names());
  publish_record first = listed()[0];
  EXPECT_EQ(hex_digest("SHA256", "old build"), first.hash);
  // "old build" is 9 bytes long.
  EXPECT_EQ(9, first.size);
  EXPECT_EQ("old build", read_file(area + "/tamsel_1.098"));

  // Several files: the first named becomes the top record.
  ASSERT_EQ(1, add({build("tamsel_1.100", "newest"), build("tamsel_1.099", "newer")})) << error;
  ASSERT_EQ(1, add({build("tamsel_1.101_beta", "beta")}, true)) << error;
  // Each add goes on top of the list as a block that keeps its own order: 1.098, then 1.100 and
  // 1.099 above it, then the beta above those. The first build ends at index 3, where its hash is
  // compared again.
  EXPECT_EQ(std::vector<std::string>({"tamsel_1.101_beta", "tamsel_1.100", "tamsel_1.099", "tamsel_1.098"}),
            listed_names());
  EXPECT_EQ(first.hash, listed()[3].hash) << "older records keep their hash";
  EXPECT_TRUE(signature().empty()) << "no key, no signature";
}

TEST_F(publish_area_test, refused_builds_leave_the_area_untouched) {
  ASSERT_EQ(1, add({build("tamsel_1.098", "old build")})) << error;
  std::string before = list_bytes();
  std::set<std::string> files_before = temp_dir_listing(area);
  // The initializer writes all the source files before the loop starts, and into the builds
  // folder, so the snapshots of the area stay valid. A path given as builds + "/..." writes
  // nothing: the second tamsel_1.099 is a duplicate within one call, and missing_1.100 does not
  // exist.
  struct {
    std::vector<std::string> files;
    bool beta;
    const char *reason;
  } cases[] = {
      {{build("tamsel 1.099", "x")}, false, "contains a blank"},
      {{build("tamsel_1.099\x01", "x")}, false, "control character"},
      {{build("tamsel_1.100_beta", "x")}, false, "add it with --beta"},
      {{build("tamsel_1.100", "x")}, true, "not a beta build name"},
      {{build("tamsel_1.098", "new content, old name")}, false, "listed already"},
      {{build("tamsel_1.099", "x"), builds + "/tamsel_1.099"}, false, "listed already"},
      {{build("tamsel_1.099", "x"), builds + "/missing_1.100"}, false, "not a readable file"},
      {{build(update_layout::list_name, "x")}, false, "a name the area uses itself"},
      {{build(update_layout::signature_name, "x")}, false, "a name the area uses itself"},
      {{build(publish_digest_list_name(std::string(64, 'a')), "x")}, false, "a name the area uses itself"},
      {{build("deltas", "x")}, false, "launchers use for their own files"},
      {{build("lock.tmp", "x")}, false, "launchers use for their own files"},
      {{build("Update_Manifest.lst", "x")}, false, "launchers use for their own files"},
      {{build("download.tmp.new", "x")}, false, "launchers use for their own files"},
      {{build("tamsel_1.099.tmp-12-3", "x")}, false, "temporary file"},
  };
  // Every row is held against the same snapshot, so a leftover from one row would also fail the
  // rows after it. The rows of two files show that a good first file is not left behind when the
  // second is refused.
  for (const auto &c : cases) {
    EXPECT_EQ(0, add(c.files, c.beta));
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    EXPECT_EQ(before, list_bytes());
    EXPECT_EQ(files_before, temp_dir_listing(area)) << error;
  }
}

TEST_F(publish_area_test, a_failed_add_removes_the_builds_it_copied_and_says_why) {
  ASSERT_EQ(1, add({build("client_v1", "first build")})) << error;
  // A plain file where the deltas folder belongs: the delta cannot be written.
  ASSERT_TRUE(write_file(area + "/deltas", "in the way"));
  std::string before = list_bytes();
  // Taken after the obstacle is in place, so the expected names include the plain file deltas. The
  // first add had no older build to make a delta from, which is why that name was still free.
  std::set<std::string> files_before = temp_dir_listing(area);
  EXPECT_EQ(0, add({build("c_new", "second build"), build("c_newer", "third build")}));
  EXPECT_NE(std::string::npos, error.find("could not be written: cannot create the folder of")) << error;
  EXPECT_EQ(before, list_bytes());
  EXPECT_EQ(files_before, temp_dir_listing(area)) << "c_new and c_newer are gone again";
  EXPECT_EQ("first build", read_file(area + "/client_v1"));
}

TEST_F(publish_area_test, a_crash_between_the_builds_and_the_list_leaves_the_old_list_valid) {
  ASSERT_EQ(1, add({build("tamsel_1.098", "old build")})) << error;
  signing.key = &key;
  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  std::string list_before = list_bytes();
  std::string signature_before = signature();

  // The first step of add alone, as if the tool died right after it.
  std::vector<publish_record> added;
  // Calls the copying step directly, so the new build lies in the area while neither list nor
  // signature has changed.
  ASSERT_EQ(1, publish_area_put_builds(area.c_str(), {build("tamsel_1.099", "new build")}, &added, &error));
  EXPECT_EQ(list_before, list_bytes());
  EXPECT_EQ(signature_before, signature());
  EXPECT_EQ(std::vector<std::string>({"tamsel_1.098"}), listed_names());
  EXPECT_EQ(1, signed_fields().serial) << "the old signature still matches the old list";

  // Running add again completes the publication over the unlisted copy.
  ASSERT_EQ(1, add({build("tamsel_1.099", "new build")})) << error;
  EXPECT_EQ(std::vector<std::string>({"tamsel_1.099", "tamsel_1.098"}), listed_names());
  EXPECT_EQ(2, signed_fields().serial);
}

TEST_F(publish_area_test, each_signature_takes_the_next_serial_and_the_expiry_given) {
  ASSERT_EQ(1, add({build("tamsel_1.098", "old build")})) << error;
  signing.key = &key;
  signing.expires_in_days = 10;
  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  zarn_trusted_comment_fields fields = signed_fields();
  EXPECT_EQ(1, fields.serial);
  // Ten days are 864000 seconds, so 1800000000 becomes the 1800864000 spelled out in the trusted
  // comment below. The newline at the end of that text pins the digest as the last field of its
  // line.
  EXPECT_EQ(now + 10 * 86400, fields.expires);
  EXPECT_NE(std::string::npos, signature().find("trusted comment: serial:1 expires:1800864000 "
                                                "file:manifest_macos_executables.txt.gz digest:" +
                                                hex_digest("SHA256", list_bytes()) + "\n"));

  // Signing an unchanged list still uses up a serial; the add that follows therefore gets 3, not
  // 2.
  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  EXPECT_EQ(2, signed_fields().serial);
  ASSERT_EQ(1, add({build("tamsel_1.099", "newer")})) << error;
  EXPECT_EQ(3, signed_fields().serial) << "add --key signs the new list";
}

TEST_F(publish_area_test, a_signed_area_is_never_rewritten_unsigned_or_from_an_unreadable_serial) {
  ASSERT_EQ(1, add({build("tamsel_1.098", "old build")})) << error;
  signing.key = &key;
  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  std::string list_before = list_bytes();

  // Without a key the new list could not be signed, and the signature on disk would no longer
  // match it, so the add has to stop before it copies or writes.
  signing.key = nullptr;
  EXPECT_EQ(0, add({build("tamsel_1.099", "x")}));
  EXPECT_NE(std::string::npos, error.find("give --key")) << error;
  EXPECT_FALSE(file_exists(area + "/tamsel_1.099")) << "refused before any copy";
  EXPECT_EQ(list_before, list_bytes());

  signing.key = &key;
  // With the key back but no serial to read, the next serial cannot be derived. Starting again
  // from 1 would give a newer list a lower number than one already published.
  ASSERT_TRUE(write_file(area + "/" + update_layout::signature_name, "untrusted comment: x\ngarbage\n"));
  EXPECT_EQ(0, add({build("tamsel_1.099", "x")}));
  EXPECT_NE(std::string::npos, error.find("no readable serial")) << error;
  EXPECT_FALSE(file_exists(area + "/tamsel_1.099"));
  EXPECT_EQ(list_before, list_bytes());
}

// Each signature names its list's digest, and the list is kept under that
// name too; old ones go once they are neither among the newest few nor
// younger than a day.
TEST_F(publish_area_test, signed_lists_are_kept_under_their_digest_and_old_ones_are_swept) {
  signing.key = &key;
  std::vector<std::string> digest_lists;
  // Each add changes the list and so its digest, giving digest_lists_kept + 3 separate copies. The
  // first is dated digest_lists_kept + 3 hours back and the last one hour back, so index order is
  // age order, oldest first. The check that all stay needs that whole span to be shorter than
  // digest_list_seconds.
  for (int i = 0; i < digest_lists_kept + 3; ++i) {
    ASSERT_EQ(1, add({build("t_1." + std::to_string(100 + i), "build " + std::to_string(i))})) << error;
    const std::string digest = hex_digest("SHA256", list_bytes());
    digest_lists.push_back(area + "/" + publish_digest_list_name(digest));
    EXPECT_EQ(list_bytes(), read_file(digest_lists.back()));
    EXPECT_STREQ(digest.c_str(), signed_fields().digest);
    // Written an hour apart, going back from now.
    struct timespec times[2] = {{time(nullptr) - 3600L * (digest_lists_kept + 3 - i), 0}, {0, 0}};
    // utimensat takes the access time first and the modification time second; both are set alike.
    times[1] = times[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, digest_lists.back().c_str(), times, 0));
  }
  // All within the day: every one stays.
  for (const std::string &path : digest_lists) EXPECT_TRUE(file_exists(path)) << path;

  // The three oldest become older than a day; the next signature sweeps
  // them, and only them (re-signing the same list renews its own copy).
  for (int i = 0; i < 3; ++i) {
    // The extra 60 seconds put these copies clearly past the limit, and i keeps their times
    // distinct.
    struct timespec old_times[2] = {{time(nullptr) - digest_list_seconds - 60 - i, 0}, {0, 0}};
    old_times[1] = old_times[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, digest_lists[i].c_str(), old_times, 0));
  }
  // The name has the pattern of a digest list but no digest in it. The file is also new, so if the
  // sweep counted it among the newest, the count of lists left at the end could come out one
  // short.
  ASSERT_TRUE(write_file(area + "/" + publish_digest_list_name("not-a-digest"), "a stranger"));
  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  for (size_t i = 0; i < digest_lists.size(); ++i) EXPECT_EQ(i >= 3, file_exists(digest_lists[i])) << i;
  EXPECT_TRUE(file_exists(area + "/" + publish_digest_list_name("not-a-digest")));

  // Fewer than the newest few are never swept, however old.
  for (size_t i = 3; i < digest_lists.size(); ++i) {
    // Here a higher index means an older time, which makes the signed list's copy the oldest on
    // disk just before it is signed again. Exactly digest_lists_kept copies remain at this point,
    // so age alone must not remove one.
    struct timespec old_times[2] = {{time(nullptr) - 30 * 86400L - static_cast<long>(i), 0}, {0, 0}};
    old_times[1] = old_times[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, digest_lists[i].c_str(), old_times, 0));
  }
  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  int left = 0;
  for (const std::string &path : digest_lists) left += file_exists(path) ? 1 : 0;
  EXPECT_EQ(digest_lists_kept, left);
  EXPECT_TRUE(file_exists(digest_lists.back())) << "the signed list's own copy stays";
}

// The sweep counts the list the new signature names as the newest, whatever
// the time its copy on disk shows (an area copied with its times, a file
// server's clock): a dry run names exactly the lists the run then removes,
// and the signed list's own copy is never among them.
TEST_F(publish_area_test, a_dry_run_names_the_digest_lists_the_run_removes_and_never_the_signed_one) {
  signing.key = &key;
  std::vector<std::string> digest_lists;
  // Runs up to and including digest_lists_kept, which leaves one list more than the sweep keeps by
  // count.
  for (int i = 0; i <= digest_lists_kept; ++i) {
    ASSERT_EQ(1, add({build("t_1." + std::to_string(100 + i), "build " + std::to_string(i))})) << error;
    digest_lists.push_back(publish_digest_list_name(hex_digest("SHA256", list_bytes())));
  }
  // Every copy two days old, the signed list's own the oldest of all.
  for (size_t i = 0; i < digest_lists.size(); ++i) {
    // The signed list's copy gets an extra hour of age. A sweep that sorted by the times on disk
    // alone would pick exactly that copy for removal.
    const long age = 2 * 86400L + (i + 1 == digest_lists.size() ? 3600 : 0);
    struct timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (area + "/" + digest_lists[i]).c_str(), times, 0));
  }
  // Picks the digest lists out of the plan's "remove ..." steps, leaving other steps aside. The 7
  // skips "remove " and the name runs to the next space; if there is none, the length is still
  // larger than the rest of the string, so substr takes all of it.
  auto removed_by_plan = [](const std::vector<std::string> &plan) {
    std::set<std::string> names;
    const std::string prefix = "remove " + publish_digest_list_name("");
    for (const std::string &step : plan)
      if (step.compare(0, prefix.size(), prefix) == 0) names.insert(step.substr(7, step.find(' ', 7) - 7));
    return names;
  };
  // Looks at the disk afresh on each call, so the result before a run can be subtracted from the
  // result after it.
  auto missing = [&] {
    std::set<std::string> names;
    for (const std::string &name : digest_lists)
      if (!file_exists(area + "/" + name)) names.insert(name);
    return names;
  };

  // Signing the same list again: one list too many goes, never the signed one.
  std::vector<std::string> plan;
  // With planned set, the call records its steps in plan and leaves the area as it is. It must be
  // nullptr again before the real run.
  signing.planned = &plan;
  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  const std::set<std::string> planned_removals = removed_by_plan(plan);
  EXPECT_EQ(0u, planned_removals.count(digest_lists.back())) << "the dry run removes the list it signs";
  signing.planned = nullptr;
  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  EXPECT_TRUE(file_exists(area + "/" + digest_lists.back()));
  EXPECT_EQ(1u, missing().size());
  // Nothing was missing before this run, so the missing names are exactly what it removed.
  EXPECT_EQ(missing(), planned_removals);

  // A new list: the run writes its copy, so one more old one goes.
  plan.clear();
  signing.planned = &plan;
  ASSERT_EQ(1, add({build("t_2.0", "build 2.0")})) << error;
  const std::set<std::string> planned_by_add = removed_by_plan(plan);
  signing.planned = nullptr;
  // One list is gone already from the first half. It is subtracted below, so that only what this
  // add removes is compared with its plan.
  const std::set<std::string> before = missing();
  // The same build can be added again because the dry run neither listed nor copied it.
  ASSERT_EQ(1, add({build("t_2.0", "build 2.0")})) << error;
  std::set<std::string> removed_by_add;
  for (const std::string &name : missing())
    if (!before.count(name)) removed_by_add.insert(name);
  EXPECT_EQ(1u, removed_by_add.size());
  EXPECT_EQ(removed_by_add, planned_by_add);
  EXPECT_TRUE(file_exists(area + "/" + publish_digest_list_name(hex_digest("SHA256", list_bytes()))));
}

TEST_F(publish_area_test, prune_keeps_the_newest_of_each_kind_and_removes_the_rest) {
  ASSERT_EQ(1, add({build("t_1.1", "1"), build("t_1.0", "0")})) << error;
  ASSERT_EQ(1, add({build("t_1.3_beta", "b3"), build("t_1.2_beta", "b2")}, true)) << error;
  ASSERT_EQ(1, add({build("t_1.2", "2")})) << error;
  // A stranger in the area that no list names stays.
  ASSERT_TRUE(write_file(area + "/notes.txt", "keep me"));
  signing.key = &key;
  std::vector<publish_record> removed;
  // The list now reads t_1.2, t_1.3_beta, t_1.2_beta, t_1.1, t_1.0. Keeping one of each kind
  // leaves the first two and removes three. The adds were unsigned, so this prune writes the first
  // signature, with serial 1.
  ASSERT_EQ(1, publish_area_prune(area.c_str(), 1, signing, &removed, &error)) << error;
  EXPECT_EQ(std::vector<std::string>({"t_1.2", "t_1.3_beta"}), listed_names());
  EXPECT_EQ(3u, removed.size());
  EXPECT_EQ(std::set<std::string>(
                {"t_1.2", "t_1.3_beta", "notes.txt", "deltas", update_layout::list_name, update_layout::signature_name,
                 publish_digest_list_name(hex_digest("SHA256", list_bytes()))}),
            temp_dir_listing(area));
  // t_1.2 keeps its deltas from the pruned builds: players holding those still use them.
  EXPECT_EQ(std::set<std::string>({"t_1.2"}), temp_dir_listing(area + "/deltas"));
  EXPECT_EQ(1, signed_fields().serial);

  // A second prune finds one of each kind and must return an empty removed, not the three records
  // from before. Signing again would have shown as serial 2.
  ASSERT_EQ(1, publish_area_prune(area.c_str(), 1, signing, &removed, &error)) << error;
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(1, signed_fields().serial) << "nothing pruned, nothing re-signed";
}

TEST_F(publish_area_test, prune_leaves_files_of_hand_made_names_alone) {
  // A hand-made list whose old record names a path outside the area.
  ASSERT_TRUE(write_file(dir / "outside", "not ours"));
  publish_record top;
  top.name = "t_1.1";
  top.hash = hex_digest("SHA256", "1");
  top.size = 1;
  publish_record stray = top;
  // Joined to the area's path, this name leads to the file written beside the area. Prune may drop
  // the record, but must not follow the name and delete that file.
  stray.name = "../outside";
  ASSERT_TRUE(write_file(area + "/t_1.1", "1"));
  ASSERT_EQ(1, publish_area_write_list(area.c_str(), {top, stray}, signing, &error)) << error;
  std::vector<publish_record> removed;
  ASSERT_EQ(1, publish_area_prune(area.c_str(), 1, signing, &removed, &error)) << error;
  EXPECT_EQ(std::vector<std::string>({"t_1.1"}), listed_names());
  EXPECT_EQ("not ours", read_file(dir / "outside"));
}

// Each place an add writes gives the system's reason when it fails.
TEST_F(publish_area_test, every_failed_write_names_the_systems_reason) {
  std::vector<publish_record> added;
  // Hides the fixture's error; the calls below go to publish_area_add directly and fill this one.
  std::string error;
  ASSERT_EQ(1, publish_area_add(area.c_str(), {build("t_1", "one")}, false, signing, &added, &error)) << error;
  std::string list = area + "/" + update_layout::list_name;
  std::string saved = dir / "saved-list";
  struct {
    const char *what;
    // Block and unblock work as a pair: each row has to leave the area as it found it, or the next
    // row would fail for the wrong reason. Both rows add t_2, which works only because a failed
    // add leaves that name unlisted.
    std::function<bool()> block;  // makes the write fail
    std::function<void()> unblock;
    std::string expected;
  } cases[] = {
      {"the build's copy", [&] { return mkdir((area + "/t_2").c_str(), 0755) == 0; },
       [&] { std::filesystem::remove_all(area + "/t_2"); }, "cannot write '" + area + "/t_2': Is a directory"},
      {"the delta", [&] { return write_file(area + "/deltas", "x"); },
       [&] { std::filesystem::remove_all(area + "/deltas"); },
       "the delta from 't_1' to 't_2' could not be written: cannot create the folder of '" + area + "/deltas/t_2/" +
           hex_digest("SHA256", "one") + ".zst': " + strerror(ENOTDIR)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.block());
    EXPECT_EQ(0, publish_area_add(area.c_str(), {build("t_2", "two")}, false, signing, &added, &error, 1));
    EXPECT_EQ(c.expected, error);
    c.unblock();
  }
  // The list, its place taken by a folder: the write says so, and so does
  // the read of the next command.
  ASSERT_EQ(0, rename(list.c_str(), saved.c_str()));
  ASSERT_EQ(0, mkdir(list.c_str(), 0755));
  EXPECT_EQ(0, publish_area_write_list(area.c_str(), added, signing, &error));
  EXPECT_EQ("cannot write '" + list + "': Is a directory", error);
  EXPECT_EQ(0, publish_area_add(area.c_str(), {build("t_2", "two")}, false, signing, &added, &error));
  EXPECT_EQ("cannot read '" + list + "': Is a directory", error);
}

// A removal that fails names its reason too (a delta whose place a folder
// took cannot be unlinked, even by root).
TEST_F(publish_area_test, a_failed_removal_of_deltas_names_the_systems_reason) {
  std::vector<publish_record> added;
  std::string error;
  ASSERT_EQ(1, publish_area_add(area.c_str(), {build("t_1", "one")}, false, signing, &added, &error)) << error;
  ASSERT_EQ(1, publish_area_add(area.c_str(), {build("t_2", "two")}, false, signing, &added, &error)) << error;
  ASSERT_EQ(1, publish_area_add(area.c_str(), {build("t_3", "three")}, false, signing, &added, &error)) << error;
  std::string folder = area + "/deltas/t_2";
  // The folder's name has the form of a delta, 64 digest characters and .zst, so the removal of
  // t_2's deltas tries to unlink it.
  ASSERT_EQ(0, mkdir((folder + "/" + std::string(64, 'a') + ".zst").c_str(), 0755));
  std::vector<publish_record> removed;
  EXPECT_EQ(0, publish_area_prune(area.c_str(), 1, signing, &removed, &error));
  EXPECT_EQ("the list no longer names 't_2', but the deltas in '" + folder + "' could not all be removed: " +
                strerror(EISDIR),
            error);
  // The list is written before files are removed. A removal that fails therefore leaves unlisted
  // files behind, never a list that names a build already deleted.
  EXPECT_EQ(std::vector<std::string>{"t_3"}, listed_names());
}

}  // namespace
