// Where the passphrase of a secret key comes from: the environment variable
// OSTRAND_PUBLISH_PASSPHRASE when it is set (for scripts), else the terminal,
// read without echo. Never from the command line, where other users could
// read it. Called on the tool's one thread.
#pragma once

#include <string>

// Fits publish_passphrase_function (publish/publish_key.h). confirm asks a
// second time on the terminal and refuses when the answers differ; an empty
// passphrase is refused (--no-passphrase is the way to an unencrypted key).
int publish_ask_passphrase(std::string *passphrase, int confirm, std::string *error);
