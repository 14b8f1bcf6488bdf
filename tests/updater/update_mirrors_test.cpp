/*
 * Checks how a server setting is parsed into an ordered list and which server a file download
 * tries next.
 */
#include "updater/update_mirrors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(update_mirrors, parses_comma_separated_servers_in_order) {
  zarn_update_mirrors mirrors;
  ASSERT_EQ(1, mirrors.parse(" https://a.example:8443 ,b.example:81,\thttp://c.example"));
  ASSERT_EQ(3, mirrors.count());
  EXPECT_STREQ("a.example", mirrors.at(0).host);
  EXPECT_EQ(1, mirrors.at(0).use_tls);
  EXPECT_EQ(81, mirrors.at(1).port);
  EXPECT_STREQ("c.example", mirrors.at(2).host);

  // A blank entry anywhere or a separator other than the comma refuses the whole setting. The
  // count of 0 shows that the servers of the earlier successful parse are gone too.
  const char *refused[] = {"", " ", "a.example,", ",a.example", "a.example,,b.example", "a.example,b example",
                           "a.example;b.example"};
  for (const char *text : refused) {
    EXPECT_EQ(0, mirrors.parse(text)) << text;
    EXPECT_EQ(0, mirrors.count()) << text;
  }
  std::string many = "s0";
  // Starting from s0, this fills the list exactly to capacity; one more entry is refused rather
  // than dropped.
  for (int i = 1; i < zarn_update_mirrors::capacity; ++i) many += ",s" + std::to_string(i);
  EXPECT_EQ(1, mirrors.parse(many.c_str()));
  EXPECT_EQ(0, mirrors.parse((many + ",one.more").c_str()));
}

TEST(update_mirrors, files_fail_over_from_the_list_server_to_the_later_ones) {
  zarn_update_mirrors mirrors;
  ASSERT_EQ(1, mirrors.parse("a,b,c"));
  // The server is list_server plus attempt: 1 and 1 give 2, while 1 and 2 run past the last index
  // and give -1, as do negative inputs.
  struct row {
    int list_server, attempt, expected;
  } rows[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, -1}, {1, 0, 1}, {1, 1, 2},
              {1, 2, -1}, {2, 0, 2}, {2, 1, -1}, {-1, 0, -1}, {0, -1, -1}};
  for (const row &r : rows)
    EXPECT_EQ(r.expected, mirrors.file_server(r.list_server, r.attempt)) << r.list_server << " " << r.attempt;
}

}  // namespace
