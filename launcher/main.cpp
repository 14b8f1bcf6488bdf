// Process entry of ostrand-launcher: the start-up steps that need no display
// (the command line among them) run first; only then does the toolkit start,
// create the zarn_gui_app and run its OnInit and event loop.
#include <wx/app.h>

#include "launcher/launcher_app.h"

wxIMPLEMENT_APP_NO_MAIN(zarn_gui_app);

int main(int argc, char **argv) {
  launcher_start_up(argc, argv);
  return wxEntry(argc, argv);
}
