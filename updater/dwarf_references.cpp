#include "updater/dwarf_references.h"

#include <cstring>

namespace {

// A bounded cursor over [at, end) of the file; any read past end marks it
// bad and yields 0, so a parse checks `bad` once per entry.
struct reader {
  const unsigned char *data;
  uint64_t at, end;
  bool bad = false;

  bool take(uint64_t n) {
    if (bad || n > end - at) return !(bad = true);
    at += n;
    return true;
  }
  uint64_t fixed(int width) {
    const uint64_t start = at;
    if (!take(static_cast<uint64_t>(width))) return 0;
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | data[start + i];
    return v;
  }
  // LEB128, unsigned; the signed form is skipped with the same loop.
  uint64_t leb() {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const uint64_t start = at;
      if (!take(1) || shift > 63) return bad = true, 0;
      v |= static_cast<uint64_t>(data[start] & 0x7f) << shift;
      if (!(data[start] & 0x80)) return v;
    }
  }
  void skip_string() {
    const void *nul = at < end ? memchr(data + at, 0, end - at) : nullptr;
    if (!nul) bad = true;
    else at = static_cast<uint64_t>(static_cast<const unsigned char *>(nul) - data) + 1;
  }
};

// One reference found inside a unit, told only once the unit parsed whole.
struct found_field {
  int kind;
  uint64_t offset, end;
};
typedef std::vector<found_field> field_list;

void tell(const field_list &fields, zarn_exe_reference_function found, void *context) {
  for (const found_field &f : fields) found(context, f.kind, f.offset, f.end);
}

// A unit's bounds from its 32-bit length at r.at: 1 and r.end set to the
// unit's end (the caller keeps the section's end), 0 for the 64-bit format,
// a zero length or one past the section.
int open_unit(reader *r) {
  const uint64_t length = r->fixed(4);
  if (r->bad || length == 0 || length >= 0xfffffff0u || length > r->end - r->at) return 0;
  r->end = r->at + length;
  return 1;
}

// A location expression of `length` bytes at r.at: its first operation's
// address when it is DW_OP_addr, which is where GCC puts a variable's
// static address; later operations are not decoded.
void expression(reader *r, uint64_t length, field_list *fields) {
  const uint64_t start = r->at;
  if (!r->take(length)) return;
  const unsigned char op_addr = 0x03;
  if (length >= 9 && r->data[start] == op_addr) fields->push_back({zarn_reference_absolute64, start + 1, start + 1});
}

// .debug_info and its abbreviations.
struct abbreviation {
  uint64_t tag;
  std::vector<uint64_t> attributes;  // attribute, form pairs
};

const uint64_t form_implicit_const = 0x21, form_indirect = 0x16;

// The table at r.at into *table: 1 when it parsed whole (r.at then past
// its end).
int parse_abbreviations(reader &r, uint64_t max_code, std::vector<abbreviation> *table) {
  table->clear();
  for (;;) {
    const uint64_t code = r.leb();
    if (r.bad) return 0;
    if (code == 0) return 1;
    if (code > max_code) return 0;
    if (table->size() <= code) table->resize(code + 1);
    abbreviation &a = (*table)[code];
    a.tag = r.leb();
    r.take(1);  // children flag
    a.attributes.clear();
    for (;;) {
      const uint64_t attribute = r.leb(), form = r.leb();
      if (r.bad) return 0;
      if (attribute == 0 && form == 0) break;
      if (form == form_implicit_const) r.leb();
      a.attributes.push_back(attribute);
      a.attributes.push_back(form);
    }
  }
}

