// Fetch of an update list that must carry a valid signature, in the order
// that keeps unchecked bytes away from the parsers: the signature file (at
// most 4 KiB), then the compressed list into memory (capped like the inflated
// list), the signature check, and only then inflation and parsing. Stateless;
// the caller owns the keys, the trust history and the fetch object that
// receives the records. Runs on the calling thread (the updater thread, or
// the publisher's command line).
#pragma once

#include <cstddef>
#include <vector>

#include "net/server_endpoint.h"
#include "updater/delta_index.h"
#include "updater/list_signature.h"
#include "updater/fetch_plan.h"
#include "updater/release_control.h"
#include "util/buffer.h"

class Buffer;
class http_fetch_remote_manifest_data;
class zarn_update_trust;

// Results of zarn_fetch_into_memory.
enum {
  zarn_memory_fetch_ok = 1,
  zarn_memory_fetch_no_answer = 0,  // no connection, TLS refused, or the transfer cut or stopped
  zarn_memory_fetch_refused = -1,   // the server said it has no such file (a 4xx answer)
  zarn_memory_fetch_too_large = -2  // the body passed the limit
};

// GET of path from the attempt's server into bytes, at most limit bytes.
// When the transfer fails on the server's certificate and certificate_failure
// is not null, the reason OpenSSL gives is appended to it; any other failure that a
// player should read about leaves its line in *failure_line (when not null),
// and what the player is told of any failure goes to *problem (when not null).
int zarn_fetch_into_memory(const zarn_fetch_attempt &attempt, const char *path, size_t limit,
                           std::vector<unsigned char> *bytes, Buffer *certificate_failure,
                           Buffer *failure_line = nullptr, zarn_transfer_problem *problem = nullptr);

// The transfer a signed list's fetch makes each request with:
// zarn_fetch_into_memory, or a canned one where a test needs no server.
typedef int (*zarn_memory_fetch_function)(const zarn_fetch_attempt &attempt, const char *path, size_t limit,
                                          std::vector<unsigned char> *bytes, Buffer *certificate_failure,
                                          Buffer *failure_line, zarn_transfer_problem *problem);

// Results of zarn_fetch_signed_list.
enum zarn_signed_list_outcome {
  zarn_signed_list_ok = 1,
  // No list: nothing could be fetched, or a verified list does not inflate
  // and parse.
  zarn_signed_list_not_fetched = 0,
  // A check refused the list; found->refusal holds its zarn_list_signature_* code.
  zarn_signed_list_refused = -1
};

// What a signed list's fetch found besides its records.
struct zarn_signed_list_found {
  zarn_trusted_comment_fields fields;        // of the accepted list
  char key_id_text[2 * minisign_format::key_id_size + 1];  // the key that signed it
  zarn_release_controls controls;            // its rollouts and pulled builds
  zarn_delta_index deltas;                   // the deltas its area holds
  int refusal;                               // why it was refused (zarn_signed_list_refused)
  Buffer certificate_failure;                // why a certificate was refused, or empty
  Buffer failure_line;                       // another failure's status line, or empty
  zarn_transfer_problem problem;             // what the player is told of a failed fetch
};

// Fetches list_path + ".minisig", then the list (under the digest the
// signature names, else under list_path) from the attempt's server with
// fetch, and checks them against keys[0..key_count-1], the time now and the
// serials in trust (null: none accepted yet). On zarn_signed_list_ok the records are in
// *list and *found says what else was accepted; the release controls are
// checked against the records too (a rollout of a build the list does not
// hold refuses the list).
int zarn_fetch_signed_list(const zarn_fetch_attempt &attempt, const char *list_path,
                           const zarn_minisign_public_key *keys, int key_count, long long now,
                           const zarn_update_trust *trust, http_fetch_remote_manifest_data *list,
                           zarn_signed_list_found *found, zarn_memory_fetch_function fetch = zarn_fetch_into_memory);
