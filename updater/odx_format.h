// The layout of the approximate-match delta ("odx"), the one home shared by
// the launcher's decoder (updater/odx_patch.h) and the publisher's encoder
// (publish/odx_builder.h). Served beside the patch-from ".zst" delta as
// deltas/<new name>/<lowercase hex SHA-256 of the old file>.odx; the
// publisher writes it only when it is smaller than the ".zst" one.
//
// All numbers little-endian. A file is a 56-byte header and up to four zstd
// frames, each with its content checksum:
//   0  magic "ODX" and the format version (one byte, 1)
//   4  transform (one byte), then 3 zero bytes:
//      0 none: the steps give the new build;
//      1 retired: references with the first release's predictions; a
//        launcher of today would undo them wrongly, so it refuses the
//        delta (".zst" next) rather than decode bytes the digest then
//        throws away
//      2 references: the steps give the new build with its references
//        rewritten (updater/reference_transform.h), undone after them;
//      3 references with debug info: as 2, and also the references inside
//        the DWARF debug sections (updater/dwarf_references.h); written for
//        builds with a .debug_info section
//      A new prediction rule always gets a new number, so that a launcher
//      that knows only the older ones refuses the delta at its header and
//      takes the ".zst".
//   8  old size, u64: the base's exact size (a delta for another base is
//      refused before anything is written)
//  16  new size, u64: the result's exact size
//  24  control frame size, u64
//  32  difference frame size, u64
//  40  extra frame size, u64
//  48  piece frame size, u64: 0 (no frame) without a transform (the
//      publisher writes transform 0 also for an executable whenever the
//      piece stream would cost more than the references save)
//  56  the frames in that order; the file ends right after the last one
// The control stream is a sequence of steps, each three LEB128 numbers:
//   add, copy, seek (zigzag: 2s for s >= 0, -2s-1 below)
// A step writes add bytes that are old[p + i] + difference[i] (mod 256),
// moving p by add, then copy bytes taken as they are from the extra stream;
// then p moves by seek. Only the first step may write nothing. p starts at
// 0 and stays within 0..old size, every add stays within the old build, the
// steps write exactly the new size, and each stream is used up exactly.
// The piece stream (transforms 2 and 3) says where the new build matches the old
// one, which is what the references' predictions read: a count, then per
// piece its new offset less the end of the piece before, its old offset
// less its new offset (zigzag) and its length, all LEB128; pieces are at
// least min_piece_length long, at most one per min_piece_length bytes of
// the result, and lie within both builds.
//
// Each frame's window is at most 2^window_log_max bytes, so the decoder
// holds the base, the patch (never larger than the result), the result
// (built in memory and written once) and a constant; with a transform also
// the pieces, the targets its references taught (at most one per 48 bytes
// of the result, some 64 bytes each) and the .eh_frame_hdr table (at most
// 40 bytes per 64 of the result while it is built), and with debug info
// the index of the new build's strings (at most one entry per 8 bytes of
// them).
//
// The executable transform (the seam: one reference finder per format and
// architecture in updater/exe_references.h, the transform and its inverse
// in updater/reference_transform.h, this container around them):
//   x86-64 ELF, done: rel32 calls and jumps and RIP-relative operands
//     (decoded with Zydis), the places and R_X86_64_RELATIVE addends of the
//     RELA tables and the pointers they relocate, the FDE starts of
//     .eh_frame and the .eh_frame_hdr table. A reference in a piece is
//     predicted from the old build: its old target moved as an earlier
//     reference to the same target did, else with the piece holding it,
//     else like the nearest earlier-taught target below it in its section,
//     else with its section (matched by name: .bss, .data, the GOT); the
//     .eh_frame_hdr table from the new build's .eh_frame (phase 1, so both
//     ways read that .eh_frame as built); a relative field outside the
//     pieces holds its target's address. The predictions read only the old
//     build, the pieces, the new build's headers and the fields already
//     undone, so the publisher and the launcher make the same ones.
//     Transform 2 also rewrites the DWARF debug sections' addresses,
//     section offsets and string offsets (updater/dwarf_references.h).
//   AArch64 ELF would need: a finder for the fixed 4-byte instruction
//     stream (BL/B imm26, B.cond/CBZ imm19, ADRP+ADD/LDR page pairs, where
//     the page and the 12-bit low part are two fields of one target, so the
//     transform needs a third reference kind) and R_AARCH64_RELATIVE
//     addends; the ELF header and table parsing stays shared. Cross-compiled
//     builds are enough to test it: the delta never runs the code.
//   Mach-O would need: its own container parser (load commands, segments
//     and sections, the chained fixups or rebase opcodes in place of RELA
//     tables, fat files split per architecture) feeding the same x86-64 or
//     AArch64 instruction finders.
// A transform value the decoder does not know is refused; a new one gets a
// new number, and launchers that do not know it fall back to the ".zst".
#pragma once

#include <cstddef>
#include <cstdint>

namespace odx_format {

constexpr char magic[3] = {'O', 'D', 'X'};
constexpr unsigned char version = 1;
constexpr unsigned char transform_none = 0;
constexpr unsigned char transform_first_references = 1;  // retired: refused
constexpr unsigned char transform_references = 2;
constexpr unsigned char transform_debug_references = 3;
constexpr size_t header_size = 56;
constexpr uint64_t min_piece_length = 64;
constexpr int window_log_max = 23;

// Offsets of the header fields.
constexpr size_t version_offset = 3;
constexpr size_t transform_offset = 4;
constexpr size_t old_size_offset = 8;
constexpr size_t new_size_offset = 16;
constexpr size_t frame_sizes_offset = 24;  // four u64, in stream order
constexpr int stream_count = 4;
enum stream { control_stream = 0, difference_stream = 1, extra_stream = 2, piece_stream = 3 };

inline uint64_t read_u64(const unsigned char *p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

inline void write_u64(unsigned char *p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint64_t zigzag(int64_t value) {
  return value >= 0 ? static_cast<uint64_t>(value) << 1 : (static_cast<uint64_t>(-(value + 1)) << 1) | 1;
}

inline int64_t unzigzag(uint64_t value) {
  return (value & 1) ? -static_cast<int64_t>(value >> 1) - 1 : static_cast<int64_t>(value >> 1);
}

}  // namespace odx_format
