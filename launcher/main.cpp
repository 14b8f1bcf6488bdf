// Process entry of ostrand-launcher: hands the command line to the toolkit,
// which creates the zarn_gui_app and runs its start-up and event loop.
#include <wx/app.h>

#include "launcher/launcher_app.h"

wxIMPLEMENT_APP_NO_MAIN(zarn_gui_app);

int main(int argc, char **argv) { return wxEntry(argc, argv); }
