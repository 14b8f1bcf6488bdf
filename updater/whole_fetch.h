// Whole-file fetch of one build into the temporary download file: from each
// server the failover rule allows in turn, resuming a partial download of the
// same build (updater/download_resume.h), and checked for the listed size and
// digest before it counts. Also what both ways of fetching a build (this one
// and updater/delta_fetch.h) take from their file updater: the run's fetch
// plan (updater/fetch_plan.h) with the server the list came from, and the
// updater's side (temporary file, status lines, progress). The functions keep
// no state; the temporary file, its resume record and every downloader belong
// to the call. They run on the updater's thread.
#pragma once

#include "net/http_downloader.h"
#include "updater/fetch_plan.h"

class Buffer;
class kvu_file_manifest_entry;

// What fetching a build needs from the file updater. Plain data valid for
// one update call; the plan must outlive it.
struct zarn_build_fetch {
  // Builds come from the plan's servers, list_server first and then the
  // ones after it (zarn_update_mirrors::file_server).
  const zarn_fetch_plan *plan;
  int list_server;
  // The bounds of every transfer (zarn_plan_build_bounds: a minimum rate; a
  // deadline after which a slow transfer stops and no new one starts:
  // slow_deadline_ms).
  zarn_transfer_bounds bounds;
  const char *temporary_path;
  int verbose;
  // Told of each transfer's progress (the downloader's callback), and the
  // sink of the status lines; either may be null.
  zarn_http_downloader::progress_callback_function progress;
  void *progress_user_data;
  void (*print)(void *user_data, const char *text);
  void *print_user_data;
  // Set to 1 (when not null) by a transfer that found the disk full.
  int *disk_full;
};

// The transfer of fetch attempt number attempt (0 first): 1 with *out (the
// plan, the server's index and the setup's bounds), 0 when the failover rule
// has no more.
int zarn_build_attempt(const zarn_build_fetch &setup, int attempt, zarn_fetch_attempt *out);

// Passes a status line to the setup's sink.
void zarn_fetch_print(const zarn_build_fetch &setup, const char *text);

// 1 when the setup's slow deadline has passed at now_ms (zarn_monotonic_ms):
// no new transfer may start (an installed game is waiting for the run).
int zarn_fetch_out_of_time(const zarn_build_fetch &setup, long long now_ms);

// One GET of path from the server of the attempt, through its kept
// connection, with the setup's bounds, into file (null: the downloader's
// data callback). A failure that a status line should name (a refused
// certificate or proxy, a stall, a slow server, the time) gets that line;
// *why (when not null) receives the reason in a few words. The downloader's
// result.
int zarn_fetch_get(const zarn_build_fetch &setup, int attempt, zarn_http_downloader *downloader, const char *path,
                   const char *file, Buffer *why = nullptr);

// One GET of the name below the plan's root path from the attempt's server
// into the temporary file, expecting expected_size bytes (-1: any size). With
// resume_offset above 0 it asks for the rest from there and appends;
// *resume_outcome (when not null) receives the downloader's range_outcome. A
// failed download keeps what it wrote; *why as for zarn_fetch_get. 1 on
// success.
int zarn_fetch_into_temporary(const zarn_build_fetch &setup, int attempt, const char *name, int expected_size,
                              int resume_offset = 0, int *resume_outcome = nullptr, Buffer *why = nullptr);

// Brings the entry whole into the temporary file, from each server in turn
// until one delivers a copy with the listed size (and digest, for a recognised
// hash text). A copy that fails the check is removed with its status line.
// 1 when the temporary file then holds a checked copy; otherwise 0, with why
// the last attempt failed, in a few words, in *why (when not null).
int zarn_fetch_whole(const zarn_build_fetch &setup, const kvu_file_manifest_entry *entry, Buffer *why = nullptr);

// Appends why a file failed its check, as status lines say it: "has the wrong
// size", "has the wrong hash", or unreadable_text for a file that could not be
// read.
void zarn_append_check_failure(Buffer *out, int digest_result, const char *unreadable_text);
