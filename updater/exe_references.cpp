#include "updater/exe_references.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "updater/dwarf_references.h"

namespace {

// ELF-64 little-endian numbers and the few header facts the finder reads.
const unsigned char elf_magic[4] = {0x7f, 'E', 'L', 'F'};
const int elf_class_64 = 2, elf_data_little = 1, machine_x86_64 = 62;
const uint32_t load_segment = 1, progbits = 1, rela_section = 4, nobits = 8;
const uint64_t alloc_flag = 2, executable_flag = 4;
const size_t header_size = 64, segment_entry_size = 56, section_entry_size = 64, rela_entry_size = 24;
const uint32_t relocation_relative = 8;
// Real builds have a handful of loaded pieces and short section names; the
// limits keep a hostile header from making every address lookup, or every
// name, cost in proportion to the file.
const size_t max_loads = 64, max_section_name = 64;
const size_t frame_table_bytes = 64;

uint64_t u64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint32_t u32(const unsigned char *p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); }
uint16_t u16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// 1 when [offset, offset + length) lies within size.
int inside(uint64_t offset, uint64_t length, size_t size) { return offset <= size && length <= size - offset; }

// Linear sweep of one code section: rel32 branches and RIP-relative
// displacements. Undecodable bytes are stepped over one at a time.
void sweep_code(const ZydisDecoder &decoder, const unsigned char *data, uint64_t start, uint64_t length,
                zarn_exe_reference_function found, void *context) {
  ZydisDecoderContext state;
  ZydisDecodedInstruction instruction;
  for (uint64_t at = start; at < start + length;) {
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, &state, data + at, start + length - at, &instruction))) {
      ++at;
      continue;
    }
    const uint64_t end = at + instruction.length;
    for (const auto &immediate : instruction.raw.imm)
      if (immediate.is_relative && immediate.size == 32)
        found(context, zarn_reference_relative32, at + immediate.offset, end);
    if ((instruction.attributes & ZYDIS_ATTRIB_HAS_MODRM) && instruction.raw.modrm.mod == 0 &&
        instruction.raw.modrm.rm == 5 && instruction.raw.disp.size == 32)
      found(context, zarn_reference_relative32, at + instruction.raw.disp.offset, end);
    at = end;
  }
}

// The section's name from the section-name table, or "" when out of bounds.
std::string section_name(const unsigned char *data, size_t size, const unsigned char *names_entry, uint32_t name) {
  const uint64_t offset = u64(names_entry + 24), length = u64(names_entry + 32);
  if (!inside(offset, length, size) || name >= length) return "";
  const char *start = reinterpret_cast<const char *>(data + offset + name);
  return std::string(start, strnlen(start, std::min<uint64_t>(length - name, max_section_name)));
}

// .eh_frame: the start address of each FDE, PC-relative 4 bytes (the
// encoding GCC and Clang use on x86-64). The record lengths and CIE ids are
// read, never rewritten.
void sweep_frames(uint64_t start, uint64_t length, const unsigned char *data, zarn_exe_reference_function found,
                  void *context) {
  for (uint64_t at = start; at + 8 <= start + length;) {
    const uint32_t record = u32(data + at);
    if (record == 0 || record == 0xffffffffu || record > start + length - at - 4) return;
    if (u32(data + at + 4) != 0 && record >= 8) found(context, zarn_reference_relative32, at + 8, at + 8);
    at += 4 + uint64_t{record};
  }
}

// .eh_frame_hdr with its usual encodings (table of pairs, each relative to
// the header's start): both halves of each pair.
void sweep_frame_index(uint64_t start, uint64_t length, const unsigned char *data, zarn_exe_reference_function found,
                       void *context) {
  if (length < 12 || data[start] != 1 || data[start + 1] != 0x1b || data[start + 2] != 0x03 || data[start + 3] != 0x3b)
    return;
  const uint64_t count = u32(data + start + 8);
  if (count > (length - 12) / 8) return;
  for (uint64_t i = 0; i < 2 * count; ++i) found(context, zarn_reference_frame_index, start + 12 + 4 * i, start);
}

