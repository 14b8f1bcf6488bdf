#include "publish/publish_tool.h"

// Passes the command line on; publish_tool_main's result becomes the exit status.
int main(int argc, char **argv) { return publish_tool_main(argc, argv); }
