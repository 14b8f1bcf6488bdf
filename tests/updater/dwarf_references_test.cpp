// The finder of references inside DWARF debug sections: a small hand-made
// DWARF 5 and 4 fixture with every kind of field, the same fixture spoilt
// in the ways a hostile or damaged build could be, every truncation of it,
// and the project's own debug build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/updater/update_test_support.h"
#include "updater/dwarf_references.h"
#include "updater/exe_references.h"

namespace {

typedef std::vector<unsigned char> bytes;

void put(bytes *b, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b->push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_bytes(bytes *b, std::initializer_list<int> list) {
  for (int v : list) b->push_back(static_cast<unsigned char>(v));
}
// A unit: its 32-bit length, then the body.
bytes unit(const bytes &body) {
  bytes b;
  put(&b, body.size(), 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Abbreviations: 1 a compile unit (strp name, addr low_pc, sec_offset
// stmt_list, sec_offset ranges), 2 a variable (ref4 type, exprloc
// location, implicit_const value).
bytes abbreviations() {
  return {1, 0x11, 1, 0x03, 0x0e, 0x11, 0x01, 0x10, 0x17, 0x55, 0x17, 0, 0,
          2, 0x34, 0, 0x49, 0x13, 0x02, 0x18, 0x1c, 0x21, 5,    0,    0,    0};
}

// The DIEs of one unit: six fields (strp, addr, two sec_offsets, ref4, the
// expression's DW_OP_addr).
bytes dies() {
  bytes b = {1};
  put(&b, 7, 4);
  put(&b, 0x401000, 8);
  put(&b, 0, 4);
  put(&b, 0, 4);
  b.push_back(2);
  put(&b, 12, 4);
  put_bytes(&b, {9, 0x03});
  put(&b, 0x404020, 8);
  b.push_back(0);
  return b;
}

bytes info_unit_v5(int version = 5, int address_size = 8, uint32_t abbrev_offset = 0, int first_code = 1) {
  bytes b;
  put(&b, version, 2);
  put_bytes(&b, {1, address_size});
  put(&b, abbrev_offset, 4);
  bytes d = dies();
  d[0] = static_cast<unsigned char>(first_code);
  b.insert(b.end(), d.begin(), d.end());
  return unit(b);
}

bytes info_unit_v4() {
  bytes b;
  put(&b, 4, 2);
  put(&b, 0, 4);
  b.push_back(8);
  bytes d = dies();
  b.insert(b.end(), d.begin(), d.end());
  return unit(b);
}

// A DWARF 5 line table: a directory and a file named through
// .debug_line_str, and a program that sets one address.
bytes line_unit(int opcode_base = 13, int directory_form = 0x1f, int header_extra = 0) {
  bytes header = {1, 1, 1, static_cast<unsigned char>(-5), 14, static_cast<unsigned char>(opcode_base)};
  const unsigned char lengths[12] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  for (int i = 0; i + 1 < opcode_base && i < 12; ++i) header.push_back(lengths[i]);
  put_bytes(&header, {1, 1, directory_form, 1});
  put(&header, 0, 4);
  put_bytes(&header, {2, 1, 0x1f, 2, 0x0f, 1});
  put(&header, 5, 4);
  header.push_back(0);
  bytes b;
  put(&b, 5, 2);
  put_bytes(&b, {8, 0});
  put(&b, header.size() + header_extra, 4);
  b.insert(b.end(), header.begin(), header.end());
  put_bytes(&b, {0, 9, 2});
  put(&b, 0x401000, 8);
  put_bytes(&b, {2, 0x10, 1, 9, 4, 0, 0, 1, 1});
  return unit(b);
}

// Range lists with four addresses; location lists with two.
bytes list_unit(bool locations, int bad_kind = -1) {
  bytes b;
  put(&b, 5, 2);
  put_bytes(&b, {8, 0});
  put(&b, 0, 4);
  if (locations) {
    b.push_back(6);
    put(&b, 0x401000, 8);
    put_bytes(&b, {4, 0x10, 0x20, 9, 0x03});
    put(&b, 0x404020, 8);
    put_bytes(&b, {9, 1, 2});
  } else {
    b.push_back(5);
    put(&b, 0x401000, 8);
    put_bytes(&b, {4, 0x10, 0x20, 7});
    put(&b, 0x401100, 8);
    b.push_back(0x30);
    b.push_back(6);
    put(&b, 0x401200, 8);
    put(&b, 0x401300, 8);
  }
  if (bad_kind >= 0) b.push_back(static_cast<unsigned char>(bad_kind));
  b.push_back(0);
  return unit(b);
}

bytes aranges_unit() {
  bytes b;
  put(&b, 2, 2);
  put(&b, 0, 4);
  put_bytes(&b, {8, 0, 0, 0, 0, 0});
  put(&b, 0x401000, 8);
  put(&b, 0x200, 8);
  put(&b, 0, 8);
  put(&b, 0, 8);
  return unit(b);
}

bytes concat(const bytes &a, const bytes &b) {
  bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The sections of one fixture, laid out one after the other in a buffer.
struct fixture {
  bytes section[zarn_dwarf_section_count];
  fixture() {
    section[zarn_dwarf_abbrev] = abbreviations();
    section[zarn_dwarf_info] = concat(info_unit_v5(), info_unit_v4());
    section[zarn_dwarf_str] = bytes(64, 'a');
    section[zarn_dwarf_line_str] = bytes(64, 'b');
    section[zarn_dwarf_line] = line_unit();
    section[zarn_dwarf_rnglists] = list_unit(false);
    section[zarn_dwarf_loclists] = list_unit(true);
    section[zarn_dwarf_aranges] = aranges_unit();
  }
};

struct field {
  int kind;
  uint64_t offset, end;
};

// Lays the fixture out (16 bytes of padding first, so no section starts at
// 0) and runs the finder: the fields, each checked to lie in one section.
std::vector<field> find(const fixture &f, zarn_dwarf_sections *sections = nullptr) {
  bytes data(16, 0xee);
  zarn_dwarf_sections s;
  for (int i = 0; i < zarn_dwarf_section_count; ++i) {
    s.offset[i] = data.size();
    s.size[i] = f.section[i].size();
    data.insert(data.end(), f.section[i].begin(), f.section[i].end());
  }
  std::vector<field> found;
  zarn_find_dwarf_references(
      data.data(), data.size(), s,
      [](void *context, int kind, uint64_t offset, uint64_t end) {
        static_cast<std::vector<field> *>(context)->push_back({kind, offset, end});
      },
      &found);
  for (const field &x : found) {
    const uint64_t width = x.kind == zarn_reference_absolute64 ? 8 : 4;
    bool inside = false;
    for (int i = 0; i < zarn_dwarf_section_count; ++i)
      if (x.offset >= s.offset[i] && x.offset + width <= s.offset[i] + s.size[i]) inside = true;
    EXPECT_TRUE(inside) << "a field at " << x.offset << " outside every section";
  }
  if (sections) *sections = s;
  return found;
}

// How many fields lie in the given section.
int count_in(const std::vector<field> &found, const zarn_dwarf_sections &s, int section) {
  int n = 0;
  for (const field &x : found)
    if (x.offset >= s.offset[section] && x.offset < s.offset[section] + s.size[section]) ++n;
  return n;
}

TEST(dwarf_references, finds_every_kind_of_field_in_the_fixture) {
  zarn_dwarf_sections s;
  const std::vector<field> found = find(fixture(), &s);
  const uint64_t info = s.offset[zarn_dwarf_info];
  // The first unit's DIEs start 12 bytes in: strp, addr, stmt_list, ranges,
  // then the variable's ref4 and DW_OP_addr.
  const std::vector<field> first_unit = {{zarn_reference_debug_string32, info + 13, zarn_dwarf_str},
                                         {zarn_reference_absolute64, info + 17, info + 17},
                                         {zarn_reference_debug_offset32, info + 25, zarn_dwarf_line},
                                         {zarn_reference_debug_offset32, info + 29, zarn_dwarf_rnglists},
                                         {zarn_reference_debug_offset32, info + 34, zarn_dwarf_unit},
                                         {zarn_reference_absolute64, info + 40, info + 40}};
  ASSERT_GE(found.size(), 12u);
  for (size_t i = 0; i < first_unit.size(); ++i) {
    EXPECT_EQ(first_unit[i].kind, found[i].kind) << i;
    EXPECT_EQ(first_unit[i].offset, found[i].offset) << i;
    EXPECT_EQ(first_unit[i].end, found[i].end) << i;
  }
  // DWARF 4's ranges live in .debug_ranges.
  EXPECT_EQ(uint64_t{zarn_dwarf_ranges}, found[9].end);
  EXPECT_EQ(12, count_in(found, s, zarn_dwarf_info));
  EXPECT_EQ(3, count_in(found, s, zarn_dwarf_line));
  EXPECT_EQ(4, count_in(found, s, zarn_dwarf_rnglists));
  EXPECT_EQ(2, count_in(found, s, zarn_dwarf_loclists));
  EXPECT_EQ(3, count_in(found, s, zarn_dwarf_aranges));
  EXPECT_EQ(24u, found.size());
}

// Each spoilt unit is skipped whole; the units around it are still found
// when the chain of unit lengths holds.
TEST(dwarf_references, skips_what_it_cannot_parse_unit_by_unit) {
  struct {
    const char *what;
    std::function<void(fixture *)> spoil;
    int section, expected;
  } cases[] = {
      {"unknown version", [](fixture *f) { f->section[zarn_dwarf_info] = concat(info_unit_v5(7), info_unit_v4()); },
       zarn_dwarf_info, 6},
      {"4-byte addresses", [](fixture *f) { f->section[zarn_dwarf_info] = concat(info_unit_v5(5, 4), info_unit_v4()); },
       zarn_dwarf_info, 6},
      {"abbreviations past their section",
       [](fixture *f) { f->section[zarn_dwarf_info] = concat(info_unit_v5(5, 8, 1000), info_unit_v4()); },
       zarn_dwarf_info, 6},
      {"an abbreviation code not defined",
       [](fixture *f) { f->section[zarn_dwarf_info] = concat(info_unit_v5(5, 8, 0, 9), info_unit_v4()); },
       zarn_dwarf_info, 6},
      {"an unknown form",
       [](fixture *f) { f->section[zarn_dwarf_abbrev][4] = 0x7f; },
       zarn_dwarf_info, 0},
      {"an abbreviation table without its end",
       [](fixture *f) { f->section[zarn_dwarf_abbrev].resize(20); },
       zarn_dwarf_info, 0},
      {"an endless LEB128 abbreviation code",
       [](fixture *f) { f->section[zarn_dwarf_abbrev] = bytes(40, 0x80); },
       zarn_dwarf_info, 0},
      {"an expression past its unit",
       [](fixture *f) {
         bytes u = info_unit_v5();
         u[38] = 0x7f;
         f->section[zarn_dwarf_info] = concat(u, info_unit_v4());
       },
       zarn_dwarf_info, 6},
      {"a unit length past the section",
       [](fixture *f) { f->section[zarn_dwarf_info][0] = 0xf0; },
       zarn_dwarf_info, 0},
      {"the 64-bit format",
       [](fixture *f) { memset(f->section[zarn_dwarf_info].data(), 0xff, 4); },
       zarn_dwarf_info, 0},
      {"a zero unit length", [](fixture *f) { memset(f->section[zarn_dwarf_info].data(), 0, 4); }, zarn_dwarf_info, 0},
      {"a line table with opcode base 0",
       [](fixture *f) { f->section[zarn_dwarf_line] = concat(line_unit(0), line_unit()); }, zarn_dwarf_line, 3},
      {"a line header longer than its unit",
       [](fixture *f) { f->section[zarn_dwarf_line] = concat(line_unit(13, 0x1f, 200), line_unit()); },
       zarn_dwarf_line, 3},
      {"a directory entry of an unknown form",
       [](fixture *f) { f->section[zarn_dwarf_line] = concat(line_unit(13, 0x7f), line_unit()); }, zarn_dwarf_line, 3},
      {"opcode 9 as a special opcode when the base is lower",
       [](fixture *f) { f->section[zarn_dwarf_line] = line_unit(9); }, zarn_dwarf_line, 3},
      {"an unknown range list entry",
       [](fixture *f) { f->section[zarn_dwarf_rnglists] = concat(list_unit(false, 8), list_unit(false)); },
       zarn_dwarf_rnglists, 4},
      {"an unknown location list entry",
       [](fixture *f) { f->section[zarn_dwarf_loclists] = concat(list_unit(true, 10), list_unit(true)); },
       zarn_dwarf_loclists, 2},
      {"address ranges with a cut tuple",
       [](fixture *f) {
         bytes u = aranges_unit();
         u[0] = static_cast<unsigned char>(u[0] - 3);
         u.resize(u.size() - 3);
         f->section[zarn_dwarf_aranges] = concat(u, aranges_unit());
       },
       zarn_dwarf_aranges, 3},
  };
  for (const auto &c : cases) {
    fixture f;
    c.spoil(&f);
    zarn_dwarf_sections s;
    const std::vector<field> found = find(f, &s);
    EXPECT_EQ(c.expected, count_in(found, s, c.section)) << c.what;
  }
}

// Many units over one long abbreviation table (each unit parses it anew):
// the finder stops once it has read a few passes' worth of the sections,
// instead of reading the table once per unit.
TEST(dwarf_references, many_units_over_one_long_table_stop_at_the_work_bound) {
  fixture f;
  bytes &abbrev = f.section[zarn_dwarf_abbrev];
  abbrev = {1, 0x11, 0, 0x03, 0x0e, 0, 0};
  for (uint64_t code = 2; code < 60000; ++code) {
    put_bytes(&abbrev, {static_cast<int>(code & 0x7f) | 0x80, static_cast<int>(code >> 7 & 0x7f) | 0x80,
                        static_cast<int>(code >> 14), 0x34, 0, 0, 0});
  }
  abbrev.push_back(0);
  const int units = 20000;
  bytes &info = f.section[zarn_dwarf_info];
  info.clear();
  for (int i = 0; i < units; ++i) {
    bytes body;
    put(&body, 5, 2);
    put_bytes(&body, {1, 8});
    put(&body, 0, 4);
    body.push_back(1);
    put(&body, 0, 4);
    const bytes u = unit(body);
    info.insert(info.end(), u.begin(), u.end());
  }
  zarn_dwarf_sections s;
  const int told = count_in(find(f, &s), s, zarn_dwarf_info);
  EXPECT_GT(told, 0);
  EXPECT_LT(told, units);
}

// Every cut of each section: a unit's fields are told only when the whole
// unit is there, and nothing is read or told past the cut (ASan runs this).
TEST(dwarf_references, every_truncation_tells_only_whole_units) {
  const fixture whole;
  for (int section : {zarn_dwarf_info, zarn_dwarf_line, zarn_dwarf_rnglists, zarn_dwarf_loclists, zarn_dwarf_aranges,
                      zarn_dwarf_abbrev}) {
    for (size_t cut = 0; cut < whole.section[section].size(); ++cut) {
      fixture f;
      f.section[section].resize(cut);
      zarn_dwarf_sections s;
      const std::vector<field> found = find(f, &s);
      const int counted = section == zarn_dwarf_abbrev ? zarn_dwarf_info : section;
      const int told = count_in(found, s, counted);
      if (section == zarn_dwarf_info) {
        const size_t first = info_unit_v5().size();
        EXPECT_EQ(cut < first ? 0 : 6, told) << "info cut at " << cut;
      } else if (section == zarn_dwarf_abbrev) {
        EXPECT_EQ(0, told) << "abbreviations cut at " << cut;
      } else {
        EXPECT_EQ(0, told) << "section " << section << " cut at " << cut;
      }
    }
  }
}

// The project's own build (RelWithDebInfo, DWARF 5 from GCC): every kind
// the compiler writes is found, and no two fields overlap.
TEST(dwarf_references, finds_the_fields_of_the_projects_debug_build) {
  const std::string build = read_file(std::string(OSTRAND_BINARY_DIR) + "/launcher/ostrand-launcher");
  ASSERT_GT(build.size(), 100000u) << "the launcher is built before the tests";
  const unsigned char *data = reinterpret_cast<const unsigned char *>(build.data());
  zarn_exe_layout layout;
  ASSERT_EQ(1, zarn_find_exe_references(data, build.size(), &layout, 0, nullptr, nullptr));
  const zarn_dwarf_sections s(layout);
  if (!s.present()) GTEST_SKIP() << "this build has no debug info (configure with RelWithDebInfo)";
  std::vector<field> found;
  ASSERT_EQ(1, zarn_find_exe_references(
                   data, build.size(), &layout, 2,
                   [](void *context, int kind, uint64_t offset, uint64_t end) {
                     static_cast<std::vector<field> *>(context)->push_back({kind, offset, end});
                   },
                   &found));
  int by_target[zarn_dwarf_section_count + 1] = {}, addresses = 0;
  for (const field &x : found) {
    if (x.kind == zarn_reference_absolute64) ++addresses;
    else if (x.end <= zarn_dwarf_unit) ++by_target[x.end];
  }
  EXPECT_GT(addresses, 1000);
  EXPECT_GT(by_target[zarn_dwarf_unit], 10000);
  EXPECT_GT(by_target[zarn_dwarf_str], 10000);
  EXPECT_GT(by_target[zarn_dwarf_line_str], 10);
  EXPECT_GT(by_target[zarn_dwarf_line], 10);
  if (s.size[zarn_dwarf_loclists]) {  // optimised builds only
    EXPECT_GT(by_target[zarn_dwarf_loclists], 100);
  }
  EXPECT_GT(by_target[zarn_dwarf_rnglists], 10);
  EXPECT_GT(count_in(found, s, zarn_dwarf_aranges), 10);
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const field &x : found) spans.push_back({x.offset, x.offset + (x.kind == zarn_reference_absolute64 ? 8 : 4)});
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) ASSERT_LE(spans[i - 1].second, spans[i].first) << "overlapping fields";
}

}  // namespace
