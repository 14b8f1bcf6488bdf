#include "publish/publish_tool.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>

#include "net/tls_settings.h"
#include "net/user_agent.h"
#include "platform/debug_log.h"
#include "publish/publish_area.h"
#include "publish/publish_command.h"
#include "publish/publish_files.h"
#include "publish/publish_key.h"
#include "publish/publish_list.h"
#include "publish/publish_lock.h"
#include "publish/publish_passphrase.h"
#include "publish/publish_signer.h"
#include "publish/publish_status.h"
#include "publish/publish_verify.h"
#include "updater/minisign_format.h"
#include "updater/update_layout.h"

namespace {

// Returns 1 so that a runner can report and leave in one statement. Helpers where 1 means success
// write "fail(...), 0" to turn the value round.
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
  // Three states: 1 is good so far, 0 failed with error set, -1 failed without a text, since
  // generate gives none. The two messages below depend on the difference.
  int made = key.generate() ? 1 : -1;
  if (made > 0) made = key.save_secret(command.key.c_str(), command.no_passphrase ? nullptr : &passphrase, &error);
  // A secret key without its public half is of no use and blocks a rerun.
  if (made > 0 && !key.save_public(command.pub.c_str(), &error)) {
    unlink(command.key.c_str());
    made = 0;
  }
  // Comes before the outcome is looked at, so that the passphrase is wiped after a failure too.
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
  signing->rotate = command.rotate;
  if (command.key.empty()) return 1;
  std::string error;
  if (!key->load(command.key.c_str(), publish_ask_passphrase, &error)) return fail(error), 0;
  signing->key = key;
  return 1;
}

void warn(const std::string &text) { fprintf(stderr, "ostrand-publish: warning: %s\n", text.c_str()); }

// The key id of the signature in the area, or "" when there is none.
std::string area_key_id(const std::string &area) {
  std::string bytes;
  std::string error;
  publish_signature_state state;
  std::string path = area + "/" + update_layout::signature_name;
  if (publish_read_file(path.c_str(), minisign_format::signature_file_limit, &bytes, &error) <= 0 ||
      !publish_read_signature_state(bytes, &state, &error))
    return std::string();
  return state.key_id;
}

// Prints a result line, which a dry run leaves out (its plan says it all).
void say(const publish_signing &signing, const std::string &line) {
  if (!signing.planned) printf("%s\n", line.c_str());
}

// Runs one area command; 1 when it changed the area (or would, in a dry
// run), 0 when there was nothing to change, -1 after reporting a failure.
int run_area_change(const publish_command &command, const publish_signing &signing, bool new_folder) {
  const char *area = command.arguments[0].c_str();
  std::string error;
  switch (command.kind) {
    case publish_command_add: {
      std::vector<std::string> files(command.arguments.begin() + 1, command.arguments.end());
      std::vector<publish_record> added;
      if (!publish_area_add(area, files, command.beta, signing, &added, &error, command.deltas, command.rollout))
        return fail(error), -1;
      if (new_folder) say(signing, "New update area in '" + command.arguments[0] + "'.");
      for (const publish_record &record : added)
        say(signing, "Added " + record.name + ": " + std::to_string(record.size) + " bytes, SHA-256 " + record.hash +
                         (command.rollout < 100 ? ", rollout " + std::to_string(command.rollout) + " %" : ""));
      return 1;
    }
    case publish_command_sign: {
      if (!command.refresh) return publish_area_sign(area, signing, &error) ? 1 : (fail(error), -1);
      if (!publish_area_refresh(area, signing, &error)) return fail(error), -1;
      std::string bytes;
      publish_signature_state state;
      std::string path = command.arguments[0] + "/" + update_layout::signature_name;
      if (publish_read_file(path.c_str(), minisign_format::signature_file_limit, &bytes, &error) > 0 &&
          publish_read_signature_state(bytes, &state, &error))
        say(signing, "Signature refreshed: serial " + std::to_string(state.next_serial - 1) + ", expires " +
                         publish_utc_time(state.expires) + " (" + publish_expiry_text(state.expires, signing.now) +
                         ").");
      return 1;
    }
    case publish_command_prune: {
      std::vector<publish_record> removed;
      if (!publish_area_prune(area, command.keep, signing, &removed, &error)) return fail(error), -1;
      for (const publish_record &record : removed) say(signing, "Removed " + record.name);
      if (!removed.empty()) return 1;
      printf("Nothing to prune.\n");
      return 0;
    }
    case publish_command_rollout: {
      const std::string &name = command.arguments[1];
      int previous = 100;
      if (!publish_area_rollout(area, name, command.rollout, command.force, signing, &previous, &error))
        return fail(error), -1;
      if (previous == command.rollout) {
        printf("%s is at %d %% already; nothing changed.\n", name.c_str(), previous);
        return 0;
      }
      say(signing, "Rollout of " + name + ": " + std::to_string(command.rollout) + " %" +
                       (command.rollout == 100 ? ", every player" : "") + " (was " + std::to_string(previous) +
                       " %).");
      return 1;
    }
    case publish_command_pull: {
      const std::string &name = command.arguments[1];
      bool was_listed = false;
      if (!publish_area_pull(area, name, signing, &was_listed, &error, command.force)) return fail(error), -1;
      say(signing, was_listed ? "Pulled " + name + ": out of the list; launchers that hold it remove it."
                              : "Pulled " + name + ": not listed, marked for the launchers that hold it.");
      std::vector<publish_record> records;
      int ordinary = -1, beta = -1;
      if (signing.planned) return 1;
      if (publish_area_read_list(area, &records, &error)) publish_launcher_picks(records, &ordinary, &beta);
      if (ordinary < 0)
        warn("the list names no ordinary build now: launchers that hold only pulled builds have none to boot");
      return 1;
    }
    case publish_command_unpull:
      if (!publish_area_unpull(area, command.arguments[1], signing, &error)) return fail(error), -1;
      say(signing, "Unpulled " + command.arguments[1] + ": launchers that hold it keep it again.");
      return 1;
    default:
      return fail("not an area command"), -1;
  }
}

