#include "publish/odx_builder.h"

#include <divsufsort.h>
#include <zstd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "updater/odx_format.h"
#include "updater/reference_transform.h"

namespace {

namespace of = odx_format;

typedef long long offset;

// A match shorter than the bytes that already agree by this many is not
// worth a new step.
const offset worth_a_step = 8;
const int stream_level = 19;
// The plain and the transformed shape are first weighed at a fast level;
// both are packed at the full level only where that leaves them within
// this share of each other (else the fast winner is clear) or where the
// new build is small enough for it to cost nothing.
const int weighing_level = 3;
const double close_call = 0.25;
const long long small_build = 1 << 20;

// Everything the matching walk reads: the two builds and the old one's
// suffix array.
struct match_input {
  const unsigned char *old_bytes;
  offset old_size;
  const unsigned char *new_bytes;
  offset new_size;
  std::unique_ptr<saidx_t[]> suffixes;  // left uninitialised: divsufsort fills it
};

// The three streams as the steps fill them.
struct streams {
  std::vector<unsigned char> control, difference, extra;
  // The steps written, and the last one's seek not yet written (a step that
  // writes nothing only moves the old position, so it joins the one before).
  long long steps = 0;
  int64_t pending_seek = 0;
  // The long matching pieces, when asked for (the transform's predictions).
  std::vector<zarn_matched_piece> *pieces = nullptr;
};

offset common_prefix(const unsigned char *a, offset a_size, const unsigned char *b, offset b_size) {
  offset n = 0;
  while (n < a_size && n < b_size && a[n] == b[n]) ++n;
  return n;
}

// The longest exact match of new[at..] among the old build's suffixes
// (binary search to the neighbours of where it would sort): its length,
// with *where its start in the old build.
offset longest_match(const match_input &in, offset at, offset *where) {
  *where = 0;
  if (in.old_size == 0) return 0;
  const unsigned char *target = in.new_bytes + at;
  offset target_size = in.new_size - at;
  offset low = 0, high = in.old_size - 1;
  while (high - low > 1) {
    offset middle = low + (high - low) / 2;
    offset start = in.suffixes[middle];
    offset n = in.old_size - start < target_size ? in.old_size - start : target_size;
    if (memcmp(in.old_bytes + start, target, static_cast<size_t>(n)) < 0)
      low = middle;
    else
      high = middle;
  }
  offset low_start = in.suffixes[low], high_start = in.suffixes[high];
  offset low_length = common_prefix(in.old_bytes + low_start, in.old_size - low_start, target, target_size);
  offset high_length = common_prefix(in.old_bytes + high_start, in.old_size - high_start, target, target_size);
  *where = low_length >= high_length ? low_start : high_start;
  return low_length >= high_length ? low_length : high_length;
}

// 1 when new[at] equals the old byte at the same offset as the last match.
bool agrees(const match_input &in, offset at, offset shift) {
  offset old_at = at + shift;
  return old_at >= 0 && old_at < in.old_size && in.old_bytes[old_at] == in.new_bytes[at];
}

void put_number(std::vector<unsigned char> *out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<unsigned char>(value));
}

// Flushes the seek of the last step written.
void end_step(streams *out) {
  if (out->steps) put_number(&out->control, of::zigzag(out->pending_seek));
  out->pending_seek = 0;
}

// One step: add bytes from (new_at, old_at) as differences, then copy bytes
// of new from new_at + add, then seek.
void put_step(const match_input &in, offset new_at, offset old_at, offset add, offset copy, offset seek,
              streams *out) {
  if (add == 0 && copy == 0 && out->steps) {
    out->pending_seek += seek;
    return;
  }
  end_step(out);
  if (out->pieces && static_cast<uint64_t>(add) >= of::min_piece_length)
    out->pieces->push_back({static_cast<uint64_t>(new_at), static_cast<uint64_t>(old_at), static_cast<uint64_t>(add)});
  put_number(&out->control, static_cast<uint64_t>(add));
  put_number(&out->control, static_cast<uint64_t>(copy));
  for (offset i = 0; i < add; ++i)
    out->difference.push_back(static_cast<unsigned char>(in.new_bytes[new_at + i] - in.old_bytes[old_at + i]));
  out->extra.insert(out->extra.end(), in.new_bytes + new_at + add, in.new_bytes + new_at + add + copy);
  out->pending_seek = seek;
  ++out->steps;
}

// How far the match at (last_new, last_old) carries forward, differences
// and all, before the next one at new_at: the length where matching bytes
// lead the others by the most.
offset forward_reach(const match_input &in, offset last_new, offset last_old, offset new_at) {
  offset agreed = 0, best = 0, reach = 0;
  for (offset i = 0; last_new + i < new_at && last_old + i < in.old_size;) {
    if (in.old_bytes[last_old + i] == in.new_bytes[last_new + i]) ++agreed;
    ++i;
    if (agreed * 2 - i > best * 2 - reach) {
      best = agreed;
      reach = i;
    }
  }
  return reach;
}

