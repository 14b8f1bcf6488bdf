// The README's rule sets for serving an area, each taken from the README as
// written and run in the real server from Debian's packages (nginx over HTTP
// and HTTPS, apache2, lighttpd, caddy): the cache rules and the stored
// bytes arrive as the README says, ranges are answered, and a launcher
// installs a signed build from the area and resumes a cut download.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "publish/publish_area.h"
#include "publish/publish_digest_lists.h"
#include "publish/publish_key.h"
#include "tests/launcher/child_process.h"
#include "tests/publish/publish_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_tls.h"
#include "tests/support/web_server.h"
#include "updater/download_resume.h"
#include "updater/file_manifest.h"

namespace {

// The README's indented code block that opens with the line "# <title>",
// without its indent; empty when there is none.
std::string readme_block(const std::string &title) {
  std::istringstream in(read_file(OSTRAND_SOURCE_DIR "/README.md"));
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line == "    # " + title;
    } else if (!line.empty() && line.compare(0, 4, "    ") != 0) {
      break;
    }
    if (inside) block += (line.size() > 4 ? line.substr(4) : std::string()) + "\n";
  }
  return block;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class serving_rules_test : public tls_test_suite {
 protected:
  // The response head for the URL (curl, trusting the test authority).
  std::string head_of(const std::string &url) {
    return lower(command_output("curl -s -D - -o /dev/null --cacert '" + tls->file("ca.pem") + "' '" + url + "'"));
  }
  std::string status_of_range(const std::string &url) {
    return command_output("curl -s -o /dev/null -w '%{http_code}' -r 1000- --cacert '" + tls->file("ca.pem") +
                          "' '" + url + "'");
  }
};

TEST_F(serving_rules_test, every_readme_rule_set_serves_an_area_a_launcher_installs_and_resumes_from) {
  const struct {
    const char *title;
    web_server::kind kind;
    bool tls;
  } rule_sets[] = {
      {"/etc/nginx/sites-available/ostrand (plain HTTP)", web_server::nginx, false},
      {"/etc/nginx/sites-available/ostrand (HTTPS)", web_server::nginx, true},
      {"/etc/apache2/sites-available/ostrand.conf", web_server::apache, false},
      {"/etc/lighttpd/conf-available/90-ostrand.conf", web_server::lighttpd, false},
      {"/etc/caddy/Caddyfile", web_server::caddy, false},
  };
  publish_secret_key key;
  ASSERT_EQ(1, key.generate());
  const std::string build = noise(300000, 31);
  for (const auto &rule_set : rule_sets) {
    SCOPED_TRACE(rule_set.title);
    const std::string rules = readme_block(rule_set.title);
    ASSERT_NE(std::string::npos, rules.find("downloads/tamsel_v3")) << rules;
    web_server server(rule_set.kind, rules, rule_set.tls ? tls->file("good.pem") : "",
                      rule_set.tls ? tls->file("good.key") : "");
    ASSERT_TRUE(server.running()) << server.failure() << rules;

    temp_dir builds;
    const std::string area = server.document_root() + "/downloads/tamsel_v3";
    ASSERT_EQ(0, system(("mkdir -p '" + area + "'").c_str()));
    ASSERT_TRUE(write_file(builds / "t_1.0", build));
    publish_signing signing;
    signing.key = &key;
    signing.now = time(nullptr);
    std::vector<publish_record> added;
    std::string error;
    ASSERT_EQ(1, publish_area_add(area.c_str(), {builds / "t_1.0"}, false, signing, &added, &error, 0)) << error;

    const std::string base = std::string(rule_set.tls ? "https" : "http") + "://127.0.0.1:" +
                             std::to_string(server.port());
    const std::string folder = base + "/downloads/tamsel_v3/";
    const std::string digest_list =
        publish_digest_list_name(hex_digest("SHA256", read_file(area + "/" + update_layout::list_name)));
    for (const std::string &name : {std::string(update_layout::list_name), std::string(update_layout::signature_name)}) {
      const std::string head = head_of(folder + name);
      EXPECT_NE(std::string::npos, head.find(" 200")) << name << head;
      EXPECT_NE(std::string::npos, head.find("cache-control: no-cache\r\n")) << name << head;
      EXPECT_EQ(std::string::npos, head.find("content-encoding")) << name << head;
    }
    for (const std::string &name : {digest_list, std::string("t_1.0")}) {
      const std::string head = head_of(folder + name);
      EXPECT_NE(std::string::npos, head.find(" 200")) << name << head;
      EXPECT_NE(std::string::npos, head.find("cache-control: public, max-age=31536000, immutable\r\n")) << name << head;
      EXPECT_EQ(std::string::npos, head.find("content-encoding")) << name << head;
    }
    EXPECT_EQ("206", status_of_range(folder + "t_1.0"));
    // The publisher's lock stays out of sight by the rules alone: readable
    // here, since its mode 0600 already makes a server running as another
    // user (apache2 as www-data) answer 403 without any rule.
    ASSERT_TRUE(write_file(area + "/lock.tmp", ""));
    ASSERT_EQ(0, chmod((area + "/lock.tmp").c_str(), 0644));
    const std::string lock = head_of(folder + "lock.tmp");
    EXPECT_TRUE(lock.find(" 404") != std::string::npos || lock.find(" 403") != std::string::npos) << lock;

    // A new player installs; another one, whose download was cut after
    // 100000 bytes, goes on from there.
    std::string output;
    temp_dir first, second;
    EXPECT_EQ(1, player_update_run(base, key.public_key_text(), first.path(), &output)) << output;
    EXPECT_TRUE(build == read_file(first / "executables/t_1.0")) << output;
    ASSERT_EQ(0, mkdir((second / "executables").c_str(), 0700));
    ASSERT_TRUE(write_file(second / "executables/download.tmp", build.substr(0, 100000)));
    kvu_file_manifest_entry *entry = nullptr;
    ASSERT_EQ(1, parse_manifest_entry("test", record_for("t_1.0", build).c_str(), &entry));
    ASSERT_EQ(1, zarn_resume_record_save((second / "executables/download.tmp.resume").c_str(), entry));
    delete entry;
    global_verbose_level = 1;
    EXPECT_EQ(1, player_update_run(base, key.public_key_text(), second.path(), &output)) << output;
    global_verbose_level = 0;
    EXPECT_NE(std::string::npos, output.find("Resuming download at byte 100000.")) << output;
    EXPECT_TRUE(build == read_file(second / "executables/t_1.0")) << output;
  }
}

}  // namespace
