#include "publish/delta_builder.h"

#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/debug_log.h"
#include "platform/mapped_file.h"
#include "platform/file_system.h"
#include "publish/odx_builder.h"
#include "updater/delta_patch.h"
#include "updater/file_digest.h"
#include "util/buffer.h"

namespace {


// Reports the failure and, when reason is given, also hands its cause back
// ("what 'path'") for a caller that shows it to a person.
int fail(const char *operation, const char *what, const char *path = nullptr, std::string *reason = nullptr) {
  if (reason) *reason = path ? std::string(what) + " '" + path + "'" : std::string(what);
  Buffer message;
  message.append("Error in ");
  message.append(operation);
  message.append("(), ");
  message.append(what);
  if (path) {
    message.append(" '");
    message.append(path);
    message.append("'");
  }
  message.append(".");
  library_code_notify(message.text(), report_error, report_from_update);
  return 0;
}

// A failed write of the delta, with the system's reason (errno as the failed
// call left it) added to the cause.
int write_failed(const char *what, const char *path, std::string *reason) {
  int error_number = errno;
  fail("publish_build_delta", what, path, reason);
  if (reason && error_number) *reason += std::string(": ") + strerror(error_number);
  return 0;
}

// The set-up stops at the first zstd error. The prefix is referenced, not copied, so old_build
// must stay mapped until compression ends, and it applies to the next frame only. The pledged size
// must equal the bytes later fed in, or zstd fails the frame.
int configure(ZSTD_CCtx *context, const zarn_mapped_file &old_build, const zarn_mapped_file &new_build, int level) {
  int window_log = zarn_delta_window_log(static_cast<long long>(old_build.size()), static_cast<long long>(new_build.size()));
  return !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)) &&
         !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context, new_build.size())) &&
         !ZSTD_isError(ZSTD_CCtx_refPrefix(context, old_build.data(), old_build.size()));
}

// Compresses the whole new build as one frame into the stream.
int compress_into(ZSTD_CCtx *context, const zarn_mapped_file &new_build, FILE *out, std::string *reason) {
  std::vector<unsigned char> block(ZSTD_CStreamOutSize());
  ZSTD_inBuffer input = {new_build.data(), new_build.size(), 0};
  for (;;) {
    ZSTD_outBuffer output = {block.data(), block.size(), 0};
    size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    if (ZSTD_isError(left)) return fail("publish_build_delta", ZSTD_getErrorName(left), nullptr, reason);
    if (fwrite(block.data(), 1, output.pos, out) != output.pos) return write_failed("write failed", nullptr, reason);
    if (left == 0) return 1;
  }
}

}  // namespace

int publish_build_delta(const char *old_path, const char *new_path, const char *delta_path, int level,
                        std::string *reason) {
  const char *operation = "publish_build_delta";
  if (!old_path || !new_path || !delta_path) return fail(operation, "null path", nullptr, reason);
  if (level < ZSTD_minCLevel() || level > ZSTD_maxCLevel())
    return fail(operation, "compression level out of range", nullptr, reason);
  zarn_mapped_file old_build, new_build;
  if (!old_build.map(old_path, zarn_delta_size_cap))
    return fail(operation, "cannot read (or over the size cap)", old_path, reason);
  if (!new_build.map(new_path, zarn_delta_size_cap))
    return fail(operation, "cannot read (or over the size cap)", new_path, reason);
  errno = 0;
  if (!zarn_recursive_mkdir(delta_path, 0755, nullptr)) return write_failed("cannot create the folder of", delta_path, reason);
  zarn_atomic_file file;
  if (!file.open(delta_path)) return write_failed("cannot create", delta_path, reason);
  ZSTD_CCtx *context = ZSTD_createCCtx();
  int ok = context && configure(context, old_build, new_build, level);
  if (!ok) fail(operation, "compressor set-up failed", nullptr, reason);
  ok = ok && compress_into(context, new_build, file.stream(), reason);
  ZSTD_freeCCtx(context);
  if (!ok) {
    file.abandon();
    return 0;
  }
  errno = 0;
  return file.commit() ? 1 : write_failed("cannot write", delta_path, reason);
}

int publish_build_odx_delta(const char *old_path, const char *new_path, const char *delta_path,
                            long long smaller_than, std::string *reason) {
  const char *operation = "publish_build_odx_delta";
  if (!old_path || !new_path || !delta_path) return fail(operation, "null path", nullptr, reason);
  zarn_mapped_file old_build, new_build;
  if (!old_build.map(old_path, zarn_delta_size_cap))
    return fail(operation, "cannot read (or over the size cap)", old_path, reason);
  if (!new_build.map(new_path, zarn_delta_size_cap))
    return fail(operation, "cannot read (or over the size cap)", new_path, reason);
  std::string delta, cause;
  if (!publish_odx_encode(static_cast<const unsigned char *>(old_build.data()), static_cast<long long>(old_build.size()),
                          static_cast<const unsigned char *>(new_build.data()), static_cast<long long>(new_build.size()),
                          &delta, &cause))
    return fail(operation, cause.c_str(), nullptr, reason);
  if (static_cast<long long>(delta.size()) >= smaller_than) {
    if (unlink(delta_path) != 0 && errno != ENOENT) return fail(operation, "cannot remove", delta_path, reason);
    return 2;
  }
  if (!zarn_recursive_mkdir(delta_path, 0755, nullptr))
    return fail(operation, "cannot create the folder of", delta_path, reason);
  zarn_atomic_file file;
  if (!file.open(delta_path)) return fail(operation, "cannot create", delta_path, reason);
  if (fwrite(delta.data(), 1, delta.size(), file.stream()) != delta.size()) {
    file.abandon();
    return fail(operation, "cannot write", delta_path, reason);
  }
  return file.commit() ? 1 : fail(operation, "cannot write", delta_path, reason);
}

int publish_delta_decodes_to(const char *old_path, const char *delta_path, long long expected_size,
                             const char *expected_hash, int kind) {
  const char *operation = "publish_delta_decodes_to";
  if (!old_path || !delta_path) return fail(operation, "null path");
  // Decoded outside the area, which a web server may be serving.
  char decoded[] = "/tmp/ostrand-delta-check-XXXXXX";
  int fd = mkstemp(decoded);
  if (fd < 0) return fail(operation, "no temporary file for the decoded delta");
  close(fd);
  int applied = zarn_apply_delta(old_path, delta_path, decoded, expected_size, kind);
  if (applied != zarn_delta_ok) {
    unlink(decoded);
    return fail(operation, zarn_delta_result_text(applied), delta_path);
  }
  int verified = zarn_verify_file_digest(decoded, expected_size, expected_hash);
  unlink(decoded);
  if (verified != zarn_digest_ok) return fail(operation, "delta decodes to another file than listed", delta_path);
  return 1;
}
