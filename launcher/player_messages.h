// The lines the player reads in the window when an update or the boot goes
// wrong, in one table (reason -> text) so that they can be translated in one
// place. They come in addition to the status lines and log messages of the
// update and the boot, which stay as they are. Stateless and pure: any
// thread may call these; the caller owns the Buffer.
#pragma once

class Buffer;

// Why the player gets a line. The comment gives what fills the text's slot.
enum launcher_player_reason {
  player_no_server = 0,           // no update server is set
  player_server_unreachable = 1,  // no server delivered the update list
  player_list_refused = 2,        // the list failed its checks: the reason ("unknown key")
  player_download_failed = 3,     // a build could not be fetched: the reason
  player_disk_full = 4,           // no room on the disk for the update
  player_cannot_update = 5,       // a setting or local file the update needs is unusable: which
  player_nothing_can_start = 6,   // no installed build can be started: where the log is
  player_close_hint = 7,          // how to close the window that stays (no slot)
  player_reason_count = 8
};

// Appends the reason's text, its slot (if it has one) filled with detail (a
// null detail counts as empty). 1 when the reason is in the table, else 0
// with nothing appended.
int launcher_append_player_text(Buffer *out, int reason, const char *detail);

// The status line for an update that ended without updating while an
// installed build will start: the reason's text, then " Starting the
// installed game.". 1 as above.
int launcher_append_update_failure_line(Buffer *out, int reason, const char *detail);
