// An area served through a revalidating cache (nginx's proxy_cache in front
// of nginx), as many admins put a CDN or a caching proxy in front of their
// update server. The cache keeps the list and its signature apart and asks
// the origin again for each one once it is stale; nginx builds its validators
// from the time in whole seconds and the size, so a new signature of the
// same size written within the same second as the old one is answered 304
// and the cache hands out the old signature beside the new list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "publish/publish_area.h"
#include "publish/publish_digest_lists.h"
#include "publish/publish_key.h"
#include "tests/publish/publish_test_support.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/update_job.h"
#include "updater/update_layout.h"
#include "updater/update_run.h"

namespace {

const std::string area_folder = "downloads/tamsel_v3";

// The cache answers from its copy for one second, then revalidates it with
// the origin (If-Modified-Since / If-None-Match).
std::string cache_http_config(const std::string &cache_folder) {
  return "proxy_cache_path " + cache_folder + " keys_zone=ostrand:1m;";
}
std::string cache_server_config(int origin_port) {
  return "location / { proxy_pass http://127.0.0.1:" + std::to_string(origin_port) +
         "; proxy_cache ostrand; proxy_cache_valid 200 1s; proxy_cache_revalidate on; }";
}

// Gives the file the modification time of another one (whole seconds), as a
// second publication within the same second does.
void same_second_as(const std::string &file, const struct stat &earlier) {
  struct timespec times[2] = {earlier.st_mtim, earlier.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
}

// Number of origin log lines for the path answered with the status.
int origin_answers(const nginx_server &origin, const std::string &path, int status) {
  std::istringstream in(origin.access_log());
  std::string line;
  int count = 0;
  while (std::getline(in, line))
    if (line.find(" " + path + " ") != std::string::npos && line.find("\" " + std::to_string(status) + " ") != std::string::npos)
      ++count;
  return count;
}

class publish_cache_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(origin.running()) << origin.failure();
    ASSERT_TRUE(cache.running()) << cache.failure();
    area = origin.document_root() + "/" + area_folder;
    ASSERT_EQ(0, system(("mkdir -p '" + area + "'").c_str()));
    global_verbose_level = 0;
  }

  // A new player's launcher, set to the cache: its update run's result,
  // with what it printed in *output and the builds it installed in installed.
  int new_player_run(const std::string &keys, std::string *output) {
    temp_dir player;
    int result = player_update_run(cache.host_port(), keys, player.path(), output);
    installed.clear();
    for (const char *name : {"t_1.0", "t_1.1"})
      if (file_exists(player / ("executables/" + std::string(name)))) installed.push_back(name);
    return result;
  }

  std::string signature_path() const { return area + "/" + update_layout::signature_name; }
  struct stat signature_time() const {
    struct stat info {};
    EXPECT_EQ(0, stat(signature_path().c_str(), &info));
    return info;
  }

  temp_dir cache_folder;
  nginx_server origin;
  nginx_server cache{cache_server_config(origin.port()), "", "", nginx_server::listen_ipv4,
                     cache_http_config(cache_folder.path())};
  temp_dir builds;
  std::string area;
  std::vector<std::string> installed;
};

// The publisher's signature names the list's digest and the list is kept
// under that name: the cache's old signature comes with the old list, so a
// new player installs the build that signature lists, and the next
// revalidation that sees the new signature brings the new build.
TEST_F(publish_cache_test, an_old_signature_from_the_cache_is_paired_with_its_own_list) {
  publish_secret_key key;
  ASSERT_EQ(1, key.generate());
  publish_signing signing;
  signing.key = &key;
  signing.now = time(nullptr);
  auto add = [&](const std::string &name) {
    ASSERT_TRUE(write_file(builds / name, "build " + name));
    std::vector<publish_record> added;
    std::string error;
    ASSERT_EQ(1, publish_area_add(area.c_str(), {builds / name}, false, signing, &added, &error, 0)) << error;
  };
  add("t_1.0");
  std::string output;
  ASSERT_EQ(1, new_player_run(key.public_key_text(), &output)) << output;
  ASSERT_EQ(std::vector<std::string>({"t_1.0"}), installed) << output;
  const struct stat first = signature_time();
  const std::string first_signature = read_file(signature_path());

  add("t_1.1");
  ASSERT_EQ(first_signature.size(), read_file(signature_path()).size()) << "the two signatures must be of one size";
  same_second_as(signature_path(), first);
  sleep(2);  // both cached copies are stale now
  EXPECT_EQ(1, new_player_run(key.public_key_text(), &output)) << output;
  EXPECT_EQ(std::vector<std::string>({"t_1.0"}), installed) << output;
  EXPECT_EQ(std::string::npos, output.find("signature check failed")) << output;
  // The cache did revalidate the old signature, and did take the new list.
  const std::string root = std::string(update_layout::root_path) + "/";
  EXPECT_EQ(1, origin_answers(origin, root + update_layout::signature_name, 304)) << origin.access_log();

  // Once the signature's validator differs, the cache fetches it anew.
  struct timespec later[2] = {{first.st_mtim.tv_sec + 5, 0}, {first.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, signature_path().c_str(), later, 0));
  sleep(2);
  EXPECT_EQ(1, new_player_run(key.public_key_text(), &output)) << output;
  EXPECT_EQ(std::vector<std::string>({"t_1.1"}), installed) << output;
}

// Signed by hand without the digest field, as before it existed: the cache
// pairs the new list with the old signature and every launcher refuses it.
// The field is what mends this; the launcher still reads such areas as before.
TEST_F(publish_cache_test, without_the_digest_field_the_cache_pairs_the_new_list_with_the_old_signature) {
  temp_dir keys;
  minisign_key signer(keys.path(), "hand");
  ASSERT_TRUE(signer.ok());
  const std::string list_path = area + "/" + update_layout::list_name;
  auto publish = [&](int serial, const std::string &records) {
    ASSERT_TRUE(write_file(list_path, compress_text(records, true)));
    ASSERT_TRUE(signer.sign(list_path, "serial:" + std::to_string(serial) +
                                           " expires:" + std::to_string(time(nullptr) + 86400)));
  };
  ASSERT_TRUE(write_file(area + "/t_1.0", "build t_1.0"));
  ASSERT_TRUE(write_file(area + "/t_1.1", "build t_1.1"));
  publish(1, record_for("t_1.0", "build t_1.0") + "\n");
  std::string output;
  ASSERT_EQ(1, new_player_run(signer.public_line(), &output)) << output;
  ASSERT_EQ(std::vector<std::string>({"t_1.0"}), installed) << output;
  const struct stat first = signature_time();

  publish(2, record_for("t_1.1", "build t_1.1") + "\n" + record_for("t_1.0", "build t_1.0") + "\n");
  same_second_as(signature_path(), first);
  sleep(2);
  EXPECT_EQ(0, new_player_run(signer.public_line(), &output)) << output;
  EXPECT_TRUE(installed.empty()) << output;
  EXPECT_NE(std::string::npos, output.find("Update list signature check failed: bad signature")) << output;
}

}  // namespace
