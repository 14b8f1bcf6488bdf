// Test helpers for the update engine: capture of standard output (the status
// lines of the run and the file updater), content digests for building
// manifest records, and HTTP response texts for the fault server.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

inline bool file_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Sends everything printed to standard output into a file until destroyed.
class stdout_capture {
 public:
  stdout_capture() {
    fflush(stdout);
    saved = dup(1);
    char name[] = "/tmp/ostrand-stdout-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    dup2(fd, 1);
    close(fd);
  }
  ~stdout_capture() {
    restore();
    unlink(path.c_str());
  }
  stdout_capture(const stdout_capture &) = delete;
  stdout_capture &operator=(const stdout_capture &) = delete;

  std::string text() {
    fflush(stdout);
    return read_file(path);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> all;
    std::istringstream in(text());
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    return all;
  }
  bool has_line(const std::string &wanted) {
    for (const std::string &line : lines())
      if (line == wanted) return true;
    return false;
  }
  int count_lines(const std::string &wanted) {
    int count = 0;
    for (const std::string &line : lines()) count += line == wanted;
    return count;
  }
  void restore() {
    if (saved < 0) return;
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    saved = -1;
  }

 private:
  int saved = -1;
  std::string path;
};

// Lowercase hexadecimal digest of the data ("MD5", "SHA1", "SHA256", "SHA512").
inline std::string hex_digest(const char *name, const std::string &data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_get_digestbyname(name), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Bytes that compress poorly on their own (a linear congruential sequence),
// so that a small delta between two of them proves the old one was used.
inline std::string noise(size_t size, unsigned seed) {
  std::string out(size, 0);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<char>(seed >> 16);
  }
  return out;
}

// One manifest record line (without its newline) for the content.
inline std::string record_for(const std::string &name, const std::string &content, const char *digest = "SHA256") {
  return hex_digest(digest, content) + " " + std::to_string(content.size()) + " " + name;
}

// A complete HTTP response head and body.
inline std::string http_response(const std::string &body, bool with_length = true,
                                 const std::string &status = "HTTP/1.1 200 OK") {
  std::string head = status + "\r\n";
  if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "Connection: close\r\n\r\n" + body;
}