// The abbreviations of one unit by code (codes dense from 1, as compilers
// write them; a code past max_code refuses the unit): 1 when the table
// parsed whole. Each unit parses its table anew, so the bytes read and the
// slots made are taken from *budget, which a real build never exhausts and
// which keeps a hostile one (many units over one long table) from costing
// more than a few passes over its sections.
int read_abbreviations(const unsigned char *data, const zarn_dwarf_sections &s, uint64_t offset,
                       std::vector<abbreviation> *table, uint64_t *budget) {
  const uint64_t max_code = 1u << 16;
  if (offset >= s.size[zarn_dwarf_abbrev] || *budget == 0) return 0;
  reader r = {data, s.offset[zarn_dwarf_abbrev] + offset, s.offset[zarn_dwarf_abbrev] + s.size[zarn_dwarf_abbrev]};
  const uint64_t start = r.at;
  const int parsed = parse_abbreviations(r, max_code, table);
  const uint64_t cost = table->size() + (r.at - start);
  *budget = cost < *budget ? *budget - cost : 0;
  return parsed && *budget > 0;
}

// The section a DW_FORM_sec_offset attribute points into, or -1 for one
// the finder leaves alone.
int section_of_attribute(uint64_t attribute, int version) {
  switch (attribute) {
    case 0x10:  // DW_AT_stmt_list
      return zarn_dwarf_line;
    case 0x55:  // DW_AT_ranges
      return version >= 5 ? zarn_dwarf_rnglists : zarn_dwarf_ranges;
    case 0x02:    // DW_AT_location
    case 0x19:    // DW_AT_string_length
    case 0x2a:    // DW_AT_return_addr
    case 0x38:    // DW_AT_data_member_location
    case 0x40:    // DW_AT_frame_base
    case 0x48:    // DW_AT_static_link
    case 0x4a:    // DW_AT_use_location
    case 0x4d:    // DW_AT_vtable_elem_location
    case 0x2137:  // DW_AT_GNU_locviews (view pairs in the location lists)
      return version >= 5 ? zarn_dwarf_loclists : zarn_dwarf_loc;
    default:
      return -1;
  }
}

// One attribute value of the given form: its references into *fields; 0
// for a form the finder does not know.
int attribute_value(reader *r, uint64_t attribute, uint64_t form, int version, field_list *fields) {
  const uint64_t at = r->at;
  switch (form) {
    case 0x01:  // addr
      fields->push_back({zarn_reference_absolute64, at, at});
      return r->take(8);
    case 0x0e:  // strp
      fields->push_back({zarn_reference_debug_string32, at, zarn_dwarf_str});
      return r->take(4);
    case 0x1f:  // line_strp
      fields->push_back({zarn_reference_debug_string32, at, zarn_dwarf_line_str});
      return r->take(4);
    case 0x13:  // ref4
      fields->push_back({zarn_reference_debug_offset32, at, zarn_dwarf_unit});
      return r->take(4);
    case 0x10:  // ref_addr (an address-sized field before DWARF 3)
      if (version < 3) return 0;
      fields->push_back({zarn_reference_debug_offset32, at, zarn_dwarf_info});
      return r->take(4);
    case 0x17: {  // sec_offset
      const int section = section_of_attribute(attribute, version);
      if (section >= 0) fields->push_back({zarn_reference_debug_offset32, at, static_cast<uint64_t>(section)});
      return r->take(4);
    }
    case 0x18:  // exprloc
      expression(r, r->leb(), fields);
      return 1;
    case 0x0b: case 0x0c: case 0x11: case 0x25: case 0x29:  // data1 flag ref1 strx1 addrx1
      return r->take(1);
    case 0x05: case 0x12: case 0x26: case 0x2a:  // data2 ref2 strx2 addrx2
      return r->take(2);
    case 0x27: case 0x2b:  // strx3 addrx3
      return r->take(3);
    case 0x06: case 0x1c: case 0x1d: case 0x28: case 0x2c: case 0x1f20: case 0x1f21:
      // data4 ref_sup4 strp_sup strx4 addrx4 GNU_ref_alt GNU_strp_alt
      return r->take(4);
    case 0x07: case 0x14: case 0x20: case 0x24:  // data8 ref8 ref_sig8 ref_sup8
      return r->take(8);
    case 0x1e:  // data16
      return r->take(16);
    case 0x0d: case 0x0f: case 0x15: case 0x1a: case 0x1b: case 0x22: case 0x23: case 0x1f01: case 0x1f02:
      // sdata udata ref_udata strx addrx loclistx rnglistx GNU_addr_index GNU_str_index
      r->leb();
      return 1;
    case 0x08:  // string
      r->skip_string();
      return 1;
    case 0x0a:  // block1
      return r->take(r->fixed(1));
    case 0x03:  // block2
      return r->take(r->fixed(2));
    case 0x04:  // block4
      return r->take(r->fixed(4));
    case 0x09:  // block
      return r->take(r->leb());
    case 0x19: case form_implicit_const:  // flag_present implicit_const
      return 1;
    default:
      return 0;
  }
}

