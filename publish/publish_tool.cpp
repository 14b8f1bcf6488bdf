#include "publish/publish_tool.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>

#include "net/tls_settings.h"
#include "platform/debug_log.h"
#include "publish/publish_area.h"
#include "publish/publish_command.h"
#include "publish/publish_files.h"
#include "publish/publish_key.h"
#include "publish/publish_passphrase.h"
#include "publish/publish_signer.h"
#include "publish/publish_verify.h"
#include "updater/minisign_format.h"
#include "updater/update_layout.h"

namespace {

int fail(const std::string &error) {
  fprintf(stderr, "ostrand-publish: %s\n", error.c_str());
  return 1;
}

int run_keygen(const publish_command &command) {
  std::string error;
  if (command.key == command.pub) return fail("--key and --pub name the same file");
  // Both names are checked before the passphrase is asked and either file is
  // written.
  for (const std::string *path : {&command.key, &command.pub})
    if (publish_path_exists(path->c_str())) return fail("'" + *path + "' exists already; a key file is never replaced");
  std::string passphrase;
  if (!command.no_passphrase && !publish_ask_passphrase(&passphrase, 1, &error)) return fail(error);
  publish_secret_key key;
  int made = key.generate() ? 1 : -1;
  if (made > 0) made = key.save_secret(command.key.c_str(), command.no_passphrase ? nullptr : &passphrase, &error);
  // A secret key without its public half is of no use and blocks a rerun.
  if (made > 0 && !key.save_public(command.pub.c_str(), &error)) {
    unlink(command.key.c_str());
    made = 0;
  }
  if (!passphrase.empty()) OPENSSL_cleanse(&passphrase[0], passphrase.size());
  if (made < 0) return fail("making the key pair failed");
  if (!made) return fail(error);
  printf("Secret key: %s (%s; keep it private and backed up)\n", command.key.c_str(),
         command.no_passphrase ? "not encrypted" : "encrypted with your passphrase");
  printf("Public key: %s, key id %s\n", command.pub.c_str(), key.key_id_text().c_str());
  printf("Build it into the launcher with:\n  cmake -DOSTRAND_UPDATE_PUBLIC_KEYS=%s ...\n",
         key.public_key_text().c_str());
  return 0;
}

// Loads --key when given; 1 with signing set up (no key: unsigned), or 0.
int set_up_signing(const publish_command &command, publish_secret_key *key, publish_signing *signing) {
  signing->now = static_cast<long long>(time(nullptr));
  signing->expires_in_days = command.expires_in_days;
  if (command.key.empty()) return 1;
  std::string error;
  if (!key->load(command.key.c_str(), publish_ask_passphrase, &error)) return fail(error), 0;
  signing->key = key;
  return 1;
}

int run_area_command(const publish_command &command) {
  const char *area = command.arguments[0].c_str();
  if (!publish_is_directory(area)) return fail("'" + command.arguments[0] + "' is not a directory");
  publish_secret_key key;
  publish_signing signing;
  if (!set_up_signing(command, &key, &signing)) return 1;
  std::string error;
  // Signing with another key than the area's is how keys are rotated, but
  // every launcher that only knows the old key refuses the new list.
  std::string old_signature;
  std::string old_key_id;
  std::string signature_path = command.arguments[0] + "/" + update_layout::signature_name;
  if (signing.key && publish_read_file(signature_path.c_str(), minisign_format::signature_file_limit,
                                       &old_signature, &error) > 0)
    old_key_id = publish_signature_key_id(old_signature);
  error.clear();
  if (command.kind == publish_command_add) {
    std::vector<std::string> files(command.arguments.begin() + 1, command.arguments.end());
    std::vector<publish_record> added;
    if (!publish_area_add(area, files, command.beta, signing, &added, &error, command.deltas)) return fail(error);
    for (const publish_record &record : added)
      printf("Added %s: %d bytes, SHA-256 %s\n", record.name.c_str(), record.size, record.hash.c_str());
  } else if (command.kind == publish_command_sign) {
    if (!publish_area_sign(area, signing, &error)) return fail(error);
  } else {
    std::vector<publish_record> removed;
    if (!publish_area_prune(area, command.keep, signing, &removed, &error)) return fail(error);
    for (const publish_record &record : removed) printf("Removed %s\n", record.name.c_str());
    if (removed.empty()) {
      printf("Nothing to prune.\n");
      return 0;
    }
  }
  if (signing.key) printf("List signed with key %s.\n", key.key_id_text().c_str());
  if (signing.key && !old_key_id.empty() && old_key_id != key.key_id_text())
    fprintf(stderr,
            "ostrand-publish: warning: the area was signed with key %s; now signed with %s: "
            "launchers built without %s will refuse the list\n",
            old_key_id.c_str(), key.key_id_text().c_str(), key.key_id_text().c_str());
  return 0;
}

// TLS for https servers, trusting the system store and, as the launcher
// does, the extra authorities of OSTRAND_UPDATE_CA_FILE (left out, with a
// warning, when it cannot be used). 1 on success.
int start_tls() {
  const char *ca_file = getenv("OSTRAND_UPDATE_CA_FILE");
  int started = zarn_ssl_startup_with_ca_file(ca_file);
  if (started == zarn_tls_start_failed) return fail("TLS start-up failed"), 0;
  if (started == zarn_tls_started_without_ca_file)
    fprintf(stderr, "ostrand-publish: warning: OSTRAND_UPDATE_CA_FILE '%s' cannot be read or loaded; it is left out\n",
            ca_file);
  return 1;
}

int run_verify(const publish_command &command) {
  publish_verify_settings settings;
  settings.target = command.arguments[0];
  settings.now = static_cast<long long>(time(nullptr));
  settings.public_keys = command.key_text;
  if (!command.pub.empty()) {
    std::string error;
    if (publish_read_file(command.pub.c_str(), 4096, &settings.public_keys, &error) <= 0)
      return fail(error.empty() ? "no public key file '" + command.pub + "'" : error);
    if (settings.public_keys.empty()) return fail("'" + command.pub + "' is empty");
  }
  if (!publish_is_directory(settings.target.c_str()) && !start_tls()) return 1;
  return publish_verify(settings, stdout) ? 0 : 1;
}

}  // namespace

int publish_tool_main(int argc, char **argv) {
  // Reports of the shared libraries would go to the launcher's debug log;
  // this tool states its own failures on standard error instead.
  zarn_client_debug_log_level = log_level_off;
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  publish_command command;
  std::string error;
  if (!publish_parse_command(arguments, &command, &error)) {
    fail(error);
    return 2;
  }
  if (command.help) {
    fputs(publish_help_text(command.kind), stdout);
    return 0;
  }
  switch (command.kind) {
    case publish_command_keygen: return run_keygen(command);
    case publish_command_verify: return run_verify(command);
    default: return run_area_command(command);
  }
}
