#include "publish/publish_passphrase.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A passphrase longer than this is not typed by hand nor kept in a file.
const size_t passphrase_limit = 1024;

std::string source_file;
int source_descriptor = -1;

// Reads the first line of the descriptor (without "\n" or "\r\n") into
// *line, byte by byte so that nothing after it is taken from a pipe. 1, or 0
// with *error (a read error, or more than passphrase_limit bytes).
int read_first_line(int fd, const std::string &what, std::string *line, std::string *error) {
  line->clear();
  // Room for all of it at once: a growing string would leave copies behind
  // that are never wiped.
  line->reserve(passphrase_limit + 1);
  char c;
  ssize_t got;
  while ((got = read(fd, &c, 1)) == 1 && c != '\n') {
    line->push_back(c);
    if (line->size() > passphrase_limit) {
      OPENSSL_cleanse(&(*line)[0], line->size());
      line->clear();
      *error = "the passphrase in " + what + " is longer than 1024 bytes";
      return 0;
    }
  }
  if (got < 0) {
    *error = "cannot read the passphrase from " + what + ": " + strerror(errno);
    return 0;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  c = 0;
  return 1;
}

// The passphrase from the file or descriptor set: 1 with it, 0 with *error,
// -1 when neither is set.
int read_passphrase_source(std::string *passphrase, std::string *error) {
  if (source_file.empty() && source_descriptor < 0) return -1;
  std::string what = source_file.empty() ? "descriptor " + std::to_string(source_descriptor) : "'" + source_file + "'";
  int fd = source_descriptor;
  if (!source_file.empty()) {
    fd = open(source_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot read the passphrase file " + what + ": " + strerror(errno);
      return 0;
    }
  }
  int ok = read_first_line(fd, what, passphrase, error);
  // The caller's descriptor stays open: closed, its number could be reused
  // by a file a later ask would then read.
  if (fd != source_descriptor) close(fd);
  return ok;
}

// Prompts on the terminal and reads one line with echo off; 1 on success.
int read_terminal_line(int tty, const char *prompt, std::string *line) {
  line->clear();
  line->reserve(passphrase_limit + 1);
  struct termios saved;
  if (tcgetattr(tty, &saved) != 0) return 0;
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (write(tty, prompt, strlen(prompt)) < 0 || tcsetattr(tty, TCSAFLUSH, &quiet) != 0) return 0;
  char c;
  int ok = 0;
  while (line->size() < passphrase_limit && read(tty, &c, 1) == 1) {
    if (c == '\n' || c == '\r') {
      ok = 1;
      break;
    }
    line->push_back(c);
  }
  tcsetattr(tty, TCSAFLUSH, &saved);
  if (write(tty, "\n", 1) < 0) ok = 0;
  return ok;
}

}  // namespace

void publish_set_passphrase_source(const std::string &file, int descriptor) {
  source_file = file;
  source_descriptor = descriptor;
}

int publish_ask_passphrase(std::string *passphrase, int confirm, std::string *error) {
  int from_source = read_passphrase_source(passphrase, error);
  const char *from_environment = getenv("OSTRAND_PUBLISH_PASSPHRASE");
  if (from_source == 0) return 0;
  if (from_source < 0 && from_environment) {
    *passphrase = from_environment;
  } else if (from_source < 0) {
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
      *error = "no passphrase: no terminal to ask, no --passphrase-file or --passphrase-fd, and "
               "OSTRAND_PUBLISH_PASSPHRASE is not set";
      return 0;
    }
    std::string again;
    int ok = read_terminal_line(tty, "Passphrase: ", passphrase);
    if (ok && confirm) ok = read_terminal_line(tty, "Passphrase again: ", &again) ? 2 : 0;
    close(tty);
    if (!ok) {
      *error = "no passphrase was read from the terminal";
      return 0;
    }
    bool differ = ok == 2 && again != *passphrase;
    if (!again.empty()) OPENSSL_cleanse(&again[0], again.size());
    if (differ) {
      *error = "the two passphrases differ";
      return 0;
    }
  }
  if (passphrase->empty()) {
    *error = "empty passphrase; use --no-passphrase for a key without one";
    return 0;
  }
  return 1;
}