// One unit of .debug_info at r.at (r.end is its end): 1 and its fields when
// it parsed to its end.
int info_unit(reader r, const zarn_dwarf_sections &s, std::vector<abbreviation> *table, uint64_t *budget,
              field_list *fields) {
  const int version = static_cast<int>(r.fixed(2));
  uint64_t abbrev_offset, address_size;
  if (version == 5) {
    const uint64_t unit_type = r.fixed(1);
    address_size = r.fixed(1);
    abbrev_offset = r.fixed(4);
    if (unit_type == 2 || unit_type == 6) r.take(12);       // type units: signature and type offset
    else if (unit_type == 4 || unit_type == 5) r.take(8);   // skeleton and split units: the dwo id
    else if (unit_type != 1 && unit_type != 3) return 0;    // compile and partial units
  } else if (version >= 2 && version <= 4) {
    abbrev_offset = r.fixed(4);
    address_size = r.fixed(1);
  } else {
    return 0;
  }
  if (r.bad || address_size != 8 || !read_abbreviations(r.data, s, abbrev_offset, table, budget)) return 0;
  while (r.at < r.end) {
    const uint64_t code = r.leb();
    if (r.bad || code >= table->size()) return 0;
    if (code == 0) continue;  // the end of a list of children
    const std::vector<uint64_t> &attributes = (*table)[code].attributes;
    if (attributes.empty() && (*table)[code].tag == 0) return 0;  // a code the table does not define
    for (size_t i = 0; i < attributes.size(); i += 2) {
      uint64_t form = attributes[i + 1];
      if (form == form_indirect) form = r.leb();
      if (form == form_indirect || !attribute_value(&r, attributes[i], form, version, fields) || r.bad) return 0;
    }
  }
  return 1;
}

// The form of a line table's directory or file entry field.
int line_entry_value(reader *r, uint64_t form, field_list *fields) {
  if (form == 0x1f || form == 0x0e) {
    fields->push_back({zarn_reference_debug_string32, r->at, form == 0x1f ? uint64_t{zarn_dwarf_line_str} : uint64_t{zarn_dwarf_str}});
    return r->take(4);
  }
  switch (form) {
    case 0x08: r->skip_string(); return 1;          // string
    case 0x0f: r->leb(); return 1;                  // udata
    case 0x0b: return r->take(1);                   // data1
    case 0x05: return r->take(2);                   // data2
    case 0x06: return r->take(4);                   // data4
    case 0x07: return r->take(8);                   // data8
    case 0x1e: return r->take(16);                  // data16 (an MD5)
    case 0x09: return r->take(r->leb());            // block
    default: return 0;
  }
}

// DWARF 5's directory or file table: its format, then its entries.
int line_entry_table(reader *r, field_list *fields) {
  const uint64_t format_count = r->fixed(1);
  std::vector<uint64_t> forms;
  for (uint64_t i = 0; i < format_count && !r->bad; ++i) {
    r->leb();  // content type
    forms.push_back(r->leb());
  }
  const uint64_t count = r->leb();
  if (r->bad || (count != 0 && forms.empty()) || count > r->end - r->at) return 0;
  for (uint64_t i = 0; i < count; ++i)
    for (uint64_t form : forms)
      if (!line_entry_value(r, form, fields) || r->bad) return 0;
  return 1;
}

