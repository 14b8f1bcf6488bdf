#include "net/http_engine_state.h"

void zarn_http_state_reset(zarn_http_engine_state *state) {
  state->send_expect = 0;
  state->http_1_0_mode = 0;
  state->allow_chunked_sending = 0;
  state->failed = 0;
  state->discard_input = 0;
  state->client_mode = 0;
  state->outgoing_body_remaining = 0;
  state->close_after_sending = 0;
  state->close_after_receiving = 0;
  state->want_close = 0;
  state->outgoing_chunked = 0;
  state->in_body = 0;
  state->body_received = 0;
  state->request_method_sent[0] = 0;
  state->line.reset();
  state->line_complete = 0;
  state->previous_byte = 0;
  state->head_bytes = 0;
  state->chunk_line_bytes = 0;
  state->lone_cr_ended = 0;
  state->interim_responses = 0;
  state->trailer_lines = 0;
  state->framing_refused = 0;
  zarn_http_state_clear_message(state);
}

void zarn_http_state_clear_message(zarn_http_engine_state *state) {
  state->incoming_chunked = 0;
  state->chunk_state = chunk_none;
  state->chunk_remaining = 0;
  state->version_text[0] = 0;
  state->version_number = 20;
  state->expect_continue = 0;
  state->transfer_coding[0] = 0;
  state->content_type[0] = 0;
  state->content_type_index = 0;
  state->content_length = -1;
  state->status_code = 0;
  state->reason_phrase[0] = 0;
  state->request_method_received[0] = 0;
  state->request_host[0] = 0;
  state->request_path[0] = 0;
  state->request_query[0] = 0;
  state->header_line_count = 0;
  state->in_header = 0;
  state->start_line.reset();
}
