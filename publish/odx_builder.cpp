#include "publish/odx_builder.h"

#include <divsufsort.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "updater/dwarf_references.h"
#include "updater/exe_references.h"
#include "updater/odx_format.h"
#include "updater/reference_transform.h"

namespace {

namespace of = odx_format;

typedef long long offset;

// A match shorter than the bytes that already agree by this many is not
// worth a new step.
const offset worth_a_step = 8;
const int stream_level = 19;
// A new build up to small_build gets both shapes packed at the full level
// and the smaller shipped. A larger one has them first weighed at a fast
// level, and both are packed in full only where that leaves them within
// close_call of each other (else the fast winner ships: on large builds the
// two levels rank the shapes alike, and packing both would double the
// making time).
const int weighing_level = 3;
const double close_call = 0.03;
const long long small_build = 1 << 20;

// Everything the matching walk reads: the two builds (the new one up to
// new_size, where the walk stops) and the old one's suffix array.
struct match_input {
  const unsigned char *old_bytes;
  offset old_size;
  const unsigned char *new_bytes;
  offset new_size;
  const saidx_t *suffixes;
};

// One step of the walk: add bytes of new from new_at as differences from
// old at old_at, then copy bytes of new as they are.
struct step {
  offset new_at, old_at, add, copy;
};

// The three streams of a list of steps.
struct streams {
  std::vector<unsigned char> control, difference, extra;
};

// The first i in [from, n) where a[i] != b[i], else n; eight bytes at a
// time.
offset mismatch(const unsigned char *a, const unsigned char *b, offset from, offset n) {
  for (; from + 8 <= n; from += 8) {
    uint64_t x, y;
    memcpy(&x, a + from, 8);
    memcpy(&y, b + from, 8);
    if (x != y) return from + __builtin_ctzll(x ^ y) / 8;  // little-endian: the lowest byte comes first
  }
  while (from < n && a[from] == b[from]) ++from;
  return from;
}

// The longest exact match of new[at..] among the old build's suffixes
// (binary search to the neighbours of where it would sort): its length,
// with *where its start in the old build. Every suffix between low and
// high shares the shorter of their common prefixes with the target, so
// each comparison starts there.
offset longest_match(const match_input &in, offset at, offset *where) {
  *where = 0;
  if (in.old_size == 0) return 0;
  const unsigned char *target = in.new_bytes + at;
  const offset target_size = in.new_size - at;
  auto common = [&](offset start, offset from) {
    const offset n = in.old_size - start < target_size ? in.old_size - start : target_size;
    return mismatch(in.old_bytes + start, target, from, n);
  };
  offset low = 0, high = in.old_size - 1;
  offset low_length = common(in.suffixes[low], 0), high_length = common(in.suffixes[high], 0);
  while (high - low > 1) {
    const offset middle = low + (high - low) / 2, start = in.suffixes[middle];
    const offset n = in.old_size - start < target_size ? in.old_size - start : target_size;
    const offset length = common(start, low_length < high_length ? low_length : high_length);
    if (length < n && in.old_bytes[start + length] < target[length]) {
      low = middle;
      low_length = length;
    } else {
      high = middle;
      high_length = length;
    }
  }
  *where = low_length >= high_length ? in.suffixes[low] : in.suffixes[high];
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

// The walk over new[from, in.new_size), starting against old[old_from]; its
// steps are appended to *out. At each position the longest exact match is
// compared with how many of its bytes already agree with the old build at
// the last match's offset; a match that agrees no better is a continuation
// of the last one (its differences cost little), a better one starts a step.
void walk(const match_input &in, offset from, offset old_from, std::vector<step> *out) {
  offset at = from, length = 0, match = 0;
  offset last_new = from, last_old = old_from, shift = old_from - from;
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
    out->push_back({last_new, last_old, forward, at - backward - (last_new + forward)});
    last_new = at - backward;
    last_old = match - backward;
    shift = match - at;
  }
}

// The streams of the steps over new_bytes. A step that writes nothing is
// left out (the next step's seek covers its move), but for a first one
// that places the old position.
streams encode(const match_input &in, const std::vector<step> &steps) {
  streams out;
  offset p = 0;
  bool first = true;
  for (size_t i = 0; i < steps.size(); ++i) {
    const step &s = steps[i];
    if (s.add == 0 && s.copy == 0) continue;
    if (first && s.old_at != 0) {
      put_number(&out.control, 0);
      put_number(&out.control, 0);
      put_number(&out.control, of::zigzag(s.old_at));
    } else if (!first) {
      put_number(&out.control, of::zigzag(s.old_at - p));
    }
    first = false;
    put_number(&out.control, static_cast<uint64_t>(s.add));
    put_number(&out.control, static_cast<uint64_t>(s.copy));
    for (offset j = 0; j < s.add; ++j)
      out.difference.push_back(static_cast<unsigned char>(in.new_bytes[s.new_at + j] - in.old_bytes[s.old_at + j]));
    out.extra.insert(out.extra.end(), in.new_bytes + s.new_at + s.add, in.new_bytes + s.new_at + s.add + s.copy);
    p = s.old_at + s.add;
  }
  if (!first) put_number(&out.control, 0);
  return out;
}

// The long steps: where the new build matches the old one.
std::vector<zarn_matched_piece> pieces_of(const std::vector<step> &steps) {
  std::vector<zarn_matched_piece> pieces;
  for (const step &s : steps)
    if (static_cast<uint64_t>(s.add) >= of::min_piece_length)
      pieces.push_back({static_cast<uint64_t>(s.new_at), static_cast<uint64_t>(s.old_at), static_cast<uint64_t>(s.add)});
  return pieces;
}

// The walk over the whole new build in two parts split at split (the end of
// what an executable loads): the second part then starts afresh, so that
// where the transform leaves it alone it is walked once for both shapes.
std::vector<step> walk_parts(match_input in, offset split, const std::vector<step> *second_part) {
  std::vector<step> steps;
  const offset end = in.new_size;
  in.new_size = split;
  walk(in, 0, 0, &steps);
  in.new_size = end;
  if (second_part)
    steps.insert(steps.end(), second_part->begin(), second_part->end());
  else
    walk(in, split, split < in.old_size ? split : in.old_size, &steps);
  return steps;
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
// references rewritten against the pieces of the plain matching (with
// those of the debug sections when debug_info), when undoing it gives the
// new build back exactly. 1 with *transformed.
int transform_new_build(const match_input &in, const std::vector<zarn_matched_piece> &pieces, int debug_info,
                        std::vector<unsigned char> *transformed, zarn_reference_counts *counts) {
  transformed->assign(in.new_bytes, in.new_bytes + in.new_size);
  const size_t size = static_cast<size_t>(in.new_size);
  if (pieces.empty() || !zarn_transform_references(in.old_bytes, static_cast<size_t>(in.old_size), transformed->data(),
                                                   size, pieces, 1, counts, debug_info))
    return 0;
  // The decoder finds the references in the rewritten build; check that it
  // finds the same ones, so the delta never depends on a finder's slip.
  std::vector<unsigned char> undone = *transformed;
  return zarn_transform_references(in.old_bytes, static_cast<size_t>(in.old_size), undone.data(), size, pieces, 0, nullptr,
                                   debug_info) &&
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

// The delta of the streams (a piece stream when transformed, with the
// debug sections' references too when debug_info) into *delta.
int pack(ZSTD_CCtx *context, long long old_size, long long new_size, const streams &out,
         const std::vector<zarn_matched_piece> *pieces, int debug_info, std::string *delta,
         publish_odx_figures *figures) {
  const unsigned char transform =
      !pieces ? of::transform_none : debug_info ? of::transform_debug_references : of::transform_references;
  const std::vector<unsigned char> piece_bytes = pieces ? piece_stream(*pieces) : std::vector<unsigned char>();
  const std::vector<unsigned char> *raw[of::stream_count] = {&out.control, &out.difference, &out.extra, &piece_bytes};
  std::string frames[of::stream_count];
  for (int i = 0; i < of::stream_count; ++i)
    if ((pieces || i != of::piece_stream) && !compress_stream(context, *raw[i], &frames[i])) return 0;
  unsigned char header[of::header_size] = {};
  memcpy(header, of::magic, sizeof of::magic);
  header[of::version_offset] = of::version;
  header[of::transform_offset] = transform;
  of::write_u64(header + of::old_size_offset, static_cast<uint64_t>(old_size));
  of::write_u64(header + of::new_size_offset, static_cast<uint64_t>(new_size));
  for (int i = 0; i < of::stream_count; ++i) of::write_u64(header + of::frame_sizes_offset + 8 * i, frames[i].size());
  delta->assign(reinterpret_cast<const char *>(header), sizeof header);
  for (const std::string &frame : frames) delta->append(frame);
  if (figures) {
    figures->transform = transform;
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
  std::unique_ptr<saidx_t[]> suffixes(new saidx_t[static_cast<size_t>(old_size) + 1]);  // divsufsort fills it
  if (old_size > 0 && divsufsort(old_bytes, suffixes.get(), static_cast<saidx_t>(old_size)) != 0) {
    if (reason) *reason = "suffix sorting failed";
    return 0;
  }
  const match_input in = {old_bytes, old_size, new_bytes, new_size, suffixes.get()};
  // The plain matching, whose long pieces are the transform's predictions;
  // then, for executables, the matching of the rewritten build. Past what
  // the transform changed (debug info, at the end of the file) the plain
  // walk's steps serve both.
  zarn_exe_layout layout;
  offset split = new_size;
  if (zarn_find_exe_references(new_bytes, static_cast<size_t>(new_size), &layout, 0, nullptr, nullptr)) {
    split = 0;
    for (const zarn_exe_load &load : layout.loads)
      split = std::max<offset>(split, static_cast<offset>(load.offset + load.file_size));
    if (new_size - split < small_build) split = new_size;  // a short tail is not worth a second part
  }
  const std::vector<step> plain_steps = walk_parts(in, split, nullptr);
  const std::vector<zarn_matched_piece> pieces = pieces_of(plain_steps);
  std::vector<unsigned char> transformed;
  zarn_reference_counts counts;
  // Builds with debug info get the transform that also rewrites the DWARF
  // sections; the others the one for code alone.
  const int debug_info = zarn_dwarf_present(new_bytes, static_cast<size_t>(new_size)) &&
                         zarn_dwarf_present(old_bytes, static_cast<size_t>(old_size));
  const bool transform = transform_new_build(in, pieces, debug_info, &transformed, &counts);
  const streams plain = encode(in, plain_steps);
  streams rewritten;
  if (transform) {
    match_input changed = in;
    changed.new_bytes = transformed.data();
    offset unchanged_from = new_size;
    while (unchanged_from > split && transformed[static_cast<size_t>(unchanged_from - 1)] == new_bytes[unchanged_from - 1])
      --unchanged_from;
    std::vector<step> second_part;
    for (const step &s : plain_steps)
      if (s.new_at >= split) second_part.push_back(s);
    rewritten = encode(changed, walk_parts(changed, split, unchanged_from == split ? &second_part : nullptr));
  }
  suffixes.reset();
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
  if (ok && pack_transformed) ok = pack(context, old_size, new_size, rewritten, &pieces, debug_info, delta, figures);
  if (ok && pack_plain) ok = pack(context, old_size, new_size, plain, nullptr, 0, &plain_delta, &plain_figures);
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