// The x86-64 ELF finder: loads from the program headers, code from the
// executable sections, the unwinding tables, and the addresses in RELA
// tables (each entry's place and the addend of R_X86_64_RELATIVE, and in
// the second phase the pointer at that place).
int find_elf_x86_64(const unsigned char *data, size_t size, zarn_exe_layout *layout, int phase,
                    zarn_exe_reference_function found, void *context) {
  if (size < header_size || memcmp(data, elf_magic, 4) != 0 || data[4] != elf_class_64 ||
      data[5] != elf_data_little || u16(data + 18) != machine_x86_64)
    return 0;
  const uint64_t segments = u64(data + 32), sections = u64(data + 40);
  const uint16_t segment_size = u16(data + 54), segment_count = u16(data + 56);
  const uint16_t section_size = u16(data + 58), section_count = u16(data + 60), names = u16(data + 62);
  if (segment_size != segment_entry_size || section_size != section_entry_size || section_count == 0 ||
      !inside(segments, uint64_t{segment_count} * segment_entry_size, size) ||
      !inside(sections, uint64_t{section_count} * section_entry_size, size) || names >= section_count)
    return 0;
  layout->loads.clear();
  for (uint16_t i = 0; i < segment_count; ++i) {
    const unsigned char *entry = data + segments + uint64_t{i} * segment_entry_size;
    if (u32(entry) != load_segment) continue;
    zarn_exe_load load = {u64(entry + 8), u64(entry + 32), u64(entry + 16), u64(entry + 40)};
    if (!inside(load.offset, load.file_size, size) || load.memory_size < load.file_size ||
        layout->loads.size() == max_loads)
      return 0;
    layout->loads.push_back(load);
  }
  // The sections the finder walks, read once before any field is told (a
  // rewritten field may lie in the headers) and together no longer than the
  // file (as sections that do not overlap are), so that no table of
  // sections that all cover the same bytes makes the walk quadratic.
  struct walked_section {
    uint32_t type;
    uint64_t flags, offset, length, entry_size;
    std::string name;
  };
  std::vector<walked_section> walk;
  uint64_t walked = 0;
  const unsigned char *names_entry = data + sections + uint64_t{names} * section_entry_size;
  for (uint16_t i = 0; i < section_count; ++i) {
    const unsigned char *entry = data + sections + uint64_t{i} * section_entry_size;
    const uint32_t type = u32(entry + 4);
    const uint64_t offset = u64(entry + 24), length = u64(entry + 32);
    if ((type != progbits && type != rela_section) || !inside(offset, length, size)) continue;
    walked += length;
    walk.push_back({type, u64(entry + 8), offset, length, u64(entry + 56), section_name(data, size, names_entry, u32(entry))});
  }
  if (walked > size) return 0;
  layout->sections.clear();
  layout->file_sections.clear();
  for (uint16_t i = 0; i < section_count; ++i) {
    const unsigned char *entry = data + sections + uint64_t{i} * section_entry_size;
    const uint64_t address = u64(entry + 16), offset = u64(entry + 24), length = u64(entry + 32);
    const std::string name = section_name(data, size, names_entry, u32(entry));
    if ((u64(entry + 8) & alloc_flag) && length != 0 && address + length > address)
      layout->sections.push_back({name, address, length});
    if (u32(entry + 4) != nobits && inside(offset, length, size)) layout->file_sections.push_back({name, offset, length});
  }
  std::sort(layout->sections.begin(), layout->sections.end(),
            [](const zarn_exe_section &a, const zarn_exe_section &b) { return a.address < b.address; });
  if (!found) return 1;
  if (phase == 2) {
    zarn_find_dwarf_references(data, size, zarn_dwarf_sections(*layout), found, context);
    return 1;
  }
  // Minimal mode: the lengths and the raw fields are all the sweep reads,
  // and skipping the semantic analysis makes the decode several times faster.
  ZydisDecoder decoder;
  if (!ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64)) ||
      !ZYAN_SUCCESS(ZydisDecoderEnableMode(&decoder, ZYDIS_DECODER_MODE_MINIMAL, ZYAN_TRUE)))
    return 0;
  for (const walked_section &section : walk) {
    const uint64_t offset = section.offset, length = section.length;
    if (section.type == rela_section && section.entry_size == rela_entry_size) {
      for (uint64_t at = offset; at + rela_entry_size <= offset + length; at += rela_entry_size) {
        const bool relative = u32(data + at + 8) == relocation_relative;
        uint64_t place;
        if (phase == 1 && relative && layout->offset_of(u64(data + at), &place) && inside(place, 8, size))
          found(context, zarn_reference_absolute64, place, place);
        if (phase == 0) found(context, zarn_reference_absolute64, at, at);
        if (phase == 0 && relative) found(context, zarn_reference_absolute64, at + 16, at + 16);
      }
    }
    if (section.type != progbits || phase != 0) continue;
    if (section.flags & executable_flag)
      sweep_code(decoder, data, offset, length, found, context);
    else if (section.name == ".eh_frame")
      sweep_frames(offset, length, data, found, context);
  }
  for (const walked_section &section : walk)
    if (phase == 1 && section.type == progbits && section.name == ".eh_frame_hdr")
      sweep_frame_index(section.offset, section.length, data, found, context);
  return 1;
}

}  // namespace

