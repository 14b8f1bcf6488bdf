// The player's lines: each reason's text with its slot filled, and the
// status line that says the installed game starts anyway.
#include "launcher/player_messages.h"

#include <gtest/gtest.h>

#include <string>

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