// One unit of .debug_line: the strings its header names and the addresses
// its program sets.
int line_unit(reader r, field_list *fields) {
  const uint64_t version = r.fixed(2);
  if (version < 2 || version > 5) return 0;
  if (version == 5 && (r.fixed(1) != 8 || r.fixed(1) != 0)) return 0;  // address and selector sizes
  const uint64_t header_length = r.fixed(4);
  if (r.bad || header_length > r.end - r.at) return 0;
  const uint64_t program = r.at + header_length;
  r.take(version >= 4 ? 5 : 4);  // instruction length, ops per instruction, is_stmt, line base, line range
  const uint64_t opcode_base = r.fixed(1);
  const uint64_t lengths = r.at;
  if (opcode_base == 0 || !r.take(opcode_base - 1)) return 0;
  if (version == 5 && (!line_entry_table(&r, fields) || !line_entry_table(&r, fields))) return 0;
  if (r.bad || r.at > program) return 0;
  r.at = program;
  const uint64_t extended = 0, set_address = 2, fixed_advance_pc = 9;
  while (r.at < r.end) {
    const uint64_t opcode = r.fixed(1);
    if (opcode == extended) {
      const uint64_t length = r.leb(), start = r.at;
      if (r.bad || !r.take(length)) return 0;
      if (length == 9 && r.data[start] == set_address) fields->push_back({zarn_reference_absolute64, start + 1, start + 1});
    } else if (opcode == fixed_advance_pc && opcode < opcode_base) {
      r.take(2);
    } else if (opcode < opcode_base) {
      for (uint64_t i = 0; i < r.data[lengths + opcode - 1]; ++i) r.leb();
    }
    if (r.bad) return 0;
  }
  return 1;
}

// One unit of .debug_rnglists (locations 0) or .debug_loclists (1).
int list_unit(reader r, int locations, field_list *fields) {
  if (r.fixed(2) != 5 || r.fixed(1) != 8 || r.fixed(1) != 0) return 0;
  const uint64_t offsets = r.fixed(4);
  if (r.bad || offsets > (r.end - r.at) / 4) return 0;
  r.take(4 * offsets);  // offsets within this unit: unchanged while the lists do not change
  // The entry kinds: how many addresses, then how many LEB128 numbers, and
  // whether a location expression follows (location lists only).
  struct entry { int addresses, numbers; bool expression; };
  static const entry ranges[8] = {{0, 0, false}, {0, 1, false}, {0, 2, false}, {0, 2, false},
                                  {0, 2, false}, {1, 0, false}, {2, 0, false}, {1, 1, false}};
  static const entry places[10] = {{0, 0, false}, {0, 1, false}, {0, 2, true}, {0, 2, true}, {0, 2, true},
                                   {0, 0, true},  {1, 0, false}, {2, 0, true}, {1, 1, true}, {0, 2, false}};
  while (r.at < r.end) {
    const uint64_t kind = r.fixed(1);
    if (r.bad || kind >= (locations ? 10u : 8u)) return 0;
    const entry &e = locations ? places[kind] : ranges[kind];
    for (int i = 0; i < e.addresses; ++i) {
      fields->push_back({zarn_reference_absolute64, r.at, r.at});
      r.take(8);
    }
    for (int i = 0; i < e.numbers; ++i) r.leb();
    if (e.expression) expression(&r, r.leb(), fields);
    if (r.bad) return 0;
  }
  return 1;
}

// One unit of .debug_aranges: its unit offset and the start of each range.
int aranges_unit(reader r, uint64_t unit_start, field_list *fields) {
  if (r.fixed(2) != 2) return 0;
  fields->push_back({zarn_reference_debug_offset32, r.at, zarn_dwarf_info});
  r.take(4);
  if (r.fixed(1) != 8 || r.fixed(1) != 0) return 0;
  r.take((16 - (r.at - unit_start) % 16) % 16);  // the tuples align to twice the address size
  while (r.at < r.end && !r.bad) {
    fields->push_back({zarn_reference_absolute64, r.at, r.at});
    r.take(16);
  }
  return !r.bad;
}

