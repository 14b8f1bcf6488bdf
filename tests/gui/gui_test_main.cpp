// Test entry for window and drawing tests: starts the toolkit once (it needs
// an X display; the test scripts provide Xvfb), runs every test, shuts down.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/toolkit_start.h"

// A toolkit assertion would otherwise open a dialog and hang the run; it is a
// fault in the code under test, so it fails the current test instead.
static void fail_on_toolkit_assert(const wxString &file, int line, const wxString &function,
                                   const wxString &condition, const wxString &message) {
  ADD_FAILURE() << "toolkit assertion " << condition.utf8_str().data() << " in "
                << function.utf8_str().data() << " (" << file.utf8_str().data() << ":" << line
                << "): " << message.utf8_str().data();
}

int main(int argc, char **argv) {
  std::vector<char *> original_argv(argv, argv + argc + 1);
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (done at build time, maybe without a display) needs no toolkit.
  // InitGoogleTest has already taken its own flags out of argv.
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!start_toolkit_or_rerun(argc, argv, original_argv.data())) return 1;
  wxSetAssertHandler(fail_on_toolkit_assert);
  wxTheApp->CallOnInit();
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
