// Release control in the publisher: rollouts and pulled builds written into
// the signed comment, carried on by every later command, and each refusal
// leaving the area exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "publish/publish_area.h"
#include "publish/publish_key.h"
#include "publish/publish_signer.h"
#include "tests/publish/publish_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/list_signature.h"
#include "updater/release_control.h"
#include "updater/update_layout.h"

namespace {

const long long now = 1800000000;

// What a launcher with the key accepts from the area.
struct accepted {
  int result = 0;  // zarn_check_signed_list, then zarn_check_release_controls_list
  long long serial = 0;
  zarn_release_controls controls;
};

class publish_release_test : public ::testing::Test {
 protected:
  void SetUp() override {
    area = dir / "area";
    ASSERT_EQ(0, mkdir(area.c_str(), 0755));
    ASSERT_EQ(1, key.generate());
    ASSERT_EQ(1, other_key.generate());
    signing.key = &key;
    signing.now = now;
  }
  int add(const std::string &name, int rollout = 100) {
    std::string path = dir / name;
    EXPECT_TRUE(write_file(path, "build " + name));
    std::vector<publish_record> added;
    error.clear();
    return publish_area_add(area.c_str(), {path}, false, signing, &added, &error, 3, rollout);
  }
  int rollout(const std::string &name, int percent, bool force = false) {
    error.clear();
    previous = -1;
    return publish_area_rollout(area.c_str(), name, percent, force, signing, &previous, &error);
  }
  int pull(const std::string &name) {
    error.clear();
    return publish_area_pull(area.c_str(), name, signing, &was_listed, &error);
  }
  int unpull(const std::string &name) {
    error.clear();
    return publish_area_unpull(area.c_str(), name, signing, &error);
  }
  std::vector<std::string> listed_names() {
    std::vector<publish_record> records;
    EXPECT_EQ(1, publish_area_read_list(area.c_str(), &records, &error)) << error;
    std::vector<std::string> names;
    for (const publish_record &record : records) names.push_back(record.name);
    return names;
  }
  std::string signature() { return read_file(area + "/" + update_layout::signature_name); }
  std::string list_bytes() { return read_file(area + "/" + update_layout::list_name); }
  accepted launcher_view() { return launcher_view_with(key); }
  accepted launcher_view_with(const publish_secret_key &signer) {
    accepted view;
    zarn_minisign_public_key public_key;
    std::string text = signer.public_key_text();
    EXPECT_EQ(zarn_list_signature_ok, zarn_parse_public_key(text.c_str(), text.size(), &public_key));
    std::string sig = signature();
    std::string list = list_bytes();
    zarn_trusted_comment_fields fields{};
    view.result = zarn_check_signed_list(reinterpret_cast<const unsigned char *>(sig.data()), sig.size(),
                                         reinterpret_cast<const unsigned char *>(list.data()), list.size(),
                                         &public_key, 1, now, nullptr, nullptr, &fields, nullptr, &view.controls);
    view.serial = fields.serial;
    if (view.result != zarn_list_signature_ok) return view;
    std::vector<std::string> names = listed_names();
    std::vector<const char *> pointers;
    for (const std::string &name : names) pointers.push_back(name.c_str());
    view.result = zarn_check_release_controls_list(view.controls, pointers.data(), pointers.size());
    return view;
  }

