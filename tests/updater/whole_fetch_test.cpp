// The whole-file fetch's decisions without a server: which server each
// attempt of a build uses, and that no transfer starts once the installed
// game's wait is over.
#include "updater/whole_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/updater/manifest_entry_support.h"
#include "tests/updater/update_test_support.h"
#include "updater/file_manifest.h"
#include "util/buffer.h"

namespace {

// A plan over the setting's servers (none when it does not parse); nothing
// here ever connects.
struct plan_setup {
  explicit plan_setup(const char *servers_setting) : connections(servers, zarn_default_connection_settings()) {
    servers.parse(servers_setting);
    plan = {&servers, &connections, "/root", zarn_default_transfer_bounds(), zarn_default_transfer_bounds(), 30000};
  }
  zarn_build_fetch fetch(int list_server) const {
    zarn_build_fetch setup = {};
    setup.plan = &plan;
    setup.list_server = list_server;
    setup.bounds = zarn_default_transfer_bounds();
    setup.bounds.minimum_rate = 777;
    return setup;
  }
  zarn_update_mirrors servers;
  zarn_mirror_connections connections;
  zarn_fetch_plan plan;
};

TEST(whole_fetch, each_attempt_asks_the_list_server_then_the_later_ones_with_the_build_bounds) {
  struct {
    const char *servers;
    int list_server;
    std::vector<int> expected;  // the server of attempt 0, 1, ... until none is left
  } cases[] = {
      {"a.example,b.example,c.example", 0, {0, 1, 2}},
      {"a.example,b.example,c.example", 1, {1, 2}},
      {"a.example,b.example,c.example", 2, {2}},
      {"a.example", 0, {0}},
      // A server that did not parse leaves a plan whose builds never start.
      {"not a server", 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.servers) + " from " + std::to_string(c.list_server));
    plan_setup s(c.servers);
    const zarn_build_fetch setup = s.fetch(c.list_server);
    std::vector<int> seen;
    zarn_fetch_attempt attempt;
    for (int i = 0; i < 10 && zarn_build_attempt(setup, i, &attempt); ++i) {
      seen.push_back(attempt.server);
      EXPECT_EQ(&s.plan, attempt.plan);
      EXPECT_EQ(777, attempt.bounds.minimum_rate);
    }
    EXPECT_EQ(c.expected, seen);
  }
}

TEST(whole_fetch, no_transfer_starts_once_the_installed_game_s_wait_is_over) {
  struct {
    long long slow_deadline_ms;  // 0: no build installed, nobody waits
    long long now_ms;
    int out_of_time;
  } cases[] = {{0, 1000000, 0}, {5000, 4999, 0}, {5000, 5000, 1}, {5000, 90000, 1}};
  plan_setup s("a.example");
  for (const auto &c : cases) {
    zarn_build_fetch setup = s.fetch(0);
    setup.bounds.slow_deadline_ms = c.slow_deadline_ms;
    EXPECT_EQ(c.out_of_time, zarn_fetch_out_of_time(setup, c.now_ms)) << c.slow_deadline_ms << " at " << c.now_ms;
  }
}

// Past the wait the fetch ends before its first transfer: the server is
// neither looked up nor connected to, and the reason is the time.
TEST(whole_fetch, a_build_past_the_installed_game_s_wait_is_not_asked_for) {
  temp_dir dir;
  plan_setup s("127.0.0.1:1");
  zarn_build_fetch setup = s.fetch(0);
  setup.bounds.slow_deadline_ms = 1;
  const std::string temporary = dir / "download.tmp";
  setup.temporary_path = temporary.c_str();
  std::unique_ptr<kvu_file_manifest_entry> entry = entry_from(record_for("client_2.exe", "build"));
  Buffer why;
  EXPECT_EQ(0, zarn_fetch_whole(setup, entry.get(), &why));
  EXPECT_STREQ("the time for the update ran out", why.text());
  zarn_server_connection *connection = s.connections.at(0);
  ASSERT_NE(nullptr, connection);
  EXPECT_EQ(0, connection->lookups_done());
  EXPECT_EQ(0, connection->connections_opened());
  EXPECT_FALSE(file_exists(temporary));
}

}  // namespace
