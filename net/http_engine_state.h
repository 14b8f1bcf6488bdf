// What the HTTP engine (net/http_engine.h) knows about its connection and
// the message in hand, as one struct, and the two rules for clearing it: all
// of it for a fresh connection, or what one incoming message set. The engine
// owns its one state and is the only writer; its owner reads it through the
// engine's state(). Threads: as the engine.
#pragma once

#include <cstdint>

#include "net/http_chunked.h"
#include "util/buffer.h"

// Everything the engine knows about its connection and the message in hand.
// Flags and counters are signed 32-bit; a text field of N characters holds
// at most N-1 and its terminating 0, and every text copied in is cut to fit.
// The owner reads it through the engine's state() and changes only the
// settings, through the engine's setters.
struct zarn_http_engine_state {
  // The first three and want_close are the owner's settings (reset clears
  // them too); the rest is the engine's own.
  int32_t send_expect;            // requests carry "Expect: 100-continue"
  int32_t http_1_0_mode;          // messages go out as HTTP/1.0 and always close
  int32_t allow_chunked_sending;  // outgoing bodies may be chunked
  int32_t failed;                 // a fatal error: every later call fails (until reset)
  int32_t discard_input;          // every received byte is swallowed (after a 400)
  int32_t client_mode;            // a request was built: responses are expected
  int32_t outgoing_body_remaining;  // body bytes still to pump; negative: until the callback ends it
  int32_t close_after_sending;    // close once the transmit queue is empty
  int32_t close_after_receiving;  // close once the incoming message is complete
  int32_t want_close;             // the next message carries "Connection: close"
  int32_t outgoing_chunked;
  int32_t incoming_chunked;
  zarn_http_chunk_state chunk_state;
  int32_t chunk_remaining;  // bytes left in the current chunk
  int32_t in_body;          // the incoming body is being received
  int32_t body_received;    // body bytes delivered of a body that is not chunked
  char request_method_sent[32];
  Buffer line;            // the incoming line being assembled, without its end
  int32_t line_complete;  // the line has ended
  int32_t previous_byte;  // the last byte the line assembler saw; 0 after each line
  char version_text[32];
  int32_t version_number;  // 10, 11, 0 below 1.0, 20 otherwise and before any start line
  int32_t expect_continue;
  char transfer_coding[256];  // commas and semicolons turned into spaces
  char content_type[64];
  int32_t content_type_index;
  int32_t status_code;  // of an incoming response; 0 for a request
  char reason_phrase[256];  // empty when the status line has none
  char request_method_received[32];
  char request_host[256];
  char request_path[256];   // without leading slashes and without the query
  char request_query[256];
  int32_t content_length;   // -1 when the message has none
  int32_t header_line_count;
  int32_t in_header;  // a start line arrived and its head is not complete
  Buffer start_line;
  char basic_user_name[64];  // credentials for requests; reset keeps them
  char basic_password[64];

  // Bookkeeping of the bounds and the framing rules.
  int32_t head_bytes;          // bytes of the current head (or trailer section) so far
  int32_t chunk_line_bytes;    // bytes of the current chunk framing line so far
  int32_t lone_cr_ended;       // the line just completed ended with a CR not followed by LF
  int32_t interim_responses;   // 1xx responses skipped since the last final one
  int32_t trailer_lines;       // trailer field lines of the current chunked body
  int32_t framing_refused;     // see zarn_http_data_processor_oline::framing_refused
};

// Back to a fresh connection: the settings off, no message in hand, every
// bound's count at 0, the message fields cleared; the credentials stay.
void zarn_http_state_reset(zarn_http_engine_state *state);
// Clears what the start line and the fields of the last incoming message
// set, so that the next message starts from nothing.
void zarn_http_state_clear_message(zarn_http_engine_state *state);