// The same backwards from the match at (new_at, old_at), not below last_new.
offset backward_reach(const match_input &in, offset last_new, offset new_at, offset old_at) {
  offset agreed = 0, best = 0, reach = 0;
  for (offset i = 1; new_at - i >= last_new && old_at - i >= 0; ++i) {
    if (in.old_bytes[old_at - i] == in.new_bytes[new_at - i]) ++agreed;
    if (agreed * 2 - i > best * 2 - reach) {
      best = agreed;
      reach = i;
    }
  }
  return reach;
}

// The walk over the new build. At each position the longest exact match is
// compared with how many of its bytes already agree with the old build at
// the last match's offset; a match that agrees no better is a continuation
// of the last one (its differences cost little), a better one starts a step.
void walk(const match_input &in, streams *out) {
  offset at = 0, length = 0, match = 0;
  offset last_new = 0, last_old = 0, shift = 0;
  while (at < in.new_size) {
    offset agreeing = 0;
    at += length;
    for (offset counted = at; at < in.new_size; ++at) {
      length = longest_match(in, at, &match);
      for (; counted < at + length; ++counted)
        if (agrees(in, counted, shift)) ++agreeing;
      if ((length == agreeing && length != 0) || length > agreeing + worth_a_step) break;
      if (agrees(in, at, shift)) --agreeing;
    }
    if (length == agreeing && at != in.new_size) continue;
    offset forward = forward_reach(in, last_new, last_old, at);
    offset backward = at < in.new_size ? backward_reach(in, last_new, at, match) : 0;
    if (last_new + forward > at - backward) {
      // The two reaches overlap: split where the earlier match does best.
      offset overlap = last_new + forward - (at - backward);
      offset score = 0, best = 0, split = 0;
      for (offset i = 0; i < overlap; ++i) {
        if (in.new_bytes[last_new + forward - overlap + i] == in.old_bytes[last_old + forward - overlap + i]) ++score;
        if (in.new_bytes[at - backward + i] == in.old_bytes[match - backward + i]) --score;
        if (score > best) {
          best = score;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }
    put_step(in, last_new, last_old, forward, at - backward - (last_new + forward),
             (match - backward) - (last_old + forward), out);
    last_new = at - backward;
    last_old = match - backward;
    shift = match - at;
  }
  end_step(out);
}

// The piece stream (updater/odx_format.h).
std::vector<unsigned char> piece_stream(const std::vector<zarn_matched_piece> &pieces) {
  std::vector<unsigned char> out;
  put_number(&out, pieces.size());
  uint64_t end = 0;
  for (const zarn_matched_piece &piece : pieces) {
    put_number(&out, piece.new_offset - end);
    put_number(&out, of::zigzag(static_cast<int64_t>(piece.old_offset - piece.new_offset)));
    put_number(&out, piece.length);
    end = piece.new_offset + piece.length;
  }
  return out;
}

// For executables a reference finder knows: the new build with its
// references rewritten against the pieces of the plain matching, when
// undoing it gives the new build back exactly. 1 with *transformed.
int transform_new_build(const match_input &in, const std::vector<zarn_matched_piece> &pieces,
                        std::vector<unsigned char> *transformed, zarn_reference_counts *counts) {
  transformed->assign(in.new_bytes, in.new_bytes + in.new_size);
  const size_t size = static_cast<size_t>(in.new_size);
  if (pieces.empty() || !zarn_transform_references(in.old_bytes, static_cast<size_t>(in.old_size), transformed->data(),
                                                   size, pieces, 1, counts))
    return 0;
  // The decoder finds the references in the rewritten build; check that it
  // finds the same ones, so the delta never depends on a finder's slip.
  std::vector<unsigned char> undone = *transformed;
  return zarn_transform_references(in.old_bytes, static_cast<size_t>(in.old_size), undone.data(), size, pieces, 0) &&
         memcmp(undone.data(), in.new_bytes, size) == 0;
}

// One stream as one checksummed zstd frame appended to *frame.
int compress_stream(ZSTD_CCtx *context, const std::vector<unsigned char> &bytes, std::string *frame,
                    int level = stream_level) {
  ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, of::window_log_max)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)))
    return 0;
  const size_t bound = ZSTD_compressBound(bytes.size());
  std::unique_ptr<char[]> out(new char[bound]);  // not zeroed: zstd writes what counts
  size_t size = ZSTD_compress2(context, out.get(), bound, bytes.data(), bytes.size());
  if (ZSTD_isError(size)) return 0;
  frame->assign(out.get(), size);
  return 1;
}

