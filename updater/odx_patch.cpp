#include "updater/odx_patch.h"

// ZSTD_getFrameHeader (the frame's window, which a decode in one call does
// not check against the window limit) sits in zstd.h's static-only part;
// Debian's libzstd exports it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/mapped_file.h"
#include "updater/delta_patch.h"
#include "updater/odx_format.h"
#include "updater/reference_transform.h"

namespace {

namespace of = odx_format;

const size_t block_size = 1 << 16;

// Reports "Warning in zarn_apply_odx_delta(), <what>." once, where found.
int fail(int result, const char *what, const char *detail = nullptr) {
  return zarn_delta_report(result, "zarn_apply_odx_delta", what, detail);
}

// One stream of the delta: a zstd frame decoded block by block on demand,
// or decoded whole in one call where the caller has room for it.
class stream_reader {
 public:
  stream_reader() = default;
  ~stream_reader() { ZSTD_freeDCtx(context); }
  stream_reader(const stream_reader &) = delete;
  stream_reader &operator=(const stream_reader &) = delete;

  // Takes the frame at frame[0..size); a size of 0 is a stream without a
  // frame, used up from the start.
  void start(const unsigned char *frame, size_t size) {
    input = {frame, size, 0};
    frame_done = size == 0;
  }

  // Decodes the frame whole into the last bytes of room[0..room_size) when
  // it is one sound frame that names a content size that fits, and a window
  // the block by block decoding would take; otherwise (or when it does not
  // decode) the stream stays block by block, which finds and reports the
  // fault where it always did. Skips zstd's window buffer and two copies.
  void decode_whole(unsigned char *room, size_t room_size) {
    if (frame_done || input.pos != 0) return;
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, input.src, input.size) != 0 || header.frameType != ZSTD_frame ||
        header.frameContentSize > room_size || header.windowSize > (1ULL << of::window_log_max) ||
        ZSTD_findFrameCompressedSize(input.src, input.size) != input.size)
      return;
    if (!ready()) return;
    unsigned char *at = room + (room_size - header.frameContentSize);
    const size_t size = ZSTD_decompressDCtx(context, at, static_cast<size_t>(header.frameContentSize), input.src, input.size);
    if (ZSTD_isError(size) || size != header.frameContentSize) {
      ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
      return;
    }
    data = at;
    filled = size;
    taken = 0;
    input.pos = input.size;
    frame_done = true;
  }

  // Points *at to the next bytes, *count of them (1 to most): zarn_delta_ok,
  // or corrupt (with its report) when the frame is undecodable or ends first.
  int next(size_t most, const unsigned char **at, size_t *count) {
    if (taken == filled) {
      int more = refill();
      if (more != zarn_delta_ok) return more;
      if (filled == 0) return fail(zarn_delta_corrupt, "a stream ends before the steps do");
    }
    *at = data + taken;
    *count = filled - taken < most ? filled - taken : most;
    taken += *count;
    return zarn_delta_ok;
  }

  // Copies the next count bytes into out (see next()).
  int read(unsigned char *out, size_t count) {
    while (count) {
      const unsigned char *at = nullptr;
      size_t n = 0;
      int got = next(count, &at, &n);
      if (got != zarn_delta_ok) return got;
      memcpy(out, at, n);
      out += n;
      count -= n;
    }
    return zarn_delta_ok;
  }

  // One LEB128 number of at most 63 bits.
  int read_number(uint64_t *value) {
    *value = 0;
    for (int shift = 0; shift < 63; shift += 7) {
      unsigned char byte;
      if (taken < filled) {
        byte = data[taken++];
      } else {
        int got = read(&byte, 1);
        if (got != zarn_delta_ok) return got;
      }
      *value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return *value >> 62 ? fail(zarn_delta_corrupt, "a step number out of range") : zarn_delta_ok;
    }
    return fail(zarn_delta_corrupt, "a step number out of range");
  }

  // 1 when the frame ended (checksum checked) and nothing is left unread.
  int used_up() {
    if (taken != filled) return 0;
    if (!frame_done && (refill() != zarn_delta_ok || filled != 0)) return 0;
    return frame_done && input.pos == input.size;
  }

 private:
  // 1 when the context is made (on first use, so that a small delta does
  // not pay for four).
  int ready() {
    if (context) return 1;
    context = ZSTD_createDCtx();
    if (context && !ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, of::window_log_max))) return 1;
    ZSTD_freeDCtx(context);
    context = nullptr;
    return 0;
  }

  // Decodes the next block; filled 0 means the frame has ended.
  int refill() {
    taken = filled = 0;
    if (frame_done) return zarn_delta_ok;
    if (block.empty()) {
      // A block no larger than the frame says it needs (plus one, never 0).
      const unsigned long long content = ZSTD_getFrameContentSize(input.src, input.size);
      block.resize(content < block_size ? static_cast<size_t>(content) + 1 : block_size);
    }
    if (!ready()) return fail(zarn_delta_patch_unreadable, "decoder set-up failed");
    data = block.data();
    while (!frame_done && filled == 0) {
      if (input.pos == input.size) return fail(zarn_delta_corrupt, "a stream's frame is cut short");
      ZSTD_outBuffer out = {block.data(), block.size(), 0};
      size_t hint = ZSTD_decompressStream(context, &out, &input);
      if (ZSTD_isError(hint)) return fail(zarn_delta_corrupt, "undecodable stream", ZSTD_getErrorName(hint));
      filled = out.pos;
      frame_done = hint == 0;
    }
    return zarn_delta_ok;
  }

  ZSTD_DCtx *context = nullptr;
  ZSTD_inBuffer input = {nullptr, 0, 0};
  std::vector<unsigned char> block;
  const unsigned char *data = nullptr;  // the block, or the whole decoded frame
  size_t filled = 0, taken = 0;
  bool frame_done = false;
};

