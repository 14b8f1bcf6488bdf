// The references an executable holds to addresses inside itself, found by
// one "reference finder" per format and architecture (x86-64 ELF now; what
// AArch64 ELF and Mach-O need is in updater/odx_format.h). The ".odx" delta
// (updater/reference_transform.h) rewrites them so that a reference to a
// target that merely moved costs nothing. A finder reads the bytes with
// bounds on everything and never depends on the value of a field it
// reports (only on opcodes and headers), so that it finds the same fields in
// a build whose fields were rewritten. Stateless; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file's loaded pieces: what maps file offsets to addresses.
struct zarn_exe_load {
  uint64_t offset, file_size, address, memory_size;
};

// A named section that takes room in memory (code, data, .bss, the GOT and
// PLT), by its address range.
struct zarn_exe_section {
  std::string name;
  uint64_t address, memory_size;
};

// A section whose bytes lie within the file (the debug sections among them),
// by its file offset.
struct zarn_exe_file_section {
  std::string name;
  uint64_t offset, size;
};

struct zarn_exe_layout {
  std::vector<zarn_exe_load> loads;
  std::vector<zarn_exe_section> sections;  // sorted by address
  std::vector<zarn_exe_file_section> file_sections;  // in the header table's order
  // The address of a file offset inside a loaded piece's file bytes: 1 and
  // *address, or 0.
  int address_of(uint64_t offset, uint64_t *address) const;
  // The reverse: 1 and *offset for an address of a loaded piece's file bytes.
  int offset_of(uint64_t address, uint64_t *offset) const;
  // The section whose address range holds address, or null.
  const zarn_exe_section *section_at(uint64_t address) const;
};

enum zarn_exe_reference_kind {
  zarn_reference_relative32 = 1,  // 4 bytes: target - address of `end`
  zarn_reference_absolute64 = 2,  // 8 bytes: the target address itself
  // 4 bytes, target - address of `end`: a half of an .eh_frame_hdr pair
  // (a function's start, or its FDE), which the .eh_frame it indexes
  // predicts (zarn_exe_frame_table)
  zarn_reference_frame_index = 3,
  // The debug sections' references (updater/dwarf_references.h), `end`
  // naming the zarn_dwarf_section the value counts in:
  zarn_reference_debug_offset32 = 4,  // 4 bytes: an offset into that section
  zarn_reference_debug_string32 = 5   // 4 bytes: a string's offset there
};

// Told of each reference in file order within each region: the field's
// offset and, for a relative one, the offset its value counts from (the end
// of its instruction).
typedef void (*zarn_exe_reference_function)(void *context, int kind, uint64_t offset, uint64_t end);

// Finds the layout and the references of the file (the layout alone when
// found is null): 1 when it is a format and architecture a finder knows and
// its headers are sound, else 0 (and nothing was told). References come in
// two phases: phase 1 holds those a finder locates through the value of a
// phase-0 field (a pointer at the place a relocation names), so a rewrite
// does phase 1 then 0, and its undoing 0 then 1. Phase 2 holds the
// references inside the DWARF debug sections, which no other phase reads.
int zarn_find_exe_references(const unsigned char *data, size_t size, zarn_exe_layout *layout, int phase,
                             zarn_exe_reference_function found, void *context);

// The table .eh_frame_hdr holds for the file's .eh_frame as linkers build
// it: per FDE the address of its function's start and of the FDE itself,
// sorted by the first, flattened in that order. Empty without .eh_frame,
// or when it holds more than one FDE per 64 bytes of the file (which keeps
// the table's memory a small part of the file's size).
void zarn_exe_frame_table(const unsigned char *data, size_t size, const zarn_exe_layout &layout,
                          std::vector<uint64_t> *table);
