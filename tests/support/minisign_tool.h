// Test helper: key pairs and signatures made by the real `minisign` binary in
// a test's own directory. A key pair lives as long as the directory holding
// its files.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

// Single quotes for a shell word (test paths and comments only).
inline std::string shell_quote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class minisign_key {
 public:
  // Generates a password-less key pair as <directory>/<name>.pub and .key.
  minisign_key(const std::string &directory, const std::string &name)
      : public_path(directory + "/" + name + ".pub"), secret_path(directory + "/" + name + ".key") {
    std::string command = "minisign -G -W -p " + shell_quote(public_path) + " -s " + shell_quote(secret_path) +
                          " >/dev/null 2>&1";
    made = system(command.c_str()) == 0;
  }
  bool ok() const { return made; }
  // The .pub file's text and its base64 line alone ("RW...").
  std::string public_file() const { return read_file(public_path); }
  std::string public_line() const {
    std::string text = public_file();
    size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }
  // The key id minisign prints in the public key's comment, padded to 16
  // digits (minisign drops leading zeros).
  std::string key_id_text() const {
    std::string text = public_file();
    std::string first_line = text.substr(0, text.find('\n'));
    std::string digits = first_line.substr(first_line.rfind(' ') + 1);
    return digits.size() <= 16 ? std::string(16 - digits.size(), '0') + digits : "";
  }
  // Signs the file into <file>.minisig (or signature_path) with the trusted
  // comment; legacy uses the old non-prehashed algorithm. True on success.
  bool sign(const std::string &file, const std::string &trusted_comment, bool legacy = false,
            const std::string &signature_path = "") const {
    std::string command = "minisign -S" + std::string(legacy ? " -l" : "") + " -s " + shell_quote(secret_path) +
                          " -m " + shell_quote(file) + " -t " + shell_quote(trusted_comment);
    if (!signature_path.empty()) command += " -x " + shell_quote(signature_path);
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  const std::string public_path;
  const std::string secret_path;

 private:
  bool made;
};
