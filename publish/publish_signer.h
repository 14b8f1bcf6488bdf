// Signing of an update list as the launcher checks it: a minisign signature
// file with the prehashed algorithm "ED" (Ed25519 over the BLAKE2b-512 digest
// of the list's bytes) and a trusted comment holding the serial, the expiry
// and the list's name. Works on the caller's memory; stateless, any thread
// (one thread per key object).
#pragma once

#include <string>

class publish_secret_key;

// The trusted comment: "serial:N expires:T file:<list name>", one blank apart.
std::string publish_trusted_comment(long long serial, long long expires);

// The serial for the next signature: one more than the serial in the
// signature file already published (an empty text: none, which gives 1). 1 on
// success; 0 with *error when that file cannot be read as a signature with a
// serial: a guess could go below what launchers have already accepted.
int publish_next_serial(const std::string &current_signature_file, long long *serial, std::string *error);

// The key id (as zarn_format_key_id writes it) of a signature file's text, or
// "" when the text is not a signature file.
std::string publish_signature_key_id(const std::string &signature_file);

// The text of the signature file for the list's bytes. 1 on success, 0 with
// *error.
int publish_sign_list(const publish_secret_key &key, const std::string &list, const std::string &trusted_comment,
                      std::string *signature_file, std::string *error);
