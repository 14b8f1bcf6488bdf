// The x86-64 ELF reference finder on hostile headers: the launcher runs it
// on a decoded new build before any digest is checked, so whatever the
// headers say, every field it tells of lies within the file, the walk stays
// linear in the file's size, and what it keeps per section stays small.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"
#include "updater/exe_references.h"

namespace {

uint64_t get(const std::string &s, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

void put(std::string *s, size_t at, int width, uint64_t v) {
  for (int i = 0; i < width; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// The file offset of the section header entry of the section named name.
size_t section_entry(const std::string &elf, const std::string &name) {
  const size_t table = get(elf, 40, 8), count = get(elf, 60, 2);
  const size_t names = get(elf, table + 64 * get(elf, 62, 2) + 24, 8);
  for (size_t i = 0; i < count; ++i)
    if (name == elf.c_str() + names + get(elf, table + 64 * i, 4)) return table + 64 * i;
  ADD_FAILURE() << "no section " << name;
  return 0;
}

struct tally {
  size_t size, told = 0, outside = 0;
};

void count_field(void *context, int kind, uint64_t offset, uint64_t) {
  tally &t = *static_cast<tally *>(context);
  ++t.told;
  const uint64_t width = kind == zarn_reference_absolute64 ? 8 : 4;
  if (offset > t.size || width > t.size - offset) ++t.outside;
}

TEST(exe_references, hostile_headers_are_refused_or_walked_within_bounds) {
  const std::string client = read_file(std::string(OSTRAND_BINARY_DIR) + "/tools/ostrand-sample-client");
  ASSERT_GT(client.size(), 4096u);
  const size_t text = section_entry(client, ".text"), rela = section_entry(client, ".rela.dyn"),
               frame_index = section_entry(client, ".eh_frame_hdr");
  const size_t section_table = get(client, 40, 8), section_count = get(client, 60, 2);
  struct {
    const char *what;
    int result;
    std::function<void(std::string *)> spoil;
  } cases[] = {
      {"as built", 1, [](std::string *) {}},
      {"section count huge", 0, [](std::string *e) { put(e, 60, 2, 0xffff); }},
      {"section table past the end", 0, [](std::string *e) { put(e, 40, 8, e->size() - 32); }},
      {"section table offset wraps", 0, [](std::string *e) { put(e, 40, 8, ~uint64_t{0} - 8); }},
      {"segment table past the end", 0, [](std::string *e) { put(e, 32, 8, e->size()); }},
      {"code section size overflows", 1, [=](std::string *e) { put(e, text + 32, 8, ~uint64_t{0} - 4); }},
      {"code section offset past the end", 1, [=](std::string *e) { put(e, text + 24, 8, e->size() + 1); }},
      {"RELA table past the end", 1, [=](std::string *e) { put(e, rela + 32, 8, e->size() - get(*e, rela + 24, 8) + 24); }},
      {"RELA entsize 0", 1, [=](std::string *e) { put(e, rela + 56, 8, 0); }},
      {".eh_frame_hdr with a bogus count", 1,
       [=](std::string *e) { put(e, get(*e, frame_index + 24, 8) + 8, 4, 0xffffffffu); }},
      // Every section made a copy of .text: each is in bounds, but walking
      // them all would decode the code once per section.
      {"all sections cover the code", 0,
       [=](std::string *e) {
         for (size_t i = 0; i < section_count; ++i)
           if (section_table + 64 * i != text) e->replace(section_table + 64 * i, 64, e->substr(text, 64));
       }},
      // A segment table of thousands of loaded pieces: each address lookup
      // would walk them all.
      {"thousands of loaded pieces", 0,
       [](std::string *e) {
         size_t first = get(*e, 32, 8);
         while (get(*e, first, 4) != 1) first += 56;
         const std::string load = e->substr(first, 56);
         put(e, 32, 8, e->size());
         put(e, 56, 2, 4000);
         for (int i = 0; i < 4000; ++i) e->append(load);
       }},
  };
  for (const auto &c : cases) {
    std::string elf = client;
    c.spoil(&elf);
    const unsigned char *data = reinterpret_cast<const unsigned char *>(elf.data());
    for (int phase = 0; phase < 2; ++phase) {
      zarn_exe_layout layout;
      tally t;
      t.size = elf.size();
      EXPECT_EQ(c.result, zarn_find_exe_references(data, elf.size(), &layout, phase, count_field, &t))
          << c.what << ", phase " << phase;
      EXPECT_EQ(0u, t.outside) << c.what;
      // Fields of one phase do not overlap, so a linear walk tells at most
      // one per four bytes.
      EXPECT_LE(t.told, elf.size() / 4) << c.what;
      if (c.result == 1 && phase == 0) {
        EXPECT_GT(t.told, 0u) << c.what;
      }
    }
  }
}

// A section-name table without terminators, as long as the file: the
// names kept stay short however far the bytes run.
TEST(exe_references, unterminated_section_names_are_kept_short) {
  std::string elf = read_file(std::string(OSTRAND_BINARY_DIR) + "/tools/ostrand-sample-client");
  ASSERT_GT(elf.size(), 4096u);
  const size_t names = get(elf, 40, 8) + 64 * get(elf, 62, 2);
  put(&elf, names + 24, 8, elf.size());
  put(&elf, names + 32, 8, 1 << 20);
  elf.append(1 << 20, 'n');
  zarn_exe_layout layout;
  ASSERT_EQ(1, zarn_find_exe_references(reinterpret_cast<const unsigned char *>(elf.data()), elf.size(), &layout, 0,
                                        nullptr, nullptr));
  ASSERT_FALSE(layout.sections.empty());
  for (const zarn_exe_section &section : layout.sections) EXPECT_LE(section.name.size(), 64u);
}


// The transform rewrites each field as it is told, in the same bytes the
// finder walks. A build whose rewrites land in its own section table (here
// the first rewrite turns every other entry into a copy of .text's) walks
// the sections its headers named before: the same fields, once each.
struct rewriting_tally {
  std::string *elf;
  size_t text, told = 0;
};

void rewrite_section_table(void *context, int, uint64_t, uint64_t) {
  rewriting_tally &t = *static_cast<rewriting_tally *>(context);
  if (t.told++ != 0) return;
  const size_t table = get(*t.elf, 40, 8), count = get(*t.elf, 60, 2);
  for (size_t i = 0; i < count; ++i)
    if (table + 64 * i != t.text) t.elf->replace(table + 64 * i, 64, t.elf->substr(t.text, 64));
}

TEST(exe_references, rewrites_landing_in_the_headers_do_not_change_the_walk) {
  const std::string client = read_file(std::string(OSTRAND_BINARY_DIR) + "/tools/ostrand-sample-client");
  ASSERT_GT(client.size(), 4096u);
  for (int phase = 0; phase < 2; ++phase) {
    zarn_exe_layout layout;
    tally as_built;
    as_built.size = client.size();
    ASSERT_EQ(1, zarn_find_exe_references(reinterpret_cast<const unsigned char *>(client.data()), client.size(), &layout,
                                          phase, count_field, &as_built));
    std::string elf = client;
    rewriting_tally t = {&elf, section_entry(client, ".text")};
    ASSERT_EQ(1, zarn_find_exe_references(reinterpret_cast<const unsigned char *>(elf.data()), elf.size(), &layout, phase,
                                          rewrite_section_table, &t));
    EXPECT_EQ(as_built.told, t.told) << "phase " << phase;
  }
}

// An .eh_frame of FDEs a record apart: the table holds each FDE's two
// addresses while the records are as long as real ones, and nothing once
// they are tinier than real ones (one per 64 bytes of the file at most), so
// a hostile build cannot hold the decoder to a multiple of its size.
TEST(exe_references, the_frame_table_stays_a_small_part_of_the_file) {
  struct {
    size_t record, table;
  } cases[] = {{64, 2 * (1 << 20) / 64}, {12, 0}};
  for (const auto &c : cases) {
    std::string frames;
    while (frames.size() + c.record <= 1 << 20) {
      std::string record(c.record, '\0');
      put(&record, 0, 4, c.record - 4);  // length
      put(&record, 4, 4, 1);              // not a CIE
      frames += record;
    }
    frames.resize(1 << 20, '\0');
    zarn_exe_layout layout;
    layout.loads = {{0, frames.size(), 0x400000, frames.size()}};
    layout.sections = {{".eh_frame", 0x400000, frames.size()}};
    std::vector<uint64_t> table;
    zarn_exe_frame_table(reinterpret_cast<const unsigned char *>(frames.data()), frames.size(), layout, &table);
    EXPECT_EQ(c.table, table.size()) << "records of " << c.record << " bytes";
  }
}

}  // namespace