// The streams' size packed at the weighing level, or 0 when zstd fails.
size_t weigh(ZSTD_CCtx *context, const streams &out, const std::vector<zarn_matched_piece> *pieces) {
  const std::vector<unsigned char> piece_bytes = pieces ? piece_stream(*pieces) : std::vector<unsigned char>();
  size_t total = 0;
  std::string frame;
  for (const std::vector<unsigned char> *raw : {&out.control, &out.difference, &out.extra, &piece_bytes}) {
    if (!compress_stream(context, *raw, &frame, weighing_level)) return 0;
    total += frame.size();
  }
  return total;
}

// The delta of the streams (a piece stream when transformed) into *delta.
int pack(ZSTD_CCtx *context, long long old_size, long long new_size, const streams &out,
         const std::vector<zarn_matched_piece> *pieces, std::string *delta, publish_odx_figures *figures) {
  const std::vector<unsigned char> piece_bytes = pieces ? piece_stream(*pieces) : std::vector<unsigned char>();
  const std::vector<unsigned char> *raw[of::stream_count] = {&out.control, &out.difference, &out.extra, &piece_bytes};
  std::string frames[of::stream_count];
  for (int i = 0; i < of::stream_count; ++i)
    if ((pieces || i != of::piece_stream) && !compress_stream(context, *raw[i], &frames[i])) return 0;
  unsigned char header[of::header_size] = {};
  memcpy(header, of::magic, sizeof of::magic);
  header[of::version_offset] = of::version;
  header[of::transform_offset] = pieces ? of::transform_references : of::transform_none;
  of::write_u64(header + of::old_size_offset, static_cast<uint64_t>(old_size));
  of::write_u64(header + of::new_size_offset, static_cast<uint64_t>(new_size));
  for (int i = 0; i < of::stream_count; ++i) of::write_u64(header + of::frame_sizes_offset + 8 * i, frames[i].size());
  delta->assign(reinterpret_cast<const char *>(header), sizeof header);
  for (const std::string &frame : frames) delta->append(frame);
  if (figures) {
    figures->transform = pieces ? of::transform_references : of::transform_none;
    for (int i = 0; i < of::stream_count; ++i) {
      figures->raw[i] = raw[i]->size();
      figures->packed[i] = frames[i].size();
    }
  }
  return 1;
}

}  // namespace

int publish_odx_encode(const unsigned char *old_bytes, long long old_size, const unsigned char *new_bytes,
                       long long new_size, std::string *delta, std::string *reason, publish_odx_figures *figures) {
  if (old_size < 0 || new_size < 0 || old_size >= INT32_MAX) {
    if (reason) *reason = "the old build is too large for an odx delta";
    return 0;
  }
  match_input in = {old_bytes, old_size, new_bytes, new_size, std::unique_ptr<saidx_t[]>(new saidx_t[static_cast<size_t>(old_size) + 1])};
  if (old_size > 0 && divsufsort(old_bytes, in.suffixes.get(), static_cast<saidx_t>(old_size)) != 0) {
    if (reason) *reason = "suffix sorting failed";
    return 0;
  }
  // The plain matching, whose long pieces are the transform's predictions;
  // then, for executables, the matching of the rewritten build.
  std::vector<zarn_matched_piece> pieces;
  streams plain;
  plain.pieces = &pieces;
  walk(in, &plain);
  std::vector<unsigned char> transformed;
  zarn_reference_counts counts;
  const bool transform = transform_new_build(in, pieces, &transformed, &counts);
  streams rewritten;
  if (transform) {
    in.new_bytes = transformed.data();
    walk(in, &rewritten);
  }
  in.suffixes.reset();
  ZSTD_CCtx *context = ZSTD_createCCtx();
  // Which shapes to pack in full: the transformed one when there is one,
  // the plain one as well when it may be the smaller (a small program's
  // piece stream can cost more than its references save).
  bool pack_plain = true, pack_transformed = transform;
  if (context && transform && new_size > small_build) {
    const double plain_weight = static_cast<double>(weigh(context, plain, nullptr));
    const double transformed_weight = static_cast<double>(weigh(context, rewritten, &pieces));
    pack_plain = plain_weight < transformed_weight * (1 + close_call);
    pack_transformed = transformed_weight < plain_weight * (1 + close_call);
  }
  std::string plain_delta;
  publish_odx_figures plain_figures;
  int ok = context != nullptr;
  if (ok && pack_transformed) ok = pack(context, old_size, new_size, rewritten, &pieces, delta, figures);
  if (ok && pack_plain) ok = pack(context, old_size, new_size, plain, nullptr, &plain_delta, &plain_figures);
  ZSTD_freeCCtx(context);
  if (!ok) {
    if (reason) *reason = "stream compression failed";
    return 0;
  }
  const size_t plain_size = plain_delta.size();
  if (pack_plain && (!pack_transformed || plain_size <= delta->size())) {
    if (figures) *figures = plain_figures;
    delta->swap(plain_delta);
  }
  if (figures) {
    figures->pieces = pieces.size();
    figures->plain_size = plain_size;
    figures->references = counts;
  }
  return 1;
}