int zarn_exe_layout::address_of(uint64_t offset, uint64_t *address) const {
  for (const zarn_exe_load &load : loads)
    if (offset >= load.offset && offset - load.offset < load.file_size) {
      *address = load.address + (offset - load.offset);
      return 1;
    }
  return 0;
}

int zarn_exe_layout::offset_of(uint64_t address, uint64_t *offset) const {
  for (const zarn_exe_load &load : loads)
    if (address >= load.address && address - load.address < load.file_size) {
      *offset = load.offset + (address - load.address);
      return 1;
    }
  return 0;
}

const zarn_exe_section *zarn_exe_layout::section_at(uint64_t address) const {
  auto after = std::upper_bound(sections.begin(), sections.end(), address,
                                [](uint64_t a, const zarn_exe_section &section) { return a < section.address; });
  if (after == sections.begin()) return nullptr;
  const zarn_exe_section &section = *(after - 1);
  return address - section.address < section.memory_size ? &section : nullptr;
}

void zarn_exe_frame_table(const unsigned char *data, size_t size, const zarn_exe_layout &layout,
                          std::vector<uint64_t> *table) {
  table->clear();
  auto frames = std::find_if(layout.sections.begin(), layout.sections.end(),
                             [](const zarn_exe_section &section) { return section.name == ".eh_frame"; });
  uint64_t offset;
  if (frames == layout.sections.end() || !layout.offset_of(frames->address, &offset) ||
      !inside(offset, frames->memory_size, size))
    return;
  // At most one FDE per frame_table_bytes of the file (real builds have
  // one per 400 bytes or more), else no table: an .eh_frame of tiny records
  // would otherwise hold the decoder to three times the build's size.
  struct collected {
    std::vector<uint64_t> fields;
    size_t limit;
  } frame_fields = {{}, size / frame_table_bytes};
  sweep_frames(offset, frames->memory_size, data,
               [](void *context, int, uint64_t field, uint64_t) {
                 collected &c = *static_cast<collected *>(context);
                 if (c.fields.size() <= c.limit) c.fields.push_back(field);
               },
               &frame_fields);
  if (frame_fields.fields.size() > frame_fields.limit) return;
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  for (uint64_t field : frame_fields.fields) {
    uint64_t address;
    if (!layout.address_of(field, &address)) return table->clear();
    pairs.push_back({address + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(u32(data + field)))), address - 8});
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const std::pair<uint64_t, uint64_t> &a, const std::pair<uint64_t, uint64_t> &b) { return a.first < b.first; });
  for (const auto &pair : pairs) {
    table->push_back(pair.first);
    table->push_back(pair.second);
  }
}

int zarn_find_exe_references(const unsigned char *data, size_t size, zarn_exe_layout *layout, int phase,
                             zarn_exe_reference_function found, void *context) {
  // One finder so far; Mach-O and AArch64 ELF would be tried here in turn.
  return data && find_elf_x86_64(data, size, layout, phase, found, context);
}
