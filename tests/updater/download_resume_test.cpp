// The resume decisions without a server: from which byte a cut download of
// a build goes on, and the record that says which build the partial file is.
#include "updater/download_resume.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/report_capture.h"
#include "tests/updater/manifest_entry_support.h"
#include "tests/updater/update_test_support.h"

namespace {

TEST(download_resume, offset_only_for_the_same_build_and_a_shorter_partial) {
  const std::string sha = std::string(64, 'a');
  auto build = entry_from(sha + " 100 c.exe");
  // Each of these three differs from build in one field alone, so an offset of 0 at 60 bytes can
  // come only from that field.
  auto other_hash = entry_from(std::string(64, 'b') + " 100 c.exe");
  auto other_size = entry_from(sha + " 101 c.exe");
  auto other_name = entry_from(sha + " 100 d.exe");
  // A partial resumes at its own length while that is above 0 and below the recorded size: 99 of
  // 100 goes on from 99, but 100, 150 and -1 give 0. A null record also gives 0.
  struct {
    const kvu_file_manifest_entry *recorded;
    long long partial;
    long long offset;
  } cases[] = {{build.get(), 60, 60},      {build.get(), 99, 99},      {build.get(), 100, 0},
               {build.get(), 150, 0},      {build.get(), 0, 0},        {build.get(), -1, 0},
               {other_hash.get(), 60, 0},  {other_size.get(), 60, 0},  {other_name.get(), 60, 0},
               {nullptr, 60, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(c.offset, zarn_resume_offset(c.recorded, build.get(), c.partial)) << c.partial;
}

TEST(download_resume, record_round_trip_and_hostile_records) {
  temp_dir dir;
  // The slash and the space in the name must both survive the round trip.
  auto build = entry_from(std::string(64, 'c') + " 1234 sub/client 2.exe");
  const std::string path = dir / "download.tmp.resume";
  ASSERT_EQ(1, zarn_resume_record_save(path.c_str(), build.get()));
  std::unique_ptr<kvu_file_manifest_entry> back(zarn_resume_record_load(path.c_str()));
  // Stops the test here on null, since the next lines dereference the entry.
  ASSERT_NE(nullptr, back);
  EXPECT_STREQ("sub/client 2.exe", back->name);
  EXPECT_EQ(1234, back->size);
  // A partial of the full 1234 bytes leaves nothing to resume, so the offset is 0 and the sum
  // stays 1234.
  EXPECT_EQ(1234, zarn_resume_offset(back.get(), build.get(), 1234) + 1234);
  report_capture reports(0);
  for (const std::string &hostile : {std::string(), std::string("garbage"), std::string(20000, 'f'),
                                     std::string("# comment only\n")}) {
    ASSERT_TRUE(write_file(path, hostile));
    std::unique_ptr<kvu_file_manifest_entry> loaded(zarn_resume_record_load(path.c_str()));
    // Ten bytes is a resumable length for this build, so 0 here means the record did not match,
    // whether it loaded as null or as another entry.
    EXPECT_EQ(0, zarn_resume_offset(loaded.get(), build.get(), 10)) << hostile.substr(0, 20);
  }
  EXPECT_EQ(nullptr, zarn_resume_record_load((dir / "missing").c_str()));
}

}  // namespace
