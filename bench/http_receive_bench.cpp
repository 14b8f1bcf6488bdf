// Body throughput of the HTTP engine's receive side: a 64 MiB response body
// with a Content-Length, and the same body in 8 KiB chunks, fed in 8192-byte
// blocks to a data callback that only sums lengths. A plain memcpy of the
// same bytes in the same blocks runs beside them as the yardstick; compare the
// bytes_per_second columns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/http_engine.h"

namespace {
// Must stay a multiple of 8192: chunked_message() adds whole chunks until it reaches this size, so
// any other value would make its body longer and fail the check in feed_message().
const size_t body_size = 64u << 20;
const int block_size = 8192;

// Totals for one pass over a message, reached by the callbacks through their user pointer.
struct counts {
  long long body_bytes = 0;
  int bodies = 0;
};

int on_data(zarn_http_data_processor_oline *, void *user, const unsigned char *, int count) {
  static_cast<counts *>(user)->body_bytes += count;
  return 1;
}
int on_message(zarn_http_data_processor_oline *, void *) { return 1; }
int on_body(zarn_http_data_processor_oline *, void *user) {
  static_cast<counts *>(user)->bodies++;
  return 1;
}

// Built on the first call and kept, so the timed loops reuse one copy.
const std::string &content_length_message() {
  static const std::string message = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) +
                                     "\r\nContent-Type: application/octet-stream\r\n\r\n" +
                                     std::string(body_size, 'b');
  return message;
}

const std::string &chunked_message() {
  static const std::string message = [] {
    std::string m = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk adds 8 bytes of framing ("2000", which is 8192 in hex, and two CRLFs); the 64
    // spare bytes cover the 47 of the header and the 5 of the last chunk.
    m.reserve(body_size + body_size / 8192 * 8 + 64);
    const std::string chunk(8192, 'b');
    for (size_t at = 0; at < body_size; at += chunk.size()) m += "2000\r\n" + chunk + "\r\n";
    return m + "0\r\n\r\n";
  }();
  return message;
}

void feed_message(benchmark::State &state, const std::string &message) {
  for (auto _ : state) {
    counts seen;
    // A new engine and new totals for each pass, so nothing carries over; their setup is timed
    // too.
    zarn_http_data_processor_oline engine;
    engine.set_callbacks(&seen, nullptr, on_message, on_body, on_data, nullptr);
    engine.start_http_GET("bench.example", "/body");
    char request[512];
    // The request is taken out but sent nowhere, as the response comes from memory.
    engine.get_tx_data_block(request, sizeof request);
    for (size_t at = 0; at < message.size(); at += block_size) {
      // The last block may be short: with Content-Length the header is 85 bytes, so 8192 full
      // blocks are followed by one of 85. In the chunked message a chunk takes 8200 bytes, so its
      // framing shifts by 8 from block to block.
      const size_t n = message.size() - at < static_cast<size_t>(block_size) ? message.size() - at : block_size;
      if (engine.process_rx_data_block(message.data() + at, static_cast<int>(n)) != 1) {
        state.SkipWithError("the engine refused the message");
        return;
      }
    }
    // A pass counts only if each body byte arrived and the body ended exactly once.
    if (seen.body_bytes != static_cast<long long>(body_size) || seen.bodies != 1) {
      state.SkipWithError("the body did not arrive whole");
      return;
    }
    benchmark::DoNotOptimize(seen.body_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body_size));
}

void BM_memcpy_same_bytes(benchmark::State &state) {
  const std::string &message = content_length_message();
  std::vector<char> destination(message.size());
  for (auto _ : state) {
    for (size_t at = 0; at < message.size(); at += block_size) {
      const size_t n = message.size() - at < static_cast<size_t>(block_size) ? message.size() - at : block_size;
      memcpy(destination.data() + at, message.data() + at, n);
    }
    // Makes the compiler treat the copied bytes as read, so it can't drop the memcpy.
    benchmark::ClobberMemory();
  }
  // Counts the body without the 85 header bytes, the same figure as feed_message(), so the rates
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body_size));
}

void BM_content_length_body(benchmark::State &state) { feed_message(state, content_length_message()); }
void BM_chunked_body(benchmark::State &state) { feed_message(state, chunked_message()); }
}  // namespace

BENCHMARK(BM_memcpy_same_bytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_content_length_body)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_chunked_body)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
