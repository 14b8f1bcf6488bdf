/*
 * Fetches a passphrase from the environment or, failing that, from the controlling terminal, and
 * refuses an empty one from either. Opening /dev/tty instead of using standard input lets the
 * prompt work while the standard streams are redirected. With confirm set, a second terminal
 * answer is read and compared; the environment route skips that.
 */
#include "publish/publish_passphrase.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Prompts on the terminal and reads one line with echo off; 1 on success.
int read_terminal_line(int tty, const char *prompt, std::string *line) {
  line->clear();
  struct termios saved;
  if (tcgetattr(tty, &saved) != 0) return 0;
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (write(tty, prompt, strlen(prompt)) < 0 || tcsetattr(tty, TCSAFLUSH, &quiet) != 0) return 0;
  char c;
  // Stays 0 unless a line end arrives, so end of input, a read error or 1024 characters without
  // Enter make the answer fail instead of cutting it short.
  int ok = 0;
  // Bounded: a passphrase longer than this is not typed by hand.
  while (line->size() < 1024 && read(tty, &c, 1) == 1) {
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

int publish_ask_passphrase(std::string *passphrase, int confirm, std::string *error) {
  if (const char *from_environment = getenv("OSTRAND_PUBLISH_PASSPHRASE")) {
    *passphrase = from_environment;
  } else {
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
      *error = "no passphrase: no terminal to ask and OSTRAND_PUBLISH_PASSPHRASE is not set";
      return 0;
    }
    std::string again;
    int ok = read_terminal_line(tty, "Passphrase: ", passphrase);
    // 2 marks that a second answer was read; the comparison below is skipped when none was asked
    // for.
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
