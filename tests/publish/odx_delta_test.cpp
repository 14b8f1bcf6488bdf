// The approximate-match delta: the publisher's encoder against the
// launcher's decoder, and the decoder against hostile deltas.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "publish/delta_builder.h"
#include "publish/odx_builder.h"
#include "tests/support/report_capture.h"
#include "tests/publish/publish_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/delta_patch.h"
#include "updater/odx_format.h"
#include "updater/reference_transform.h"

namespace {

namespace of = odx_format;

const unsigned char *bytes_of(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// Encodes, then decodes through the launcher's entry; the decoded bytes.
std::string round_trip(const temp_dir &dir, const std::string &old_content, const std::string &new_content,
                       std::string *delta) {
  EXPECT_EQ(1, publish_odx_encode(bytes_of(old_content), old_content.size(), bytes_of(new_content), new_content.size(),
                                  delta));
  write_file(dir / "old", old_content);
  write_file(dir / "d.odx", *delta);
  EXPECT_EQ(zarn_delta_ok, zarn_apply_delta((dir / "old").c_str(), (dir / "d.odx").c_str(), (dir / "out").c_str(),
                                            new_content.size(), zarn_delta_kind_odx));
  return read_file(dir / "out");
}

// A build with code-like changes: every 4-byte field at a stride moves by
// the same amount (as rel32 fields do when code before their target grows),
// plus an insertion and a removal.
std::string shifted_build(const std::string &old_content) {
  std::string out = old_content;
  for (size_t i = 100; i + 4 < out.size(); i += 37) out[i] = static_cast<char>(out[i] + 16);
  out.insert(out.size() / 3, noise(2000, 42));
  out.erase(out.size() / 2, 1500);
  return out;
}

TEST(odx_delta, round_trip_table) {
  temp_dir dir;
  const std::string base = noise(200000, 1);
  struct {
    const char *what;
    std::string old_content, new_content;
  } cases[] = {
      {"both empty", "", ""},
      {"from empty", "", noise(5000, 2)},
      {"to empty", base, ""},
      {"identical", base, base},
      {"unrelated", noise(30000, 3), noise(40000, 4)},
      {"one byte old", "x", base.substr(0, 1000)},
      {"shifted fields", base, shifted_build(base)},
      {"runs of zeros", std::string(100000, '\0'), std::string(50000, '\0') + "x" + std::string(60000, '\0')},
  };
  for (const auto &c : cases) {
    std::string delta;
    EXPECT_EQ(c.new_content, round_trip(dir, c.old_content, c.new_content, &delta)) << c.what;
  }
}

// The start of the project's own launcher against itself with its fields
// shifted and its code moved by an insertion (a cut executable: the plain
// matching).
TEST(odx_delta, round_trip_on_a_real_executable_beats_patch_from) {
  temp_dir dir;
  const std::string launcher =
      read_file(std::string(OSTRAND_BINARY_DIR) + "/launcher/ostrand-launcher").substr(0, 256 * 1024);
  ASSERT_EQ(256 * 1024u, launcher.size());
  std::string delta;
  std::string moved = shifted_build(launcher);
  EXPECT_EQ(moved, round_trip(dir, launcher, moved, &delta));
  EXPECT_EQ(of::transform_none, static_cast<unsigned char>(delta[of::transform_offset]));
  // Shifted fields defeat exact matching: patch-from needs far more.
  write_file(dir / "new", moved);
  ASSERT_EQ(1, publish_build_delta((dir / "old").c_str(), (dir / "new").c_str(), (dir / "d.zst").c_str()));
  EXPECT_LT(delta.size() * 2, read_file(dir / "d.zst").size());
}

// The project's sample client built from two versions of its source, the
// newer with a call added (code and strings after it move): the delta takes
// the transform and decodes to the new build; the same builds with their
// ELF magic spoilt get the plain matching. (Sizes are measured by
// scripts/bench-delta.sh.)
TEST(odx_delta, executable_transform_round_trips_on_two_builds_of_the_sample_client) {
  temp_dir dir;
  const std::string source = std::string(OSTRAND_SOURCE_DIR) + "/tools/sample_client.c";
  ASSERT_TRUE(write_sample_client_with_a_call_added(dir / "new.c"));
  ASSERT_EQ(0, system(("cc -O2 -o '" + dir / "a" + "' '" + source + "' && cc -O2 -o '" + dir / "b" + "' '" + dir / "new.c" + "'")
                          .c_str()));
  const std::string old_build = read_file(dir / "a"), new_build = read_file(dir / "b");
  std::string delta, plain;
  ASSERT_EQ(new_build, round_trip(dir, old_build, new_build, &delta));
  EXPECT_EQ(of::transform_references, static_cast<unsigned char>(delta[of::transform_offset]));
  std::string old_spoilt = old_build, new_spoilt = new_build;
  old_spoilt[1] = new_spoilt[1] = 'X';
  ASSERT_EQ(new_spoilt, round_trip(dir, old_spoilt, new_spoilt, &plain));
  EXPECT_EQ(of::transform_none, static_cast<unsigned char>(plain[of::transform_offset]));
}

// The transform alone on the launcher and the admin tool (real builds that
// hold the same lower layers at other places), with a piece that says the
// admin tool's start matches the launcher 4 KiB further on: the references
// are rewritten against that move, and back to the same bytes. A file no
// finder knows is left alone.
TEST(odx_delta, executable_transform_alone_undoes_exactly_on_real_builds) {
  const std::string bin = OSTRAND_BINARY_DIR;
  const std::string launcher = read_file(bin + "/launcher/ostrand-launcher"),
                    publisher = read_file(bin + "/publish/ostrand-publish");
  ASSERT_GT(launcher.size(), 100000u);
  ASSERT_GT(publisher.size(), 100000u);
  const uint64_t common = std::min(launcher.size(), publisher.size());
  std::vector<zarn_matched_piece> pieces = {{0, 4096, common - 4096}};
  std::string rewritten = publisher;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(&rewritten[0]);
  ASSERT_EQ(1, zarn_transform_references(bytes_of(launcher), launcher.size(), bytes, rewritten.size(), pieces, 1));
  EXPECT_FALSE(publisher == rewritten);
  ASSERT_EQ(1, zarn_transform_references(bytes_of(launcher), launcher.size(), bytes, rewritten.size(), pieces, 0));
  EXPECT_TRUE(publisher == rewritten);
  std::string text = noise(5000, 9);
  EXPECT_EQ(0, zarn_transform_references(bytes_of(launcher), launcher.size(), reinterpret_cast<unsigned char *>(&text[0]),
                                         text.size(), pieces, 1));
  EXPECT_EQ(noise(5000, 9), text);
}

// A C program of many small functions, each touching its own .bss and
// .data objects and calling the one before; extra goes before them all.
std::string generated_program(const std::string &extra) {
  std::string c = "#include <stdio.h>\n" + extra;
  const int count = 40;
  for (int i = 0; i < count; ++i)
    c += "static int counter_" + std::to_string(i) + "; int data_" + std::to_string(i) + " = " + std::to_string(i + 1) +
         ";\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i), next = std::to_string((i + 1) % count);
    c += "__attribute__((noinline)) int f_" + n + "(int x) { counter_" + n + " += x; data_" + n + " ^= counter_" + next +
         "; return counter_" + n + " + data_" + n + (i ? " + (x > 0 ? f_" + std::to_string(i - 1) + "(x - 1) : 0)" : "") +
         "; }\n";
  }
  return c + "int main(int argc, char **argv) { (void)argv; printf(\"%d\\n\", f_" + std::to_string(count - 1) +
         "(argc)); return 0; }\n";
}

// Two builds of the generated program, the newer with code, .data or .bss
// grown ahead of everything: the references are predicted but for about
// one per object that moved within its section (without the targets taught
// by earlier references, over twice as many miss), the delta is no larger
// than the plain shape, takes the transform where code moved, and decodes
// to the new build.
TEST(odx_delta, references_into_moved_code_data_and_bss_are_predicted) {
  temp_dir dir;
  struct {
    const char *what;
    std::string extra;
    bool code_moved;
  } cases[] = {
      {"a function added first", "__attribute__((noinline)) int added(int x) { return x * 3 + 1; }\n", true},
      {".data grown first", "int grown_data[300] = {1};\n", false},
      {".bss grown first", "int grown_bss[3000];\n", false},
      {"all three",
       "int grown_data[300] = {1}; int grown_bss[3000];\n"
       "__attribute__((noinline)) int added(int x) { return x * 3 + 1; }\n",
       true},
  };
  ASSERT_TRUE(write_file(dir / "old.c", generated_program("")));
  ASSERT_EQ(0, system(("cc -O2 -o '" + dir / "old" + "' '" + dir / "old.c" + "'").c_str()));
  const std::string old_build = read_file(dir / "old");
  for (const auto &c : cases) {
    ASSERT_TRUE(write_file(dir / "new.c", generated_program(c.extra)));
    ASSERT_EQ(0, system(("cc -O2 -o '" + dir / "new" + "' '" + dir / "new.c" + "'").c_str())) << c.what;
    const std::string new_build = read_file(dir / "new");
    std::string delta;
    publish_odx_figures figures;
    ASSERT_EQ(1, publish_odx_encode(bytes_of(old_build), old_build.size(), bytes_of(new_build), new_build.size(), &delta,
                                    nullptr, &figures))
        << c.what;
    if (c.code_moved) {
      EXPECT_EQ(of::transform_references, static_cast<unsigned char>(delta[of::transform_offset])) << c.what;
    }
    // The plain shape of the same pair: the builds with their ELF magic
    // spoilt, which no finder knows.
    std::string old_spoilt = old_build, new_spoilt = new_build, plain;
    old_spoilt[1] = new_spoilt[1] = 'X';
    ASSERT_EQ(1, publish_odx_encode(bytes_of(old_spoilt), old_spoilt.size(), bytes_of(new_spoilt), new_spoilt.size(),
                                    &plain));
    EXPECT_LE(delta.size(), plain.size()) << c.what;
    const zarn_reference_counts &r = figures.references;
    EXPECT_GT(r.found[0], 300u) << c.what;
    EXPECT_LE(r.found[0] - r.predicted[0], r.found[0] / 6) << c.what << ": " << r.predicted[0] << " of " << r.found[0];
    EXPECT_EQ(new_build, round_trip(dir, old_build, new_build, &delta)) << c.what;
  }
}

// An unchanged executable: every reference is predicted, so the piece
// stream would be pure cost and the plain shape ships.
TEST(odx_delta, the_plain_shape_ships_where_the_transform_does_not_pay) {
  temp_dir dir;
  const std::string launcher = read_file(std::string(OSTRAND_BINARY_DIR) + "/launcher/ostrand-launcher");
  std::string delta;
  publish_odx_figures figures;
  ASSERT_EQ(1, publish_odx_encode(bytes_of(launcher), launcher.size(), bytes_of(launcher), launcher.size(), &delta,
                                  nullptr, &figures));
  EXPECT_EQ(of::transform_none, static_cast<unsigned char>(delta[of::transform_offset]));
  EXPECT_EQ(delta.size(), figures.plain_size);
  EXPECT_EQ(figures.references.found[0], figures.references.predicted[0]);
  EXPECT_GT(figures.references.found[0], 1000u);
}

TEST(odx_delta, publisher_writes_it_only_when_smaller) {
  temp_dir dir;
  const std::string old_content = noise(100000, 5);
  write_file(dir / "old", old_content);
  write_file(dir / "new", shifted_build(old_content));
  write_file(dir / "deltas/d.odx", "stale");
  EXPECT_EQ(2, publish_build_odx_delta((dir / "old").c_str(), (dir / "new").c_str(), (dir / "deltas/d.odx").c_str(), 10));
  EXPECT_FALSE(file_exists(dir / "deltas/d.odx"));
  EXPECT_EQ(1, publish_build_odx_delta((dir / "old").c_str(), (dir / "new").c_str(), (dir / "deltas/d.odx").c_str(),
                                       1000000));
  const std::string hash = hex_digest("SHA256", read_file(dir / "new"));
  const long long size = static_cast<long long>(read_file(dir / "new").size());
  EXPECT_EQ(1, publish_delta_decodes_to((dir / "old").c_str(), (dir / "deltas/d.odx").c_str(), size, hash.c_str(),
                                        zarn_delta_kind_odx));
  report_capture reports(1);
  EXPECT_EQ(0, publish_delta_decodes_to((dir / "new").c_str(), (dir / "deltas/d.odx").c_str(), size, hash.c_str(),
                                        zarn_delta_kind_odx));
}

// Builders of hand-made deltas for the hostile table.
std::string frame(const std::string &raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  ZSTD_CCtx *context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  size_t size = ZSTD_compress2(context, &out[0], out.size(), raw.data(), raw.size());
  ZSTD_freeCCtx(context);
  out.resize(size);
  return out;
}

std::string number(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

std::string step(uint64_t add, uint64_t copy, int64_t seek) { return number(add) + number(copy) + number(of::zigzag(seek)); }

// A delta of the streams; pieces (a piece stream) makes it one with the
// executable transform.
std::string delta_of(uint64_t old_size, uint64_t new_size, const std::string &control, const std::string &difference,
                     const std::string &extra, const std::string *pieces = nullptr) {
  std::string frames[4] = {frame(control), frame(difference), frame(extra), pieces ? frame(*pieces) : ""};
  unsigned char header[of::header_size] = {'O', 'D', 'X', of::version};
  header[of::transform_offset] = pieces ? of::transform_references : of::transform_none;
  of::write_u64(header + of::old_size_offset, old_size);
  of::write_u64(header + of::new_size_offset, new_size);
  for (int i = 0; i < 4; ++i) of::write_u64(header + of::frame_sizes_offset + 8 * i, frames[i].size());
  return std::string(reinterpret_cast<char *>(header), sizeof header) + frames[0] + frames[1] + frames[2] + frames[3];
}

// Every hostile delta is refused with its code and its report, and leaves
// no output; the well-formed one beside them decodes.
TEST(odx_delta, hostile_deltas_are_refused_and_leave_no_output) {
  temp_dir dir;
  const std::string old_content = "0123456789";  // 10 bytes
  write_file(dir / "old", old_content);
  // "0123456789" -> "0123" with +1 on each byte, then "xy": "1234xy".
  const std::string good = delta_of(10, 6, step(4, 2, 0), std::string(4, '\1'), "xy");
  std::string flipped = good;
  flipped[flipped.size() - 3] ^= 0x55;
  std::string version = good, transform = good, magic = good, retired = good;
  retired[of::transform_offset] = of::transform_first_references;
  version[of::version_offset] = 2;
  transform[of::transform_offset] = 7;
  magic[0] = 'P';
  std::string oversized_frame = good;
  of::write_u64(reinterpret_cast<unsigned char *>(&oversized_frame[of::frame_sizes_offset]), 1ULL << 62);
  std::string endless_steps;
  for (int i = 0; i < 100000; ++i) endless_steps += step(0, 0, 0);
  std::string with_piece_frame = good + frame("");
  of::write_u64(reinterpret_cast<unsigned char *>(&with_piece_frame[of::frame_sizes_offset + 24]), frame("").size());
  // Piece streams: none (sound, but the builds are no executables the
  // transform knows), one outside the old build, more than the result holds.
  const std::string no_pieces = number(0), one_piece = number(1) + number(0) + number(0) + number(64),
                    too_many = number(1000);

  struct {
    const char *what;
    std::string delta;
    long long limit;
    int result;
    const char *report;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 5), 100, zarn_delta_corrupt, "a frame runs past the end"},
      {"header only", good.substr(0, of::header_size - 1), 100, zarn_delta_corrupt, "not an odx delta"},
      {"empty", "", 100, zarn_delta_corrupt, "not an odx delta"},
      {"trailing bytes", good + "x", 100, zarn_delta_corrupt, "data after the last frame"},
      {"bad magic", magic, 100, zarn_delta_corrupt, "not an odx delta"},
      {"newer version", version, 100, zarn_delta_corrupt, "unknown odx version"},
      {"unknown transform", transform, 100, zarn_delta_corrupt, "unknown odx transform"},
      {"the first release's transform", retired, 100, zarn_delta_corrupt, "an odx transform of an older publisher"},
      {"oversized frame length", oversized_frame, 100, zarn_delta_corrupt, "a frame runs past the end"},
      {"flipped frame bytes", flipped, 100, zarn_delta_corrupt, "undecodable stream"},
      {"for another base", delta_of(11, 6, step(4, 2, 0), std::string(4, '\1'), "xy"), 100, zarn_delta_corrupt,
       "the delta is for another old build"},
      {"result over the listed size", good, 5, zarn_delta_too_large, "result larger than allowed"},
      {"step past the result", delta_of(10, 6, step(7, 0, 0), std::string(7, '\0'), ""), 100, zarn_delta_corrupt,
       "a step writes past the result's size"},
      {"huge copy length", delta_of(10, 6, step(0, 1ULL << 61, 0), "", "xy"), 100, zarn_delta_corrupt,
       "a step writes past the result's size"},
      {"add past the old build", delta_of(10, 20, step(20, 0, 0), std::string(20, '\0'), ""), 100,
       zarn_delta_corrupt, "a step reads past the old build"},
      {"seek before the start", delta_of(10, 6, step(2, 0, -3) + step(4, 0, 0), std::string(6, '\0'), ""), 100,
       zarn_delta_corrupt, "a step moves outside the old build"},
      {"seek past the end", delta_of(10, 6, step(2, 0, 9) + step(4, 0, 0), std::string(6, '\0'), ""), 100,
       zarn_delta_corrupt, "a step moves outside the old build"},
      {"number too long", delta_of(10, 6, std::string(10, '\xff'), "", ""), 100, zarn_delta_corrupt,
       "a step number out of range"},
      {"steps end early", delta_of(10, 6, step(4, 0, 0), std::string(4, '\0'), ""), 100, zarn_delta_corrupt,
       "a stream ends before the steps do"},
      {"difference stream short", delta_of(10, 6, step(4, 2, 0), std::string(3, '\0'), "xy"), 100,
       zarn_delta_corrupt, "a stream ends before the steps do"},
      {"extra stream long", delta_of(10, 6, step(4, 2, 0), std::string(4, '\0'), "xyz"), 100, zarn_delta_corrupt,
       "a stream holds more than the steps use"},
      // Decoded whole into the result's end, these differences are partly
      // overwritten by the copy before they are read.
      {"difference stream long", delta_of(10, 6, step(0, 2, 0) + step(4, 0, 0), std::string(6, '\1'), "xy"), 100,
       zarn_delta_corrupt, "a stream holds more than the steps use"},
      {"steps after the end", delta_of(10, 6, step(4, 2, 0) + step(1, 0, 0), std::string(5, '\0'), "xy"), 100,
       zarn_delta_corrupt, "a stream holds more than the steps use"},
      // A few hundred bytes that inflate to 64 MiB of differences.
      {"bomb", delta_of(10, 6, step(4, 2, 0), std::string(64 << 20, '\0'), "xy"), 100, zarn_delta_corrupt,
       "a stream holds more than the steps use"},
      {"endless empty steps", delta_of(10, 6, endless_steps, "", ""), 100, zarn_delta_corrupt, "a step writes nothing"},
      {"piece frame without the transform", with_piece_frame, 100, zarn_delta_corrupt,
       "a piece frame that does not go with the transform"},
      {"transform of builds it does not know", delta_of(10, 6, step(4, 2, 0), std::string(4, '\1'), "xy", &no_pieces),
       100, zarn_delta_corrupt, "the transform does not apply to these builds"},
      {"piece outside the old build",
       delta_of(10, 70, step(10, 60, 0), std::string(10, '\0'), std::string(60, 'e'), &one_piece), 100,
       zarn_delta_corrupt, "a piece outside the old build"},
      {"more pieces than the result holds", delta_of(10, 6, step(4, 2, 0), std::string(4, '\1'), "xy", &too_many), 100,
       zarn_delta_corrupt, "more pieces than the result holds"},
  };
  for (const auto &c : cases) {
    write_file(dir / "d.odx", c.delta);
    report_capture reports(1);
    EXPECT_EQ(c.result, zarn_apply_delta((dir / "old").c_str(), (dir / "d.odx").c_str(), (dir / "out").c_str(), c.limit,
                                         zarn_delta_kind_odx))
        << c.what;
    EXPECT_TRUE(reports.contains(c.report)) << c.what << ": " << reports.text();
    EXPECT_FALSE(file_exists(dir / "out")) << c.what;
  }
  write_file(dir / "d.odx", good);
  ASSERT_EQ(zarn_delta_ok, zarn_apply_delta((dir / "old").c_str(), (dir / "d.odx").c_str(), (dir / "out").c_str(), 6,
                                            zarn_delta_kind_odx));
  EXPECT_EQ("1234xy", read_file(dir / "out"));
}