// One unit of .debug_addr (every entry an address) or .debug_str_offsets
// (every entry a string offset): both have a version 5 header of 4 bytes.
int table_unit(reader r, int strings, field_list *fields) {
  const uint64_t version = r.fixed(2);
  const uint64_t address_size = r.fixed(1);
  r.take(1);
  if (r.bad || version != 5 || (!strings && address_size != 8)) return 0;
  const int width = strings ? 4 : 8;
  while (r.at < r.end && !r.bad) {
    fields->push_back(strings ? found_field{zarn_reference_debug_string32, r.at, zarn_dwarf_str}
                              : found_field{zarn_reference_absolute64, r.at, r.at});
    r.take(static_cast<uint64_t>(width));
  }
  return !r.bad;
}

// Every unit of one section through parse_unit(reader over the unit, unit
// start, fields); the fields of the units that parsed whole are told.
template <typename parse>
void each_unit(const unsigned char *data, const zarn_dwarf_sections &s, int section, parse parse_unit,
               zarn_exe_reference_function found, void *context) {
  reader r = {data, s.offset[section], s.offset[section] + s.size[section]};
  field_list fields;
  while (r.at < r.end) {
    const uint64_t start = r.at;
    reader unit = r;
    if (!open_unit(&unit)) return;  // the chain of lengths is broken: the rest cannot be found
    fields.clear();
    if (parse_unit(unit, start, &fields)) tell(fields, found, context);
    r.at = unit.end;
  }
}

}  // namespace

zarn_dwarf_sections::zarn_dwarf_sections(const zarn_exe_layout &layout) {
  static const char *const names[zarn_dwarf_section_count] = {
      ".debug_info",     ".debug_abbrev",   ".debug_str", ".debug_line_str", ".debug_line",
      ".debug_loclists", ".debug_rnglists", ".debug_loc", ".debug_ranges",   ".debug_aranges",
      ".debug_addr",     ".debug_str_offsets"};
  for (const zarn_exe_file_section &section : layout.file_sections)
    for (int i = 0; i < zarn_dwarf_section_count; ++i)
      if (section.name == names[i]) {
        offset[i] = section.offset;
        size[i] = section.size;
      }
}

std::vector<uint64_t> zarn_dwarf_unit_starts(const unsigned char *data, const zarn_dwarf_sections &s) {
  std::vector<uint64_t> starts;
  reader r = {data, s.offset[zarn_dwarf_info], s.offset[zarn_dwarf_info] + s.size[zarn_dwarf_info]};
  while (r.at < r.end) {
    reader unit = r;
    if (!open_unit(&unit)) break;
    starts.push_back(r.at);
    r.at = unit.end;
  }
  return starts;
}

int zarn_dwarf_present(const unsigned char *data, size_t size) {
  zarn_exe_layout layout;
  return zarn_find_exe_references(data, size, &layout, 0, nullptr, nullptr) && zarn_dwarf_sections(layout).present();
}

void zarn_find_dwarf_references(const unsigned char *data, size_t, const zarn_dwarf_sections &s,
                                zarn_exe_reference_function found, void *context) {
  std::vector<abbreviation> table;
  const uint64_t passes = 8;
  uint64_t budget = passes * (s.size[zarn_dwarf_info] + s.size[zarn_dwarf_abbrev]) + 4096;
  each_unit(data, s, zarn_dwarf_info,
            [&](reader r, uint64_t, field_list *f) { return info_unit(r, s, &table, &budget, f); }, found, context);
  each_unit(data, s, zarn_dwarf_line, [](reader r, uint64_t, field_list *f) { return line_unit(r, f); }, found,
            context);
  each_unit(data, s, zarn_dwarf_rnglists, [](reader r, uint64_t, field_list *f) { return list_unit(r, 0, f); },
            found, context);
  each_unit(data, s, zarn_dwarf_loclists, [](reader r, uint64_t, field_list *f) { return list_unit(r, 1, f); },
            found, context);
  each_unit(data, s, zarn_dwarf_aranges,
            [](reader r, uint64_t start, field_list *f) { return aranges_unit(r, start, f); }, found, context);
  each_unit(data, s, zarn_dwarf_addr, [](reader r, uint64_t, field_list *f) { return table_unit(r, 0, f); }, found,
            context);
  each_unit(data, s, zarn_dwarf_str_offsets, [](reader r, uint64_t, field_list *f) { return table_unit(r, 1, f); },
            found, context);
}
