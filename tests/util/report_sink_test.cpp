// The report sink hands every report to the installed function, and drops
// reports while none is installed.
#include "util/report_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct received {
  std::string message;
  int category, source;
};
std::vector<received> seen;

void remember(const char *message, int category, int source) { seen.push_back({message, category, source}); }

TEST(library_code_notify, goes_to_the_installed_function_only) {
  seen.clear();
  library_code_notify_function before = set_library_code_notify_function(remember);
  library_code_notify("Error in x(), first.", 4, 12);
  EXPECT_EQ(remember, set_library_code_notify_function(nullptr));
  library_code_notify("dropped", 2, 1);
  set_library_code_notify_function(before);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("Error in x(), first.", seen[0].message);
  EXPECT_EQ(4, seen[0].category);
  EXPECT_EQ(12, seen[0].source);
}

}  // namespace
