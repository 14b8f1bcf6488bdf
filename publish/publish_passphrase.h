// Where the passphrase of a secret key comes from, first found first: a file
// or an open descriptor named on the command line (--passphrase-file,
// --passphrase-fd: for scripts and timers), the environment variable
// OSTRAND_PUBLISH_PASSPHRASE, else the terminal, read without echo. Never the
// passphrase itself on the command line, where other users could read it.
// The passphrase is never printed; every copy this file makes is wiped
// (OPENSSL_cleanse) once handed over, and the caller wipes its own. Called on
// the tool's one thread; the source is set once, before the first ask.
#pragma once

#include <string>

// Sets the file (empty: none) or descriptor (-1: none) to read the
// passphrase from: its first line, without the line end, at most 1024
// bytes. The descriptor is read up to its first line end and left open.
void publish_set_passphrase_source(const std::string &file, int descriptor);

// Fits publish_passphrase_function (publish/publish_key.h). confirm asks a
// second time on the terminal and refuses when the answers differ; an empty
// passphrase is refused (--no-passphrase is the way to an unencrypted key).
int publish_ask_passphrase(std::string *passphrase, int confirm, std::string *error);
