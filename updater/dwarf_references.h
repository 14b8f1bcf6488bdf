// The references inside the DWARF debug sections of an x86-64 ELF build
// (DWARF 2 to 5, the 32-bit format, 8-byte addresses), for the ".odx"
// transform (updater/reference_transform.h) beside the code references of
// updater/exe_references.h. A build with debug info is mostly these
// sections, and a small source change moves code addresses, DIEs and
// strings, which changes the fields below though what they name only moved:
//   addresses: DW_FORM_addr, a location expression's leading DW_OP_addr,
//     DW_LNE_set_address, the addresses of .debug_rnglists, .debug_loclists,
//     .debug_aranges and .debug_addr;
//   offsets into a debug section: DW_FORM_ref4 (from its unit's start),
//     DW_FORM_ref_addr and the unit offset of .debug_aranges (.debug_info),
//     DW_FORM_sec_offset of the line, range and location attributes;
//   string offsets: DW_FORM_strp and DW_FORM_line_strp (in .debug_info and
//     the line tables' headers) and the entries of .debug_str_offsets.
// The finder reads lengths, versions, abbreviations, forms and opcodes, and
// never a field it reports (nor the unit headers' abbreviation offsets,
// which it reads and so leaves alone), so it finds the same fields in a
// build whose fields were rewritten. A unit it cannot parse to its end (a
// form, version or opcode it does not know, a length past the end, the
// 64-bit format) is skipped whole: none of its fields is reported. Every
// read is bounded by its section, and the work on abbreviation tables by a
// few passes over the sections (the units past that are skipped); the
// finder reads bytes from the network when a delta is applied. Stateless;
// any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "updater/exe_references.h"

// The debug sections a build holds (size 0 when absent), by file offset.
enum zarn_dwarf_section {
  zarn_dwarf_info = 0,
  zarn_dwarf_abbrev,
  zarn_dwarf_str,
  zarn_dwarf_line_str,
  zarn_dwarf_line,
  zarn_dwarf_loclists,
  zarn_dwarf_rnglists,
  zarn_dwarf_loc,     // DWARF 4's location lists
  zarn_dwarf_ranges,  // DWARF 4's range lists
  zarn_dwarf_aranges,
  zarn_dwarf_addr,
  zarn_dwarf_str_offsets,
  zarn_dwarf_section_count,
  // Not a section: an offset that counts from the start of the .debug_info
  // unit holding the field (DW_FORM_ref4).
  zarn_dwarf_unit = zarn_dwarf_section_count
};

struct zarn_dwarf_sections {
  uint64_t offset[zarn_dwarf_section_count] = {};
  uint64_t size[zarn_dwarf_section_count] = {};
  // The debug sections among the layout's sections (as
  // zarn_find_exe_references found them, within the file).
  explicit zarn_dwarf_sections(const zarn_exe_layout &layout);
  zarn_dwarf_sections() = default;
  // 1 when the build has a .debug_info section.
  int present() const { return size[zarn_dwarf_info] != 0; }
};

// The file offsets where the units of .debug_info start, in order (the
// chain of unit lengths, up to the first one that does not fit).
std::vector<uint64_t> zarn_dwarf_unit_starts(const unsigned char *data, const zarn_dwarf_sections &sections);

// 1 when data is an executable a reference finder knows and has a
// .debug_info section.
int zarn_dwarf_present(const unsigned char *data, size_t size);

// Tells found of each field: kind zarn_reference_absolute64 (an address),
// zarn_reference_debug_offset32 or zarn_reference_debug_string32 with `end`
// holding the zarn_dwarf_section its value counts in. The sections must lie
// within data (those of zarn_find_exe_references's layout do).
void zarn_find_dwarf_references(const unsigned char *data, size_t size, const zarn_dwarf_sections &sections,
                                zarn_exe_reference_function found, void *context);
