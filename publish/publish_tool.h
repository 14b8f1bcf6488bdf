// The ostrand-publish program behind its thin main: parses the command line,
// runs the command, prints results on standard output and a failure as one
// line on standard error. Runs on the calling thread.
#pragma once

// Exit status: 0 on success, 1 when the command failed (verify: a launcher
// would refuse), 2 for a command line that is not understood.
int publish_tool_main(int argc, char **argv);
