// The player's lines: each reason's text with its slot filled, and the
// status line that says the installed game starts anyway.
#include "launcher/player_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "launcher/launcher_update.h"
#include "util/buffer.h"

TEST(player_messages, update_failure_lines_name_the_reason_in_plain_words) {
  struct scenario {
    int reason;
    const char *detail;
    std::string line;
  };
  const scenario scenarios[] = {
      {player_no_server, nullptr, "Update skipped: no update server is set. Starting the installed game."},
      {player_server_unreachable, nullptr,
       "Update failed: the update server could not be reached. Starting the installed game."},
      {player_list_refused, "unknown key",
       "Update failed: the update list was refused (unknown key). Starting the installed game."},
      {player_download_failed, "wrong size",
       "Update failed: a download failed (wrong size). Starting the installed game."},
      {player_disk_full, "ignored", "Update failed: the disk is full. Starting the installed game."},
      {player_cannot_update, "the update trust file cannot be read",
       "Update failed: the update trust file cannot be read. Starting the installed game."},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.line);
    Buffer out;
    EXPECT_EQ(1, launcher_append_update_failure_line(&out, s.reason, s.detail));
    EXPECT_EQ(s.line, out.text());
  }
}

TEST(player_messages, nothing_can_start_says_where_the_log_is) {
  Buffer out;
  out.append("> ");
  EXPECT_EQ(1, launcher_append_player_text(&out, player_nothing_can_start, "/home/p/Library/Ostrand/launcher.log"));
  EXPECT_STREQ("> The game cannot be started. The launcher's log is at '/home/p/Library/Ostrand/launcher.log'.",
               out.text());
}

TEST(player_messages, a_reason_outside_the_table_appends_nothing) {
  for (int reason : {-1, static_cast<int>(player_reason_count), 1000}) {
    Buffer out;
    EXPECT_EQ(0, launcher_append_player_text(&out, reason, "x"));
    EXPECT_EQ(0, launcher_append_update_failure_line(&out, reason, "x"));
    EXPECT_STREQ("", out.text());
  }
}

// Each cause the update tells is its own line, with the hint where the player
// can do something; 4xx and 5xx answers read differently.
TEST(player_messages, each_cause_of_a_failed_update_reads_as_its_own_line) {
  struct {
    int problem;
    const char *detail;
    const char *line;
  } cases[] = {
      {zarn_problem_unreachable, "", "Update failed: the update server could not be reached."},
      {zarn_problem_proxy_unreachable, "proxy.example:3128",
       "Update failed: the proxy proxy.example:3128 could not be reached. Check the proxy setting."},
      {zarn_problem_proxy_refused, "proxy.example:3128",
       "Update failed: the proxy proxy.example:3128 refused the connection. Check the proxy setting."},
      {zarn_problem_proxy_password, "proxy.example:3128",
       "Update failed: the proxy proxy.example:3128 asks for a user name and password. Check the proxy setting."},
      {zarn_problem_certificate, "certificate has expired",
       "Update failed: the server's certificate was refused (certificate has expired)."},
      {zarn_problem_name_not_found, "updates.example.org",
       "Update failed: the server name updates.example.org could not be found. Check the network connection."},
      {zarn_problem_server_answer, "403 Forbidden", "Update failed: the server refused the request (403 Forbidden)."},
      {zarn_problem_server_answer, "503 Service Unavailable",
       "Update failed: the server has a problem (503 Service Unavailable). Try again later."},
      {zarn_problem_no_answer_in_time, "", "Update failed: the update server did not answer in time."},
      {zarn_problem_all_withdrawn, "", "Update skipped: the publisher has withdrawn every build."},
  };
  for (const auto &c : cases) {
    launcher_update_notice notice = {c.problem, ""};
    snprintf(notice.detail, sizeof notice.detail, "%s", c.detail);
    Buffer line, starting;
    EXPECT_EQ(1, launcher_notice_line(notice, 0, &line));
    EXPECT_STREQ(c.line, line.text());
    EXPECT_EQ(1, launcher_notice_line(notice, 1, &starting));
    EXPECT_EQ(std::string(c.line) + " Starting the installed game.", starting.text());
  }
  launcher_update_notice none = {0, ""};
  Buffer nothing;
  EXPECT_EQ(0, launcher_notice_line(none, 1, &nothing));
}
