// Test owner for the HTTP engine: records every callback as a line of text
// ("message 200", "data 5", "body", "close") and keeps the body bytes, so a
// test can compare what the engine reported against what it was fed.
#pragma once

#include <string>
#include <vector>

#include "net/http_engine.h"

struct http_recorder {
  typedef zarn_http_data_processor<http_recorder> engine_type;

  std::vector<std::string> events;
  std::string body;
  std::vector<const unsigned char *> piece_starts;
  int refuse_message = 0;
  int refuse_data = 0;
  int refuse_body = 0;
  // Outgoing body handed out by get_tx_data, and what it answers when empty.
  std::string tx_body;
  size_t tx_at = 0;
  int tx_end_result = -1;

  explicit http_recorder(engine_type *engine) { install(engine); }

  void install(engine_type *engine) {
    engine->set_callbacks(this, on_close, on_message, on_body, on_data, on_tx);
  }

  static int on_close(engine_type *, http_recorder *self) {
    self->events.push_back("close");
    return 1;
  }
  static int on_message(engine_type *engine, http_recorder *self) {
    self->events.push_back("message " + std::to_string(engine->state().status_code));
    return !self->refuse_message;
  }
  static int on_body(engine_type *, http_recorder *self) {
    self->events.push_back("body");
    return !self->refuse_body;
  }
  static int on_data(engine_type *, http_recorder *self, const unsigned char *data, int count) {
    self->events.push_back("data " + std::to_string(count));
    self->body.append(reinterpret_cast<const char *>(data), static_cast<size_t>(count));
    self->piece_starts.push_back(data);
    return !self->refuse_data;
  }
  static int on_tx(engine_type *, http_recorder *self, unsigned char *buffer, int maximum) {
    if (self->tx_at >= self->tx_body.size()) return self->tx_end_result;
    size_t n = self->tx_body.size() - self->tx_at;
    if (n > static_cast<size_t>(maximum)) n = static_cast<size_t>(maximum);
    self->tx_body.copy(reinterpret_cast<char *>(buffer), n, self->tx_at);
    self->tx_at += n;
    return static_cast<int>(n);
  }
};

// Everything the engine has queued for sending, taken out in 8192-byte blocks.
inline std::string take_all_tx(zarn_http_data_processor_oline *engine) {
  std::string out;
  char block[8192];
  for (int guard = 0; guard < 100000; guard++) {
    int n = engine->get_tx_data_block(block, sizeof block);
    if (n <= 0) break;
    out.append(block, static_cast<size_t>(n));
  }
  return out;
}

// Feeds text to the engine in pieces of the given size; returns the last result.
inline int feed(zarn_http_data_processor_oline *engine, const std::string &text, size_t piece = 0) {
  if (piece == 0) piece = text.size();
  int result = 1;
  for (size_t at = 0; at < text.size(); at += piece) {
    size_t n = text.size() - at < piece ? text.size() - at : piece;
    result = engine->process_rx_data_block(text.data() + at, static_cast<int>(n));
    if (result != 1) break;
  }
  return result;
}

// A 200 response head with a two-byte body ("Content-Length: 2") of exactly
// `lines` lines (status line and fields; at least 2) and `bytes` bytes in all,
// line ends and the empty line that ends it included. Filler fields pad it.
inline std::string padded_response_head(int lines, size_t bytes) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  const std::string filler = "X-Pad: ";
  const int fillers = lines - 2;
  size_t rest = bytes - head.size() - 2 - static_cast<size_t>(fillers) * (filler.size() + 2);
  for (int i = 0; i < fillers; i++) {
    const size_t n = rest / static_cast<size_t>(fillers - i);
    head += filler + std::string(n, 'p') + "\r\n";
    rest -= n;
  }
  return head + "\r\n";
}