// The header's frame sizes, checked against the patch: 1 and start[] set.
int read_layout(const unsigned char *patch, long long patch_size, long long base_size, long long max_output_size,
                size_t start[of::stream_count + 1], uint64_t *new_size) {
  if (patch_size < static_cast<long long>(of::header_size) || memcmp(patch, of::magic, sizeof of::magic) != 0)
    return fail(zarn_delta_corrupt, "not an odx delta");
  if (patch[of::version_offset] != of::version) return fail(zarn_delta_corrupt, "unknown odx version");
  const unsigned char transform = patch[of::transform_offset];
  if (transform == of::transform_first_references)
    return fail(zarn_delta_corrupt, "an odx transform of an older publisher");
  if (transform != of::transform_none && transform != of::transform_references &&
      transform != of::transform_debug_references)
    return fail(zarn_delta_corrupt, "unknown odx transform");
  if ((transform == of::transform_none) != (of::read_u64(patch + of::frame_sizes_offset + 8 * of::piece_stream) == 0))
    return fail(zarn_delta_corrupt, "a piece frame that does not go with the transform");
  if (of::read_u64(patch + of::old_size_offset) != static_cast<uint64_t>(base_size))
    return fail(zarn_delta_corrupt, "the delta is for another old build");
  *new_size = of::read_u64(patch + of::new_size_offset);
  if (*new_size > static_cast<uint64_t>(max_output_size)) return fail(zarn_delta_too_large, "result larger than allowed");
  uint64_t at = of::header_size;
  for (int i = 0; i < of::stream_count; ++i) {
    start[i] = static_cast<size_t>(at);
    uint64_t size = of::read_u64(patch + of::frame_sizes_offset + 8 * i);
    if (size > static_cast<uint64_t>(patch_size) - at) return fail(zarn_delta_corrupt, "a frame runs past the end");
    at += size;
  }
  start[of::stream_count] = static_cast<size_t>(at);
  if (at != static_cast<uint64_t>(patch_size)) return fail(zarn_delta_corrupt, "data after the last frame");
  return zarn_delta_ok;
}

// The pieces of the piece stream, each checked against both builds.
int read_pieces(stream_reader *stream, uint64_t base_size, uint64_t new_size, std::vector<zarn_matched_piece> *pieces) {
  uint64_t count;
  int got = stream->read_number(&count);
  if (got != zarn_delta_ok) return got;
  if (count > new_size / of::min_piece_length) return fail(zarn_delta_corrupt, "more pieces than the result holds");
  pieces->reserve(static_cast<size_t>(count));
  uint64_t end = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t gap, shift, length;
    if ((got = stream->read_number(&gap)) != zarn_delta_ok || (got = stream->read_number(&shift)) != zarn_delta_ok ||
        (got = stream->read_number(&length)) != zarn_delta_ok)
      return got;
    const int64_t distance = of::unzigzag(shift);
    if (gap > new_size - end || length < of::min_piece_length || length > new_size - end - gap)
      return fail(zarn_delta_corrupt, "a piece outside the result");
    const uint64_t at = end + gap;
    const uint64_t old_at = static_cast<uint64_t>(static_cast<int64_t>(at) + distance);
    if ((distance < 0 && static_cast<uint64_t>(-(distance + 1)) >= at) || old_at > base_size || length > base_size - old_at)
      return fail(zarn_delta_corrupt, "a piece outside the old build");
    pieces->push_back({at, old_at, length});
    end = at + length;
  }
  return stream->used_up() ? zarn_delta_ok : fail(zarn_delta_corrupt, "a stream holds more than the steps use");
}