// The folder checks that come before the lock (so that a wrong folder gets
// no lock file) and again under it (another run may have made the area
// meanwhile). 1, or 0 after reporting the refusal.
int check_folder(const publish_command &command, bool *new_folder) {
  const std::string &area = command.arguments[0];
  std::string error;
  *new_folder = false;
  if (command.kind == publish_command_add)
    return publish_check_add_folder(area.c_str(), command.new_area, new_folder, &error) ? 1 : (fail(error), 0);
  if (!publish_is_directory(area.c_str())) return fail("'" + area + "' is not a directory"), 0;
  if (!publish_is_area(area.c_str()))
    return fail("'" + area + "' is not an update area: it holds no " + update_layout::list_name), 0;
  return 1;
}

int run_area_command(const publish_command &command) {
  const std::string &area = command.arguments[0];
  // The passphrase is asked before the lock is taken: a prompt must not
  // hold other runs up.
  publish_secret_key key;
  publish_signing signing;
  if (!set_up_signing(command, &key, &signing)) return 1;
  bool new_folder = false;
  if (!check_folder(command, &new_folder)) return 1;
  std::vector<std::string> planned;
  if (command.dry_run) signing.planned = &planned;
  // A dry run writes nothing, not even the lock file; what it reads is
  // each file whole (every write replaces a file in one step).
  publish_area_lock lock;
  std::string error;
  if (!command.dry_run && !lock.take(area.c_str(), command.wait_seconds, &error)) return fail(error);
  if (!command.dry_run && !check_folder(command, &new_folder)) return 1;
  std::string old_key_id = area_key_id(area);
  bool new_area = !publish_is_area(area.c_str());
  int changed = run_area_change(command, signing, new_folder);
  if (changed < 0) return 1;
  if (command.dry_run) {
    if (new_folder) printf("Would make '%s' a new update area.\n", area.c_str());
    for (const std::string &step : planned) printf("Would %s\n", step.c_str());
    printf("Dry run: nothing was written.\n");
    return 0;
  }
  if (changed == 0) return 0;
  if (signing.key) printf("List signed with key %s.\n", key.key_id_text().c_str());
  // Only --rotate gets here with another key than the area's.
  if (signing.key && !old_key_id.empty() && old_key_id != key.key_id_text())
    warn("the area was signed with key " + old_key_id + "; now signed with " + key.key_id_text() +
         ": launchers built without " + key.key_id_text() + " will refuse the list");
  if (command.kind == publish_command_add && new_area && !signing.key && !command.unsigned_ok)
    warn("the new area is not signed: launchers built with keys refuse its list (give --key, or --unsigned when "
         "the launchers have no keys)");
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

int run_status(const publish_command &command) {
  std::string error;
  if (!publish_area_status(command.arguments[0].c_str(), static_cast<long long>(time(nullptr)), stdout, &error))
    return fail(error);
  return 0;
}

int run_verify(const publish_command &command) {
  publish_verify_settings settings;
  settings.target = command.arguments[0];
  settings.now = static_cast<long long>(time(nullptr));
  settings.public_keys = command.key_text;
  settings.keyless_launchers = command.unsigned_ok;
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
  zarn_set_user_agent("ostrand-publish", OSTRAND_LAUNCHER_VERSION);
  // What the tool creates in an area is for a web server that may run as
  // another user: files 0644 and folders 0755, whatever the caller's umask.
  // Key files set their own mode 0600.
  umask(022);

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
  if (command.version) {
    printf("ostrand-publish %s\n", OSTRAND_LAUNCHER_VERSION);
    return 0;
  }
  publish_set_passphrase_source(command.passphrase_file, command.passphrase_fd);
  switch (command.kind) {
    case publish_command_keygen: return run_keygen(command);
    case publish_command_verify: return run_verify(command);
    case publish_command_status: return run_status(command);
    default: break;
  }
  return publish_command_changes_area(command.kind) ? run_area_command(command) : 2;
}
