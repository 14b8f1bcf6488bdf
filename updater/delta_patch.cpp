#include "updater/delta_patch.h"

#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/debug_log.h"
#include "platform/mapped_file.h"
#include "updater/odx_patch.h"

namespace {

// zstd's window log range on 64-bit systems (its names for these sit in the
// static-only part of zstd.h).
const int window_log_min = 10;
const int window_log_max = 31;

// Reports "Warning in zarn_apply_delta(), <what>." once, where found.
int fail(int result, const char *what, const char *detail = nullptr) {
  return zarn_delta_report(result, "zarn_apply_delta", what, detail);
}

// Writes one decoded piece, refusing a result that grows past the limit.
int put_piece(FILE *output, const unsigned char *data, size_t count, long long *written, long long limit) {
  *written += static_cast<long long>(count);
  if (*written > limit) return fail(zarn_delta_too_large, "result larger than allowed");
  if (count && fwrite(data, 1, count, output) != count) return fail(zarn_delta_write_failed, "unable to write the result");
  return zarn_delta_ok;
}

// Streams the frame from patch into output; both files are the caller's.
int decode(ZSTD_DCtx *context, FILE *patch, FILE *output, long long max_output_size) {
  std::vector<unsigned char> in_block(ZSTD_DStreamInSize()), out_block(ZSTD_DStreamOutSize());
  long long written = 0;
  bool frame_done = false;
  for (;;) {
    size_t n = fread(in_block.data(), 1, in_block.size(), patch);
    if (n == 0) {
      if (ferror(patch)) return fail(zarn_delta_patch_unreadable, "patch read failed");
      return frame_done ? zarn_delta_ok : fail(zarn_delta_corrupt, "patch ends inside its frame");
    }
    ZSTD_inBuffer input = {in_block.data(), n, 0};
    bool output_full = false;
    // A full output block may leave decoded bytes inside the context even
    // when the input is used up: call again until it comes back short.
    while (!frame_done && (input.pos < input.size || output_full)) {
      ZSTD_outBuffer out = {out_block.data(), out_block.size(), 0};
      size_t hint = ZSTD_decompressStream(context, &out, &input);
      if (ZSTD_isError(hint)) {
        if (ZSTD_getErrorCode(hint) == ZSTD_error_frameParameter_windowTooLarge)
          return fail(zarn_delta_too_large, "frame window larger than the files need");
        return fail(zarn_delta_corrupt, "undecodable patch", ZSTD_getErrorName(hint));
      }
      int put = put_piece(output, out_block.data(), out.pos, &written, max_output_size);
      if (put != zarn_delta_ok) return put;
      output_full = out.pos == out.size;
      frame_done = hint == 0;
    }
    // One frame only: the prefix applies to the first frame alone, so bytes
    // after it could only describe content that is not this build.
    if (frame_done && input.pos < input.size) return fail(zarn_delta_corrupt, "data after the end of the frame");
  }
}

// Closes the output, keeping the first failure; a failed result is removed.
int finish_output(FILE *output, const char *output_path, int result) {
  if (fclose(output) != 0 && result == zarn_delta_ok) result = fail(zarn_delta_write_failed, "unable to write the result");
  if (result != zarn_delta_ok) unlink(output_path);
  return result;
}

// The ".odx" kind: the patch is mapped whole (the download never lets it
// grow past the result's size) and decoded in one pass.
int apply_odx(const zarn_mapped_file &base, const char *patch_path, const char *output_path, long long max_output_size) {
  zarn_mapped_file patch;
  if (!patch.map(patch_path, zarn_delta_size_cap)) return fail(zarn_delta_patch_unreadable, "cannot map the patch", patch_path);
  FILE *output = fopen(output_path, "wb");
  if (!output) return fail(zarn_delta_patch_unreadable, "cannot open the output", output_path);
  int result = zarn_apply_odx_delta(static_cast<const unsigned char *>(base.data()), static_cast<long long>(base.size()),
                                    static_cast<const unsigned char *>(patch.data()), static_cast<long long>(patch.size()),
                                    output, max_output_size);
  return finish_output(output, output_path, result);
}

}  // namespace

int zarn_delta_report(int result, const char *function, const char *what, const char *detail) {
  Buffer message;
  message.append("Warning in ");
  message.append(function);
  message.append("(), ");
  message.append(what);
  if (detail) {
    message.append(": ");
    message.append(detail);
  }
  message.append(".");
  library_code_notify(message.text(), report_warning, report_from_update);
  return result;
}

const char *zarn_delta_kind_suffix(int kind) { return kind == zarn_delta_kind_odx ? ".odx" : ".zst"; }

const char *zarn_delta_result_text(int result) {
  switch (result) {
    case zarn_delta_ok: return "delta applied";
    case zarn_delta_base_unreadable: return "old build unreadable";
    case zarn_delta_patch_unreadable: return "delta unreadable";
    case zarn_delta_corrupt: return "corrupt delta";
    case zarn_delta_too_large: return "delta result too large";
    case zarn_delta_write_failed: return "delta result not written";
    default: return "unknown delta result";
  }
}

int zarn_delta_window_log(long long base_size, long long target_size) {
  // A match may reach from the end of the result back to the start of the
  // base, so the window covers both; zstd shrinks an encoder's window to the
  // same bound when the sizes are known.
  long long span = base_size + target_size;
  int high_bit = 0;
  while (high_bit < 62 && (span >> (high_bit + 1)) > 0) ++high_bit;
  int log = high_bit + 1;
  if (log < window_log_min) log = window_log_min;
  if (log > window_log_max) log = window_log_max;
  return log;
}

void zarn_delta_request_path(Buffer *out, const char *root_path, const char *new_name, const char *base_hash,
                             int kind) {
  out->append(root_path);
  out->append("/deltas");
  if (!new_name || new_name[0] != '/') out->append("/");
  out->append(new_name);
  out->append("/");
  out->append(base_hash);
  out->append(zarn_delta_kind_suffix(kind));
}

int zarn_apply_delta(const char *base_path, const char *patch_path, const char *output_path,
                     long long max_output_size, int kind) {
  if (!base_path || !patch_path || !output_path) return fail(zarn_delta_patch_unreadable, "null path");
  if (max_output_size < 0 || max_output_size > zarn_delta_size_cap)
    return fail(zarn_delta_too_large, "listed size outside the delta cap");
  zarn_mapped_file base;
  if (!base.map(base_path, zarn_delta_size_cap)) return fail(zarn_delta_base_unreadable, "cannot map the old build", base_path);
  if (kind == zarn_delta_kind_odx) return apply_odx(base, patch_path, output_path, max_output_size);
  FILE *patch = fopen(patch_path, "rb");
  if (!patch) return fail(zarn_delta_patch_unreadable, "cannot open the patch", patch_path);
  FILE *output = fopen(output_path, "wb");
  if (!output) {
    fclose(patch);
    return fail(zarn_delta_patch_unreadable, "cannot open the output", output_path);
  }
  ZSTD_DCtx *context = ZSTD_createDCtx();
  int result;
  if (!context) {
    result = fail(zarn_delta_patch_unreadable, "no decoder context");
  } else if (ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax,
                                                 zarn_delta_window_log(static_cast<long long>(base.size()),
                                                                       max_output_size))) ||
             ZSTD_isError(ZSTD_DCtx_refPrefix(context, base.data(), base.size()))) {
    result = fail(zarn_delta_patch_unreadable, "decoder set-up failed");
  } else {
    result = decode(context, patch, output, max_output_size);
  }
  ZSTD_freeDCtx(context);
  fclose(patch);
  return finish_output(output, output_path, result);
}