// Runs the steps into result[0..new_size); every number is checked against
// what is left.
int run_steps(const unsigned char *base, uint64_t base_size, stream_reader *streams, uint64_t new_size,
              unsigned char *result) {
  uint64_t written = 0, p = 0;
  for (bool first = true; written < new_size; first = false) {
    uint64_t add, copy, seek;
    int got = streams[of::control_stream].read_number(&add);
    if (got == zarn_delta_ok) got = streams[of::control_stream].read_number(&copy);
    if (got == zarn_delta_ok) got = streams[of::control_stream].read_number(&seek);
    if (got != zarn_delta_ok) return got;
    if (add > new_size - written || copy > new_size - written - add)
      return fail(zarn_delta_corrupt, "a step writes past the result's size");
    if (add > base_size - p) return fail(zarn_delta_corrupt, "a step reads past the old build");
    // Only the first step may write nothing (it places the old position), so
    // the steps are bounded by the result's size however the control stream
    // inflates.
    if (add == 0 && copy == 0 && !first) return fail(zarn_delta_corrupt, "a step writes nothing");
    for (uint64_t done = 0; done < add;) {
      const unsigned char *difference = nullptr;
      size_t n = 0;
      if ((got = streams[of::difference_stream].next(static_cast<size_t>(add - done), &difference, &n)) != zarn_delta_ok)
        return got;
      // The differences may lie further on in result itself (decoded whole
      // into its end): each byte is read before anything is written there.
      unsigned char *out = result + written + done;
      const unsigned char *old = base + p + done;
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(difference[i] + old[i]);
      done += n;
    }
    if ((got = streams[of::extra_stream].read(result + written + add, static_cast<size_t>(copy))) != zarn_delta_ok)
      return got;
    written += add + copy;
    p += add;
    int64_t move = of::unzigzag(seek);
    if ((move < 0 && static_cast<uint64_t>(-(move + 1)) >= p) || (move > 0 && static_cast<uint64_t>(move) > base_size - p))
      return fail(zarn_delta_corrupt, "a step moves outside the old build");
    p = static_cast<uint64_t>(static_cast<int64_t>(p) + move);
  }
  for (int i = 0; i < of::piece_stream; ++i)
    if (!streams[i].used_up()) return fail(zarn_delta_corrupt, "a stream holds more than the steps use");
  return zarn_delta_ok;
}

}  // namespace

int zarn_apply_odx_delta(const unsigned char *base, long long base_size, const unsigned char *patch,
                         long long patch_size, FILE *output, long long max_output_size) {
  size_t start[of::stream_count + 1];
  uint64_t new_size = 0;
  int result = read_layout(patch, patch_size, base_size, max_output_size, start, &new_size);
  if (result != zarn_delta_ok) return result;
  stream_reader streams[of::stream_count];
  for (int i = 0; i < of::stream_count; ++i) streams[i].start(patch + start[i], start[i + 1] - start[i]);
  // The result is built in memory and written once. The differences are
  // as many bytes as the steps add; the steps write those and the copies in
  // order, so placed at the result's end, they are each read before the
  // steps' writes reach them (in a delta whose streams do not add up, the
  // bytes are wrong and the delta is refused, as its differences are not
  // used up).
  zarn_scratch_memory result_memory;
  if (!result_memory.allocate(static_cast<size_t>(new_size))) return fail(zarn_delta_too_large, "no memory for the result");
  unsigned char *bytes = result_memory.data();
  streams[of::difference_stream].decode_whole(bytes, static_cast<size_t>(new_size));
  result = run_steps(base, static_cast<uint64_t>(base_size), streams, new_size, bytes);
  if (result != zarn_delta_ok) return result;
  const unsigned char transform = patch[of::transform_offset];
  if (transform != of::transform_none) {
    std::vector<zarn_matched_piece> pieces;
    result = read_pieces(&streams[of::piece_stream], static_cast<uint64_t>(base_size), new_size, &pieces);
    if (result != zarn_delta_ok) return result;
    if (!zarn_transform_references(base, static_cast<size_t>(base_size), bytes, static_cast<size_t>(new_size), pieces, 0,
                                   nullptr, transform == of::transform_debug_references))
      return fail(zarn_delta_corrupt, "the transform does not apply to these builds");
  }
  if (new_size && fwrite(bytes, 1, static_cast<size_t>(new_size), output) != new_size)
    return fail(zarn_delta_write_failed, "unable to write the result");
  return zarn_delta_ok;
}