// The differences decode in one call when their frame fits the result;
// that call does not check the frame's window, so a frame that asks for a
// window past the limit is still refused, as the block by block decoding
// refuses one larger than its block. Same frame with its window as zstd
// wrote it: decodes.
TEST(odx_delta, a_difference_frame_asking_for_a_window_past_the_limit_is_refused) {
  temp_dir dir;
  write_file(dir / "old", "0123456789");
  const int repeats = 7000;  // 70000 bytes, more than a block
  std::string control;
  for (int i = 0; i < repeats; ++i) control += step(10, 0, -10);
  const std::string good = delta_of(10, 10 * repeats, control, std::string(10 * repeats, '\1'), "");
  // A frame that fits a single segment has no window byte: clear that flag
  // and give it a window of 2^27 bytes (window byte (27 - 10) << 3).
  const size_t difference_at = of::header_size + of::read_u64(bytes_of(good) + of::frame_sizes_offset);
  ASSERT_TRUE(good[difference_at + 4] & 0x20);
  std::string wide = good;
  wide[difference_at + 4] = static_cast<char>(good[difference_at + 4] & ~0x20);
  wide.insert(difference_at + 5, 1, static_cast<char>(17 << 3));
  of::write_u64(reinterpret_cast<unsigned char *>(&wide[of::frame_sizes_offset + 8]),
                of::read_u64(bytes_of(good) + of::frame_sizes_offset + 8) + 1);
  std::string expected;
  for (int i = 0; i < repeats; ++i) expected += "123456789:";

  write_file(dir / "d.odx", good);
  ASSERT_EQ(zarn_delta_ok, zarn_apply_delta((dir / "old").c_str(), (dir / "d.odx").c_str(), (dir / "out").c_str(),
                                            expected.size(), zarn_delta_kind_odx));
  EXPECT_EQ(expected, read_file(dir / "out"));
  write_file(dir / "d.odx", wide);
  report_capture reports(1);
  EXPECT_EQ(zarn_delta_corrupt, zarn_apply_delta((dir / "old").c_str(), (dir / "d.odx").c_str(),
                                                 (dir / "out").c_str(), expected.size(), zarn_delta_kind_odx));
  EXPECT_TRUE(reports.contains("undecodable stream")) << reports.text();
  EXPECT_FALSE(file_exists(dir / "out"));
}

}  // namespace