  temp_dir dir;
  std::string area;
  publish_secret_key key;
  publish_secret_key other_key;
  publish_signing signing;
  std::string error;
  int previous = -1;
  bool was_listed = false;
};

TEST_F(publish_release_test, a_rollout_starts_with_add_rises_needs_force_to_fall_and_ends_at_100) {
  ASSERT_EQ(1, add("t_1")) << error;
  ASSERT_EQ(1, add("t_2", 25)) << error;
  accepted view = launcher_view();
  ASSERT_EQ(zarn_list_signature_ok, view.result);
  EXPECT_EQ(2, view.serial);
  EXPECT_EQ(25, view.controls.percent("t_2"));
  EXPECT_EQ(100, view.controls.percent("t_1"));
  EXPECT_NE(std::string::npos, signature().find(" rollout:t_2=25\n")) << signature();

  std::string list = list_bytes();
  ASSERT_EQ(1, rollout("t_2", 50)) << error;
  EXPECT_EQ(25, previous);
  view = launcher_view();
  EXPECT_EQ(3, view.serial);
  EXPECT_EQ(50, view.controls.percent("t_2"));
  EXPECT_EQ(list, list_bytes()) << "only the signature changes";

  // The same percent again changes nothing at all.
  auto before = folder_contents(area);
  ASSERT_EQ(1, rollout("t_2", 50)) << error;
  EXPECT_EQ(50, previous);
  EXPECT_EQ(before, folder_contents(area));

  EXPECT_EQ(0, rollout("t_2", 10));
  EXPECT_NE(std::string::npos, error.find("from 50 % to 10 % needs --force: the players already in keep the build"))
      << error;
  EXPECT_EQ(before, folder_contents(area));
  ASSERT_EQ(1, rollout("t_2", 0, true)) << error;
  EXPECT_EQ(0, launcher_view().controls.percent("t_2")) << "halted";

  ASSERT_EQ(1, rollout("t_2", 100)) << error;
  view = launcher_view();
  EXPECT_EQ(5, view.serial);
  EXPECT_EQ(0, view.controls.rollout_count());
  EXPECT_EQ(std::string::npos, signature().find("rollout:")) << "100 % is no field";

  // A build that was never in a rollout starts at 100 %: raising is a no-op,
  // lowering starts one (with force).
  ASSERT_EQ(1, rollout("t_1", 100)) << error;
  EXPECT_EQ(100, previous);
  EXPECT_EQ(5, launcher_view().serial);
  ASSERT_EQ(1, rollout("t_1", 30, true)) << error;
  EXPECT_EQ(30, launcher_view().controls.percent("t_1"));
}

TEST_F(publish_release_test, pull_takes_a_listed_build_out_in_one_signed_step) {
  ASSERT_EQ(1, add("t_1")) << error;
  ASSERT_EQ(1, add("t_2", 40)) << error;
  ASSERT_TRUE(std::filesystem::is_directory(area + "/deltas/t_2")) << "add made a delta from t_1";
  ASSERT_EQ(1, pull("t_2")) << error;
  EXPECT_TRUE(was_listed);
  EXPECT_EQ(std::vector<std::string>({"t_1"}), listed_names());
  accepted view = launcher_view();
  ASSERT_EQ(zarn_list_signature_ok, view.result);
  EXPECT_EQ(3, view.serial);
  EXPECT_EQ(1, view.controls.is_pulled("t_2"));
  EXPECT_EQ(0, view.controls.rollout_count()) << "its rollout went with it";
  EXPECT_FALSE(file_exists(area + "/t_2"));
  EXPECT_FALSE(file_exists(area + "/deltas/t_2"));
  EXPECT_EQ("build t_1", read_file(area + "/t_1"));

  // A name no longer listed is only marked; the list stays as it is.
  std::string list = list_bytes();
  ASSERT_EQ(1, pull("t_0")) << error;
  EXPECT_FALSE(was_listed);
  EXPECT_EQ(list, list_bytes());
  view = launcher_view();
  ASSERT_EQ(2, view.controls.pulled_count());
  EXPECT_STREQ("t_2", view.controls.pulled_name(0));
  EXPECT_STREQ("t_0", view.controls.pulled_name(1));

  ASSERT_EQ(1, unpull("t_2")) << error;
  view = launcher_view();
  EXPECT_EQ(5, view.serial);
  EXPECT_EQ(0, view.controls.is_pulled("t_2"));
  EXPECT_EQ(1, view.controls.is_pulled("t_0"));
  EXPECT_EQ(list, list_bytes());
  ASSERT_EQ(1, unpull("t_0")) << error;
  EXPECT_EQ(std::string::npos, signature().find("pulled:")) << signature();
}

TEST_F(publish_release_test, rollouts_and_pulls_survive_add_sign_prune_and_a_rotation) {
  ASSERT_EQ(1, add("t_1")) << error;
  ASSERT_EQ(1, add("t_2")) << error;
  ASSERT_EQ(1, pull("t_2")) << error;
  ASSERT_EQ(1, add("t_3", 20)) << error;
  ASSERT_EQ(1, add("t_4")) << error;
  accepted view = launcher_view();
  EXPECT_EQ(20, view.controls.percent("t_3"));
  EXPECT_EQ(1, view.controls.is_pulled("t_2"));

  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  view = launcher_view();
  EXPECT_EQ(6, view.serial);
  EXPECT_EQ(20, view.controls.percent("t_3"));
  EXPECT_EQ(1, view.controls.is_pulled("t_2"));

  // Pruning t_3 ends its rollout, which would otherwise name a build the
  // list no longer holds; the pulled mark stays.
  std::vector<publish_record> removed;
  ASSERT_EQ(1, publish_area_prune(area.c_str(), 1, signing, &removed, &error)) << error;
  EXPECT_EQ(std::vector<std::string>({"t_4"}), listed_names());
  view = launcher_view();
  ASSERT_EQ(zarn_list_signature_ok, view.result);
  EXPECT_EQ(0, view.controls.rollout_count());
  EXPECT_EQ(1, view.controls.is_pulled("t_2"));

  ASSERT_EQ(1, rollout("t_4", 60, true)) << error;
  signing.key = &other_key;
  signing.rotate = true;
  ASSERT_EQ(1, publish_area_sign(area.c_str(), signing, &error)) << error;
  view = launcher_view_with(other_key);
  ASSERT_EQ(zarn_list_signature_ok, view.result);
  EXPECT_EQ(9, view.serial) << "the serial goes on across keys";
  EXPECT_EQ(60, view.controls.percent("t_4"));
  EXPECT_EQ(1, view.controls.is_pulled("t_2"));
}

TEST_F(publish_release_test, every_refusal_leaves_the_area_byte_for_byte) {
  ASSERT_EQ(1, add("t_1")) << error;
  ASSERT_EQ(1, add("t_2", 25)) << error;
  ASSERT_EQ(1, pull("t_0")) << error;
  // A hand-made list that still names a pulled build.
  ASSERT_EQ(1, pull("t_9")) << error;
  std::vector<publish_record> records;
  ASSERT_EQ(1, publish_area_read_list(area.c_str(), &records, &error));
  ASSERT_TRUE(write_file(area + "/t_9", "nine"));
  publish_record nine{"t_9", hex_digest("SHA256", "nine"), 4};
  records.push_back(nine);
  ASSERT_EQ(1, publish_area_write_list(area.c_str(), records, signing, &error)) << error;
  ASSERT_TRUE(write_file(dir / "t_1=b", "x"));

  const publish_signing keyed = signing;
  publish_signing unsigned_signing = signing;
  unsigned_signing.key = nullptr;
  publish_signing other = signing;
  other.key = &other_key;
  std::vector<publish_record> removed;
  std::vector<publish_record> added;
  struct {
    const char *what;
    std::function<int()> run;
    const char *reason;
  } cases[] = {
      {"rollout lowered", [&] { return rollout("t_2", 5); }, "needs --force"},
      {"rollout unlisted", [&] { return rollout("t_5", 50); }, "'t_5' is not listed"},
      {"rollout pulled", [&] { return rollout("t_0", 50); }, "'t_0' is not listed (it is pulled)"},
      {"rollout bad name", [&] { return rollout("t,1", 50); }, "has a ',' or '=' in it"},
      {"pull twice", [&] { return pull("t_0"); }, "'t_0' is pulled already"},
      {"pull bad name", [&] { return pull("../t_1"); }, "is not a build name launchers take"},
      {"unpull not pulled", [&] { return unpull("t_1"); }, "'t_1' is not pulled"},
      {"unpull listed", [&] { return unpull("t_9"); }, "'t_9' is listed"},
      {"add pulled name", [&] { return add("t_0"); }, "'t_0' was pulled"},
      {"add rollout name with =",
       [&] { return publish_area_add(area.c_str(), {dir / "t_1=b"}, false, keyed, &added, &error, 3, 50); },
       "cannot start in a rollout"},
      {"rollout without key",
       [&] { return publish_area_rollout(area.c_str(), "t_2", 50, false, unsigned_signing, &previous, &error); },
       "rollout needs --key"},
      {"pull without key",
       [&] { return publish_area_pull(area.c_str(), "t_1", unsigned_signing, &was_listed, &error); },
       "pull needs --key"},
      {"rollout other key",
       [&] { return publish_area_rollout(area.c_str(), "t_2", 50, false, other, &previous, &error); },
       "give --rotate to change keys"},
      {"pull other key", [&] { return publish_area_pull(area.c_str(), "t_1", other, &was_listed, &error); },
       "give --rotate to change keys"},
      {"unpull other key", [&] { return publish_area_unpull(area.c_str(), "t_0", other, &error); },
       "give --rotate to change keys"},
      {"sign other key", [&] { return publish_area_sign(area.c_str(), other, &error); },
       "give --rotate to change keys"},
      {"prune other key", [&] { return publish_area_prune(area.c_str(), 1, other, &removed, &error); },
       "give --rotate to change keys"},
      {"add other key",
       [&] { return publish_area_add(area.c_str(), {dir / "t_1=b"}, false, other, &added, &error, 3, 100); },
       "give --rotate to change keys"},
  };
  for (const auto &c : cases) {
    auto before = folder_contents(area);
    error.clear();
    EXPECT_EQ(0, c.run()) << c.what;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.what << ": " << error;
    EXPECT_EQ(before, folder_contents(area)) << c.what;
  }
}

TEST_F(publish_release_test, a_rollout_needs_a_signed_area) {
  signing.key = nullptr;
  ASSERT_EQ(1, add("t_1")) << error;
  auto before = folder_contents(area);
  EXPECT_EQ(0, add("t_2", 50));
  EXPECT_NE(std::string::npos, error.find("--rollout needs --key")) << error;
  EXPECT_EQ(before, folder_contents(area));

  // A first signature may carry the first controls.
  signing.key = &key;
  ASSERT_EQ(1, rollout("t_1", 50, true)) << error;
  EXPECT_EQ(50, launcher_view().controls.percent("t_1"));
  EXPECT_EQ(1, launcher_view().serial);
}

TEST_F(publish_release_test, a_comment_that_would_outgrow_the_signature_file_is_refused) {
  ASSERT_EQ(1, add("t_1")) << error;
  // Pull long names until the signature file is full.
  int pulled = 0;
  std::string last_error;
  for (int i = 0; i < 40 && last_error.empty(); ++i) {
    std::string name = std::string(200, 'a' + static_cast<char>(i % 26)) + std::to_string(i);
    auto before = folder_contents(area);
    if (pull(name)) {
      ++pulled;
      continue;
    }
    last_error = error;
    EXPECT_EQ(before, folder_contents(area));
  }
  EXPECT_NE(std::string::npos, last_error.find("over the 4096 launchers read")) << last_error;
  EXPECT_GT(pulled, 10);
  EXPECT_LE(signature().size(), minisign_format::signature_file_limit);
  accepted view = launcher_view();
  EXPECT_EQ(zarn_list_signature_ok, view.result);
  EXPECT_EQ(pulled, view.controls.pulled_count());

  // add --rollout refuses before it copies anything (a name longer than
  // the room left, which is less than one more pulled name).
  auto before = folder_contents(area);
  EXPECT_EQ(0, add(std::string(250, 't'), 10));
  EXPECT_NE(std::string::npos, error.find("over the 4096 launchers read")) << error;
  EXPECT_EQ(before, folder_contents(area));
}

}  // namespace
