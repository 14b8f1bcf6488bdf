// libFuzzer target: arbitrary bytes, cut into blocks at arbitrary points, fed
// to the HTTP engine's receive side. Built twice: as a client that has sent a
// GET (HTTP_FUZZ_SERVER_MODE 0) and as a server (1) that answers every
// request it parses. The first input byte picks the engine's settings, the
// second seeds the block sizes; the rest is what the peer sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/http_engine.h"
#include "platform/debug_log.h"

#ifndef HTTP_FUZZ_SERVER_MODE
#define HTTP_FUZZ_SERVER_MODE 0
#endif

namespace {
struct fuzz_owner {
  const unsigned char *block_start;
  const unsigned char *block_end;
  int body_callbacks;
  int respond;
  int tx_left;  // body bytes the current response still has to give
};

// Body pieces must be non-empty pieces of the block being processed.
int on_data(zarn_http_data_processor_oline *, void *user, const unsigned char *data, int count) {
  fuzz_owner *owner = static_cast<fuzz_owner *>(user);
  if (count <= 0 || data < owner->block_start || data + count > owner->block_end) abort();
  return 1;
}

int on_message(zarn_http_data_processor_oline *engine, void *) {
  // Status and fields must stay terminated within their arrays.
  if (memchr(engine->state().reason_phrase, 0, sizeof engine->state().reason_phrase) == nullptr) abort();
  if (memchr(engine->state().request_host, 0, sizeof engine->state().request_host) == nullptr) abort();
  if (memchr(engine->state().transfer_coding, 0, sizeof engine->state().transfer_coding) == nullptr) abort();
  return 1;
}

int on_body(zarn_http_data_processor_oline *engine, void *user) {
  fuzz_owner *owner = static_cast<fuzz_owner *>(user);
  owner->body_callbacks++;
  if (HTTP_FUZZ_SERVER_MODE && owner->respond) {
    // Answer as a small server would; the body comes from on_tx.
    owner->tx_left = 5;
    engine->send_response(200, 1, owner->respond % 3 == 0 ? -1 : 5, "OK");
  }
  return 1;
}

int on_close(zarn_http_data_processor_oline *, void *) { return 1; }

int on_tx(zarn_http_data_processor_oline *, void *user, unsigned char *buffer, int maximum) {
  fuzz_owner *owner = static_cast<fuzz_owner *>(user);
  if (maximum <= 0) abort();
  if (owner->tx_left == 0) return -1;
  int n = maximum < owner->tx_left ? maximum : owner->tx_left;
  memset(buffer, 'x', static_cast<size_t>(n));
  owner->tx_left -= n;
  return n;
}

void drain(zarn_http_data_processor_oline *engine) {
  unsigned char out[4096];
  for (int i = 0; i < 64; i++)
    if (engine->get_tx_data_block(out, sizeof out) <= 0) break;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Reports are part of what is exercised, but the log is not the point here.
  zarn_client_debug_log_level = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t settings = data[0];
  uint32_t seed = data[1];
  data += 2;
  size -= 2;

  zarn_http_data_processor_oline engine;
  fuzz_owner owner = {nullptr, nullptr, 0, settings >> 5, 0};
  engine.set_callbacks(&owner, on_close, on_message, on_body, on_data, on_tx);
  engine.set_allow_chunked_sending(settings & 1);
  engine.set_http_1_0_mode((settings >> 1) & 1);
  engine.set_want_close((settings >> 2) & 1);
  engine.set_cookie_prefix((settings >> 3) & 1 ? "app_" : nullptr);
  if (!HTTP_FUZZ_SERVER_MODE) {
    if ((settings >> 4) & 1)
      engine.start_http_HEAD("fuzz.example", "/x");
    else
      engine.start_http_GET("fuzz.example", "/downloads/x y");
    drain(&engine);
  }

  // Each block is copied to its own heap allocation so that the sanitizer
  // sees any read past the bytes the engine was given.
  size_t at = 0;
  for (int blocks = 0; at < size && blocks < 100000; blocks++) {
    seed = seed * 1103515245u + 12345u;
    size_t n = (seed >> 16) % 8 == 0 ? size - at : 1 + (seed >> 16) % 97;
    if (n > size - at) n = size - at;
    unsigned char *block = static_cast<unsigned char *>(malloc(n));
    memcpy(block, data + at, n);
    owner.block_start = block;
    owner.block_end = block + n;
    const int result = engine.process_rx_data_block(block, static_cast<int>(n));
    free(block);
    if (result < -1 || result > 1) abort();
    at += n;
    drain(&engine);
  }
  engine.indicate_connection_closed();
  drain(&engine);
  return 0;
}
