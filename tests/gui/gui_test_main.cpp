// Test entry for window and drawing tests: starts the toolkit once (it needs
// an X display; the test scripts provide Xvfb), runs every test, shuts down.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstring>

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (done at build time, maybe without a display) needs no toolkit.
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    fprintf(stderr, "could not start the GUI toolkit (no display?)\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
