// Test helpers shared by the end-to-end programs that run ostrand-launcher
// itself: the programs built here, builds of the sample client published with
// ostrand-publish, the launcher started with a temporary HOME and its output,
// debug log and booted client collected. Every wait is bounded. Single
// test thread: the helpers fork and wait for their own children.
#pragma once

#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/launcher/child_process.h"
#include "tests/support/temp_dir.h"

// The launcher built here, or the copy named by OSTRAND_TEST_LAUNCHER (the
// package test runs the one unpacked from the Debian package).
inline const std::string launcher_program =
    getenv("OSTRAND_TEST_LAUNCHER") ? getenv("OSTRAND_TEST_LAUNCHER") : OSTRAND_BINARY_DIR "/launcher/ostrand-launcher";
inline const std::string sample_client = OSTRAND_BINARY_DIR "/tools/ostrand-sample-client";
inline const std::string publish_program = OSTRAND_BINARY_DIR "/publish/ostrand-publish";
inline const std::string launcher_log = "/tmp/ostrand_tamsel_launcher.txt";
inline const std::string area = "downloads/tamsel_v3/";
inline const std::string list_file_name = "manifest_macos_executables.txt.gz";
inline const std::string manifest_header =
    "# This is an automatically generated file - do not modify\n"
    "# It contains a list of the files currently managed by the\n"
    "# updater.  Changing or deleting it may cause your next\n"
    "# update to download far more things than it needs.\n"
    "\n";

typedef std::vector<std::pair<std::string, std::string>> environment_list;

inline std::string sha256_hex(const std::string &data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; i++) {
    snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

inline long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

inline bool exists(const std::string &path) { return file_size(path) >= 0; }

inline double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Polls the condition every 20 ms for up to limit_ms.
inline bool eventually(const std::function<bool()> &condition, int limit_ms) {
  for (int waited = 0; waited <= limit_ms; waited += 20) {
    if (condition()) return true;
    usleep(20 * 1000);
  }
  return false;
}

inline bool has_line(const std::string &log, const std::string &line) {
  return ("\n" + log).find("\n" + line + "\n") != std::string::npos;
}

inline std::string booted_with(const std::string &name) { return name + "\n-l\n1.096-mst-alpha1\n"; }

inline std::string cfg_text(int beta) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<launcher_config>\n"
         "  <launcher_version>1.096-mst-alpha1</launcher_version>\n"
         "  <beta_test_enable>" +
         std::to_string(beta) + "</beta_test_enable>\n</launcher_config>\n\n";
}

struct published {
  std::string name;
  std::string content;
};

// A build of the sample client: the program with a trailer naming the build,
// padded to at least `size` bytes so that builds differ in size and hash.
inline std::string client_build(const std::string &label, size_t size = 0) {
  std::string bytes = read_file(sample_client) + "\nbuild " + label + "\n";
  if (bytes.size() < size) bytes.append(size - bytes.size(), '.');
  return bytes;
}

// The local manifest's line for a published file.
inline std::string manifest_line(const published &file) {
  char size[32];
  snprintf(size, sizeof size, "%10d", static_cast<int>(file.content.size()));
  return sha256_hex(file.content) + " " + size + " " + file.name + "\n";
}

// Runs ostrand-publish in the staging folder; its exit status.
inline int publish_tool(const temp_dir &staging, const std::string &arguments) {
  std::string command = "cd '" + staging.path() + "' && " + publish_program + " " + arguments + " >/dev/null";
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The base64 line ("RW...") of a public key file that ostrand-publish keygen
// or minisign wrote.
inline std::string public_key_line(const std::string &pub_path) {
  std::string text = read_file(pub_path);
  size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

struct launcher_run {
  child_outcome outcome;
  std::string output;  // the launcher's standard output and error
  std::string log;     // what this run added to the debug log
  std::string record;  // arguments the booted client got; "" when none ran
  double seconds = 0;
};

// Starts the launcher with HOME, the update server and the client's record
// file set (then the environment changes), calls while_running with its pid,
// and waits up to 60 s for it and the client it boots. A busy shared Xvfb
// very rarely refuses a new client for a moment; the launcher then ends with
// 255 before it has done anything at all, and is simply started again (at
// most twice more).
inline launcher_run run_launcher(const temp_dir &home, const std::string &server,
                                 const std::vector<std::string> &arguments,
                                 const std::function<void(pid_t)> &while_running,
                                 const environment_list &environment_changes) {
  launcher_run r;
  long log_offset = file_size(launcher_log);
  if (log_offset < 0) log_offset = 0;
  std::string record_path = home / "record.txt";
  unlink(record_path.c_str());
  double start = now_seconds();
  environment_list environment = {
      {"HOME", home.path()}, {"XDG_DATA_HOME", ""}, {"OSTRAND_UPDATE_SERVER", server},
      {"OSTRAND_CLIENT_RECORD", record_path}};
  environment.insert(environment.end(), environment_changes.begin(), environment_changes.end());
  for (int attempt = 0; attempt < 3; attempt++) {
    if (attempt > 0) sleep(1);
    pid_t pid = start_program(launcher_program, arguments, environment, home / "output.txt");
    if (pid > 0 && while_running) while_running(pid);
    r.outcome = pid > 0 ? wait_for_child(pid, 60000) : child_outcome();
    r.output = read_file(home / "output.txt");
    if (r.outcome.exit_status != 255 || r.output.find("Unable to initialize GTK+") == std::string::npos) break;
  }
  r.seconds = now_seconds() - start;
  std::string log = read_file(launcher_log);
  // A log that has shrunk was moved to ".old" at the start of this run.
  if (static_cast<long>(log.size()) < log_offset) log_offset = 0;
  r.log = static_cast<long>(log.size()) > log_offset ? log.substr(log_offset) : std::string();
  r.record = read_file(record_path);
  return r;
}

// Publishes the files with ostrand-publish into the area below document_root,
// listed in this order (the first on top), in place of any earlier list;
// signed with the secret key file when one is given (the serial then
// continues), else unsigned (an earlier signature goes too). rotate: the key
// may differ from the one that signed the area before. "" on success, else
// the step that failed.
inline std::string publish_area(const std::string &document_root, const temp_dir &staging,
                                const std::vector<published> &files, const std::string &key = std::string(),
                                bool rotate = false) {
  std::string folder = document_root + "/" + area;
  std::string list = folder + list_file_name;
  std::string stale = "'" + list + "'" + (key.empty() ? " '" + list + ".minisig'" : "");
  if (system(("mkdir -p '" + folder + "' && rm -f " + stale).c_str()) != 0) return "clearing " + folder;
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    if (!write_file(staging / file->name, file->content)) return "writing " + file->name;
    // --new: the folder may still hold the builds of an earlier publication.
    std::string arguments = "add '" + folder + "' " + file->name + " --new";
    if (file->name.find("beta") != std::string::npos) arguments += " --beta";
    if (!key.empty()) arguments += " --key '" + key + "'" + (rotate ? " --rotate" : "");
    if (publish_tool(staging, arguments) != 0) return arguments;
  }
  return "";
}
