// The fetch plan's rules without a server: the installed game's wait counts
// only with a build installed; what a player is told of a failed transfer.
#include "updater/fetch_plan.h"

#include <gtest/gtest.h>

#include "net/http_downloader.h"
#include "net/address_list.h"
#include "util/buffer.h"

namespace {

int never(void *) { return 0; }
void ignore(void *, int) {}

TEST(fetch_plan, the_installed_game_s_wait_bounds_build_transfers_only_with_a_build_installed) {
  zarn_update_mirrors servers;
  ASSERT_TRUE(servers.parse("updates.example.org"));
  zarn_mirror_connections connections(servers, zarn_default_connection_settings());
  int context = 0;
  zarn_fetch_plan plan = {&servers, &connections, "/root", zarn_default_transfer_bounds(),
                          zarn_default_transfer_bounds(), 30000};
  plan.build_bounds.minimum_rate = 2048;
  plan.build_bounds.rate_window_ms = 20000;
  plan.build_bounds.slow_deadline_ms = 123456;
  plan.build_bounds.overtime_ms = 180000;
  plan.build_bounds.cancelled = never;
  plan.build_bounds.overtime = ignore;
  plan.build_bounds.hook_context = &context;
  for (int installed : {0, 1}) {
    SCOPED_TRACE(installed);
    const zarn_transfer_bounds bounds = zarn_plan_build_bounds(plan, installed);
    // The rate rule holds either way.
    EXPECT_EQ(2048, bounds.minimum_rate);
    EXPECT_EQ(20000, bounds.rate_window_ms);
    EXPECT_EQ(installed ? 123456 : 0, bounds.slow_deadline_ms);
    EXPECT_EQ(installed ? 180000 : 0, bounds.overtime_ms);
    EXPECT_EQ(installed ? never : nullptr, bounds.cancelled);
    EXPECT_EQ(installed ? ignore : nullptr, bounds.overtime);
  }
}

// A server name without an address is told by that name (a resolver of the
// test's own: no name server is asked).
TEST(fetch_plan, a_server_name_without_an_address_is_told_by_its_name) {
  zarn_connection_settings settings = zarn_default_connection_settings();
  settings.use_proxies = 0;
  settings.resolver = [](const char *, zarn_address_list *out) {
    zarn_address_list_clear(out);
    return int(lookup_not_found);
  };
  zarn_update_mirrors servers;
  ASSERT_TRUE(servers.parse("updates.example.org"));
  zarn_mirror_connections connections(servers, settings);
  const zarn_fetch_plan plan = {&servers, &connections, "", zarn_default_transfer_bounds(),
                                zarn_default_transfer_bounds(), 30000};
  zarn_http_downloader downloader;
  downloader.data_callback = [](void *, const unsigned char *, int) { return 1; };
  Buffer certificate, line;
  zarn_transfer_problem told = {};
  EXPECT_EQ(0, zarn_attempt_get({&plan, 0, plan.list_bounds}, &downloader, "/list", nullptr, &certificate, &line, &told));
  EXPECT_EQ(zarn_problem_name_not_found, told.problem);
  EXPECT_STREQ("updates.example.org", told.detail);
}

}  // namespace
