// Test helper for the GUI test programs: starts the toolkit on the X display.
// On a busy shared Xvfb the display very rarely refuses a new client for a
// moment; the test program then starts itself again (at most twice, a second
// apart) instead of failing every test in it. Header-only, as only programs
// built with the toolkit's include paths use it.
#pragma once

#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// original_argv: the argument vector as main() received it (null-terminated),
// copied before any parser took flags out of it.
inline bool start_toolkit_or_rerun(int argc, char **argv, char **original_argv) {
  wxApp::SetInstance(new wxApp);
  if (wxEntryStart(argc, argv)) return true;
  const char *display = getenv("DISPLAY");
  const char *tried = getenv("OSTRAND_TOOLKIT_START_TRY");
  int attempt = tried ? atoi(tried) : 0;
  fprintf(stderr, "could not start the GUI toolkit on display '%s' (attempt %d)\n", display ? display : "(unset)",
          attempt + 1);
  if (attempt >= 2) return false;
  setenv("OSTRAND_TOOLKIT_START_TRY", std::to_string(attempt + 1).c_str(), 1);
  fflush(nullptr);
  sleep(1);
  execv("/proc/self/exe", original_argv);
  return false;
}
