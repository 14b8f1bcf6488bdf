// The ostrand-publish program as an admin runs it, beside the real minisign.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "platform/file_system.h"
#include "publish/publish_area.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/nginx_server.h"
#include "tests/publish/publish_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"
#include "tests/updater/update_test_support.h"

namespace {

const std::string tool = std::string(OSTRAND_BINARY_DIR) + "/publish/ostrand-publish";
const std::string list_name = "manifest_macos_executables.txt.gz";

bool file_exists_in(const std::string &directory, const std::string &name) {
  struct stat info;
  return stat((directory + "/" + name).c_str(), &info) == 0;
}

struct run_result {
  int status;
  std::string out;
  std::string err;
};

class publish_tool_test : public ::testing::Test {
 protected:
  void SetUp() override {
    area = dir / "area";
    ASSERT_EQ(0, mkdir(area.c_str(), 0755));
    ASSERT_TRUE(write_file(dir / "tamsel_1.099", "build 99"));
    ASSERT_TRUE(write_file(dir / "tamsel_1.100", "build 100"));
  }
  // Runs the tool with the arguments (shell words) without a controlling
  // terminal, so that only the environment can give a passphrase.
  // shell_prefix runs in the shell first ("umask 077; "); more_environment
  // may end in a command that runs the tool ("setpriv ... ").
  run_result run(const std::string &arguments, const std::string &passphrase = "correct horse",
                 const std::string &more_environment = "", const std::string &shell_prefix = "") {
    std::string environment = passphrase.empty() ? "env -u OSTRAND_PUBLISH_PASSPHRASE "
                                                 : "env OSTRAND_PUBLISH_PASSPHRASE=" + shell_quote(passphrase) + " ";
    environment += more_environment + " ";
    std::string command = "cd " + shell_quote(dir.path()) + " && " + shell_prefix + environment + "setsid -w " + tool +
                          " " + arguments + " >out.txt 2>err.txt </dev/null";
    int status = system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "out.txt"), read_file(dir / "err.txt")};
  }
  // minisign's verdict on the area's list with the public key file.
  int minisign_verifies(const std::string &public_key_path) {
    std::string command = "minisign -V -p " + shell_quote(public_key_path) + " -m " +
                          shell_quote(area + "/" + list_name) + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
  }
  // A failure is one line on standard error, nothing on standard output.
  void expect_one_line_failure(const run_result &r, int status, const std::string &fragment) {
    EXPECT_EQ(status, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("ostrand-publish: ")) << r.err;
    EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(fragment)) << r.err;
  }

  temp_dir dir;
  std::string area;
};

TEST_F(publish_tool_test, keygen_add_and_sign_give_what_minisign_verifies) {
  run_result r = run("keygen --key k.pem --pub k.pub");
  ASSERT_EQ(0, r.status) << r.err;
  struct stat info;
  ASSERT_EQ(0, stat((dir / "k.pem").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  std::string public_line = read_file(dir / "k.pub").substr(read_file(dir / "k.pub").find('\n') + 1);
  public_line.pop_back();
  EXPECT_NE(std::string::npos, r.out.find("-DOSTRAND_UPDATE_PUBLIC_KEYS=" + public_line + " ")) << r.out;

  r = run("add area tamsel_1.099 --key k.pem --expires-in 5");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("New update area in 'area'.\nAdded tamsel_1.099: 8 bytes, SHA-256 " + hex_digest("SHA256", "build 99") +
                "\nList signed with key " +
                read_file(dir / "k.pub").substr(39, 16) + ".\n",
            r.out);
  EXPECT_TRUE(minisign_verifies(dir / "k.pub"));
  std::string signature = read_file(area + "/" + list_name + ".minisig");
  long long expires = static_cast<long long>(time(nullptr)) + 5 * 86400;
  size_t at = signature.find("trusted comment: serial:1 expires:");
  ASSERT_NE(std::string::npos, at) << signature;
  EXPECT_NEAR(static_cast<double>(expires), atof(signature.c_str() + at + 34), 60.0);

  r = run("verify area --pub k.pub");
  EXPECT_EQ(0, r.status) << r.out;
  // 5 days, or 4 once a second has passed since signing.
  EXPECT_NE(std::string::npos, r.out.find(" days left)\nWARNING: the signature expires in ")) << r.out;

  // A wrong passphrase changes nothing.
  std::string list = read_file(area + "/" + list_name);
  expect_one_line_failure(run("add area tamsel_1.100 --key k.pem", "wrong"), 1, "wrong passphrase");
  EXPECT_EQ(list, read_file(area + "/" + list_name));
  EXPECT_FALSE(file_exists_in(area, "tamsel_1.100"));
  expect_one_line_failure(run("sign area --key k.pem", ""), 1, "no passphrase");

  r = run("sign area --key k.pem");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err) << "the same key, no warning";
  EXPECT_NE(std::string::npos, read_file(area + "/" + list_name + ".minisig").find("serial:2 "));
  EXPECT_TRUE(minisign_verifies(dir / "k.pub"));

  expect_one_line_failure(run("sign area --key k.pub"), 1, "'k.pub' is a public key; --key takes the secret key");

  // Another key is refused; --rotate signs with it, with a warning naming
  // both key ids.
  ASSERT_EQ(0, run("keygen --key k2.pem --pub k2.pub").status);
  std::string id = read_file(dir / "k.pub").substr(39, 16);
  std::string id2 = read_file(dir / "k2.pub").substr(39, 16);
  std::string signature_before = read_file(area + "/" + list_name + ".minisig");
  expect_one_line_failure(run("sign area --key k2.pem"), 1,
                          "the area is signed with key " + id + ", not with " + id2 + ": launchers that hold only " +
                              id + " would refuse the list; give --rotate to change keys");
  EXPECT_EQ(signature_before, read_file(area + "/" + list_name + ".minisig"));
  r = run("sign area --key k2.pem --rotate");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("ostrand-publish: warning: the area was signed with key " + id + "; now signed with " + id2 +
                ": launchers built without " + id2 + " will refuse the list\n",
            r.err);
  EXPECT_TRUE(minisign_verifies(dir / "k2.pub"));
}

TEST_F(publish_tool_test, a_minisign_key_signs_through_the_tool) {
  minisign_key minisign(dir.path(), "m");
  ASSERT_TRUE(minisign.ok());
  run_result r = run("add area tamsel_1.099 --key m.key", "");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(minisign_verifies(minisign.public_path));
  r = run("verify area --key-text " + minisign.public_line());
  EXPECT_EQ(0, r.status) << r.out;
}

TEST_F(publish_tool_test, a_list_signed_by_minisign_passes_verify) {
  ASSERT_EQ(0, run("add area tamsel_1.099").status);
  minisign_key minisign(dir.path(), "m");
  ASSERT_TRUE(minisign.ok());
  long long expires = static_cast<long long>(time(nullptr)) + 20 * 86400;
  ASSERT_TRUE(minisign.sign(area + "/" + list_name, "serial:42 expires:" + std::to_string(expires)));
  run_result r = run("verify area --pub m.pub");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("serial 42")) << r.out;

  // The next signature by the tool continues from minisign's serial.
  ASSERT_EQ(0, run("sign area --key m.key", "").status);
  EXPECT_NE(std::string::npos, read_file(area + "/" + list_name + ".minisig").find("serial:43 "));
  EXPECT_TRUE(minisign_verifies(minisign.public_path));

  // A well-formed key that did not sign it.
  r = run("verify area --key-text RWQ" + std::string(53, 'A'));
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("unknown key")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Result: FAILED, ")) << r.out;
}

TEST_F(publish_tool_test, keygen_never_replaces_a_file_and_needs_a_passphrase_source) {
  ASSERT_TRUE(write_file(dir / "old.pub", "keep"));
  expect_one_line_failure(run("keygen --key new.pem --pub old.pub"), 1, "never replaced");
  EXPECT_FALSE(file_exists_in(dir.path(), "new.pem"));
  EXPECT_EQ("keep", read_file(dir / "old.pub"));
  ASSERT_TRUE(write_file(dir / "old.pem", "keep"));
  expect_one_line_failure(run("keygen --key old.pem --pub new.pub"), 1, "never replaced");
  EXPECT_EQ("keep", read_file(dir / "old.pem"));

  // A public key that cannot be written takes the secret key back out.
  expect_one_line_failure(run("keygen --key k8.pem --pub nodir/k8.pub --no-passphrase", ""), 1, "nodir/k8.pub");
  EXPECT_FALSE(file_exists_in(dir.path(), "k8.pem"));

  expect_one_line_failure(run("keygen --key new.pem --pub new.pub", ""), 1, "no passphrase");
  EXPECT_FALSE(file_exists_in(dir.path(), "new.pem"));
  ASSERT_EQ(0, run("keygen --key new.pem --pub new.pub --no-passphrase", "").status);
  EXPECT_EQ(0u, read_file(dir / "new.pem").find("-----BEGIN PRIVATE KEY-----"));
}

// Two keygens started together (two terminals, a script run twice): each
// passed the "exists already" check before either wrote, both said they
// made the key, and the later one replaced the earlier one's files, so the
// key one admin was told to build into the launcher had no secret left.
TEST_F(publish_tool_test, keygens_started_together_make_one_key_and_the_other_is_refused) {
  ASSERT_TRUE(write_file(dir / "pass.txt", "tiger lily\n"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string key = "k" + std::to_string(round);
    std::string script = "cd " + shell_quote(dir.path()) + " && for i in 1 2; do (timeout 60 " + tool + " keygen --key " +
                         key + ".pem --pub " + key + ".pub --passphrase-file pass.txt >g.$i 2>&1; echo $? >gs.$i) & " +
                         "done; wait";
    ASSERT_EQ(0, system(("env -u OSTRAND_PUBLISH_PASSPHRASE sh -c " + shell_quote(script)).c_str()));
    std::string made, refused;
    for (int i = 1; i <= 2; ++i) {
      std::string status = read_file(dir / ("gs." + std::to_string(i)));
      std::string output = read_file(dir / ("g." + std::to_string(i)));
      (status == "0\n" ? made : refused) += output;
    }
    ASSERT_NE(std::string::npos, made.find("Public key: ")) << made << refused;
    EXPECT_NE(std::string::npos, refused.find("exists already; a key file is never replaced")) << made << refused;
    // The key the successful run printed is the one on disk, and the
    // secret key signs for it.
    std::string id = read_file(dir / (key + ".pub")).substr(39, 16);
    EXPECT_NE(std::string::npos, made.find("key id " + id + "\n")) << made;
    std::string folder = "a" + std::to_string(round);
    ASSERT_EQ(0, mkdir((dir / folder).c_str(), 0755));
    run_result r = run("add " + folder + " tamsel_1.099 --key " + key + ".pem --passphrase-file pass.txt", "");
    EXPECT_NE(std::string::npos, r.out.find("List signed with key " + id + ".")) << r.out << r.err;
  }
}

TEST_F(publish_tool_test, help_usage_errors_and_failures) {
  run_result r = run("--help");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0u, r.out.find("Usage: ostrand-publish COMMAND")) << r.out;
  r = run("prune --help");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0u, r.out.find("Usage: ostrand-publish prune")) << r.out;

  expect_one_line_failure(run(""), 2, "no command");
  expect_one_line_failure(run("add area"), 2, "wrong number of arguments");
  expect_one_line_failure(run("add nowhere tamsel_1.099"), 1, "'nowhere' is not a directory");
  expect_one_line_failure(run("sign area --key none.pem"), 1, "no key file 'none.pem'");
  expect_one_line_failure(run("verify area --pub none.pub"), 1, "no public key file");

  ASSERT_EQ(0, run("add area tamsel_1.099 tamsel_1.100").status);
  r = run("prune area --keep 1");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Removed tamsel_1.100\n", r.out) << "the second named is the older build";
  r = run("verify area --unsigned");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Newest build: tamsel_1.099")) << r.out;
}

TEST_F(publish_tool_test, rollout_pull_and_unpull_as_an_admin_runs_them) {
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  ASSERT_EQ(0, run("add area tamsel_1.099 --key k.pem").status);
  run_result r = run("add area tamsel_1.100 --key k.pem --rollout 25");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Added tamsel_1.100: 9 bytes, SHA-256 " + hex_digest("SHA256", "build 100") +
                           ", rollout 25 %\nList signed with key "))
      << r.out;
  EXPECT_TRUE(minisign_verifies(dir / "k.pub")) << "minisign takes the comment with its controls";
  r = run("verify area --pub k.pub");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nRollout: tamsel_1.100 at 25 %\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nNewest build: tamsel_1.100 (rollout 25 %), then tamsel_1.099\n")) << r.out;

  auto before = folder_contents(area);
  expect_one_line_failure(run("rollout area tamsel_1.100 10 --key k.pem"), 1, "needs --force");
  expect_one_line_failure(run("rollout area tamsel_1.098 50 --key k.pem"), 1, "'tamsel_1.098' is not listed");
  expect_one_line_failure(run("rollout area tamsel_1.100 50"), 2, "need --key");
  EXPECT_EQ(before, folder_contents(area));
  r = run("rollout area tamsel_1.100 25 --key k.pem");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("tamsel_1.100 is at 25 % already; nothing changed.\n", r.out);
  EXPECT_EQ(before, folder_contents(area));
  r = run("rollout area tamsel_1.100 100 --key k.pem");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Rollout of tamsel_1.100: 100 %, every player (was 25 %).\nList signed with key ")) << r.out;
  EXPECT_EQ(std::string::npos, read_file(area + "/" + list_name + ".minisig").find("rollout:"));

  r = run("pull area tamsel_1.100 --key k.pem");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Pulled tamsel_1.100: out of the list; launchers that hold it remove it.\n")) << r.out;
  EXPECT_FALSE(file_exists_in(area, "tamsel_1.100"));
  EXPECT_TRUE(minisign_verifies(dir / "k.pub"));
  r = run("verify area --pub k.pub");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nPulled: tamsel_1.100\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nNewest build: tamsel_1.099\n")) << r.out;
  EXPECT_NE(std::string::npos, read_file(area + "/" + list_name + ".minisig").find(" pulled:tamsel_1.100\n"));

  // Pulling the last ordinary build is allowed, with a warning.
  r = run("pull area tamsel_1.099 --key k.pem");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("ostrand-publish: warning: the list names no ordinary build now: launchers that hold only pulled builds "
            "have none to boot\n",
            r.err);
  EXPECT_NE(std::string::npos,
            read_file(area + "/" + list_name + ".minisig").find(" pulled:tamsel_1.100,tamsel_1.099\n"));

  r = run("unpull area tamsel_1.100 --key k.pem");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Unpulled tamsel_1.100: launchers that hold it keep it again.\n")) << r.out;
  EXPECT_NE(std::string::npos, read_file(area + "/" + list_name + ".minisig").find(" pulled:tamsel_1.099\n"));
  EXPECT_TRUE(minisign_verifies(dir / "k.pub"));

  // Another key changes nothing without --rotate.
  ASSERT_EQ(0, run("keygen --key k2.pem --pub k2.pub --no-passphrase").status);
  before = folder_contents(area);
  for (const char *command : {"pull area tamsel_1.098", "unpull area tamsel_1.099", "sign area", "prune area --keep 1"})
    expect_one_line_failure(run(std::string(command) + " --key k2.pem"), 1, "give --rotate to change keys");
  EXPECT_EQ(before, folder_contents(area));
  r = run("unpull area tamsel_1.099 --key k2.pem --rotate");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("warning: the area was signed with key ")) << r.err;
  EXPECT_TRUE(minisign_verifies(dir / "k2.pub"));
}

TEST_F(publish_tool_test, an_unsigned_area_is_a_choice_said_out_loud) {
  run_result r = run("add area tamsel_1.099");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("ostrand-publish: warning: the new area is not signed: launchers built with keys refuse its list (give "
            "--key, or --unsigned when the launchers have no keys)\n",
            r.err);
  r = run("add area tamsel_1.100");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err) << "an unsigned area exists already";

  r = run("verify area");
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nSignature: not checked (no key given)\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nResult: FAILED, no key given")) << r.out;
  r = run("verify area --unsigned");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nSignature: not checked (no key given)\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nResult: OK, a launcher would install from this list.\n")) << r.out;
  expect_one_line_failure(run("verify area --unsigned --pub k.pub"), 2, "not both");

  temp_dir other;
  ASSERT_TRUE(write_file(other / "tamsel_1.099", "x"));
  ASSERT_EQ(0, mkdir((other / "area").c_str(), 0755));
  r = run("add " + shell_quote(other / "area") + " " + shell_quote(other / "tamsel_1.099") + " --unsigned");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
}

// Every file of the area below the server's /downloads/tamsel_v3/.
bool serve_area(const nginx_server &server, const std::string &area) {
  for (const auto &entry : std::filesystem::directory_iterator(area))
    if (!server.put_file("downloads/tamsel_v3/" + entry.path().filename().string(), read_file(entry.path().string())))
      return false;
  return true;
}

TEST_F(publish_tool_test, verify_reaches_https_servers_and_every_mirror) {
  temp_dir pki;
  ASSERT_TRUE(make_test_pki(pki.path()));
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  ASSERT_EQ(0, run("add area tamsel_1.099 --key k.pem").status);
  nginx_server secure("", pki / "good.pem", pki / "good.key");
  nginx_server plain;
  nginx_server stale;
  ASSERT_TRUE(secure.running() && plain.running() && stale.running()) << secure.failure() << plain.failure();
  ASSERT_TRUE(serve_area(secure, area) && serve_area(plain, area) && serve_area(stale, area));
  ASSERT_TRUE(stale.put_file("downloads/tamsel_v3/tamsel_1.099", "build 98"));

  const std::string https = "https://127.0.0.1:" + std::to_string(secure.port());
  const std::string ca = "OSTRAND_UPDATE_CA_FILE=" + shell_quote(pki / "ca.pem");
  run_result r = run("verify " + https + " --pub k.pub", "", ca);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("List: " + https + "/downloads/tamsel_v3/, 1 records")) << r.out;

  r = run("verify " + https + " --pub k.pub", "");
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PROBLEM: certificate check failed: unable to get local issuer certificate"))
      << r.out;

  r = run("verify " + https + "," + plain.host_port() + " --pub k.pub", "", ca);
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("List: http://" + plain.host_port() + "/downloads/tamsel_v3/")) << r.out;

  r = run("verify " + plain.host_port() + ",http://" + stale.host_port() + " --pub k.pub", "");
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PROBLEM: 'tamsel_1.099' (8 bytes): wrong hash")) << r.out;
  EXPECT_EQ(1, stale.count_requests("tamsel_1.099"));
}

// What a signed area's signature file says of itself.
std::string trusted_comment(const std::string &area) {
  std::string signature = read_file(area + "/" + list_name + ".minisig");
  size_t at = signature.find("\ntrusted comment: ");
  if (at == std::string::npos) return "";
  at += 18;
  return signature.substr(at, signature.find('\n', at) - at);
}

long long serial_of(const std::string &area) {
  std::string comment = trusted_comment(area);
  return comment.compare(0, 7, "serial:") == 0 ? atoll(comment.c_str() + 7) : -1;
}

// The names the area's list holds, newest first (read by the launcher's own
// parser, through the publisher).
std::vector<std::string> listed_in(const std::string &area) {
  std::vector<publish_record> records;
  std::string error;
  EXPECT_EQ(1, publish_area_read_list(area.c_str(), &records, &error)) << error;
  std::vector<std::string> names;
  for (const publish_record &record : records) names.push_back(record.name);
  return names;
}

TEST_F(publish_tool_test, adds_started_together_take_turns_and_lose_no_build) {
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  ASSERT_EQ(0, run("add area tamsel_1.099 --key k.pem").status);
  long long serial = serial_of(area);
  ASSERT_EQ(1, serial);
  // Eight real processes at once, each bounded; each writes its status.
  const int adds = 8;
  std::string script = "cd " + shell_quote(dir.path()) + " && for i in $(seq 1 " + std::to_string(adds) +
                       "); do echo \"build $i\" > tamsel_2.$i; done; for i in $(seq 1 " + std::to_string(adds) +
                       "); do (timeout 120 " + tool +
                       " add area tamsel_2.$i --key k.pem --deltas 1 >out.$i 2>&1; echo $? > status.$i) & done; wait";
  ASSERT_EQ(0, system(("env -u OSTRAND_PUBLISH_PASSPHRASE sh -c " + shell_quote(script)).c_str()));
  for (int i = 1; i <= adds; ++i)
    EXPECT_EQ("0\n", read_file(dir / ("status." + std::to_string(i)))) << read_file(dir / ("out." + std::to_string(i)));
  std::vector<std::string> names = listed_in(area);
  EXPECT_EQ(static_cast<size_t>(adds + 1), names.size());
  for (int i = 1; i <= adds; ++i)
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "tamsel_2." + std::to_string(i))) << i;
  EXPECT_EQ(serial + adds, serial_of(area)) << "one serial per add";
  EXPECT_TRUE(minisign_verifies(dir / "k.pub"));
  EXPECT_EQ(0, run("verify area --pub k.pub").status);
}

// Holds an area's lock in a child process, as another run of the tool
// would (a lockf lock held by the test itself would end as soon as the test
// reads the lock file).
class lock_holder {
 public:
  explicit lock_holder(const std::string &path) {
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid = fork();
    if (pid == 0) {
      int fd = -1, error_number = 0;
      char held = zarn_try_get_file_lock_result(path.c_str(), &fd, &error_number) == zarn_lock_taken ? 'y' : 'n';
      alarm(120);  // never outlives a test that fails to release it
      if (write(from_child[1], &held, 1) == 1) {
        char c;
        if (read(to_child[0], &c, 1) < 0) _exit(1);
      }
      _exit(0);
    }
    char held = 'n';
    taken = pid > 0 && read(from_child[0], &held, 1) == 1 && held == 'y';
  }
  ~lock_holder() { release(); }
  bool held() const { return taken; }
  void release() {
    if (pid <= 0) return;
    char c = 'x';
    if (write(to_child[1], &c, 1) != 1) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    pid = -1;
  }

 private:
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  pid_t pid = -1;
  bool taken = false;
};

TEST_F(publish_tool_test, a_held_lock_makes_every_change_wait_then_give_up_in_one_line) {
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  ASSERT_EQ(0, run("add area tamsel_1.099 --key k.pem").status);
  ASSERT_EQ(0, run("pull area tamsel_1.098 --key k.pem --force").status);
  lock_holder other_run(area + "/lock.tmp");
  ASSERT_TRUE(other_run.held());
  auto before = folder_contents(area);
  for (const char *command :
       {"add area tamsel_1.100 --key k.pem", "add area tamsel_1.100 --new --key k.pem", "sign area --key k.pem",
        "sign area --refresh --key k.pem",
        "prune area --keep 1 --key k.pem", "rollout area tamsel_1.099 50 --key k.pem",
        "pull area tamsel_1.097 --force --key k.pem", "unpull area tamsel_1.098 --key k.pem"})
    expect_one_line_failure(run(std::string(command) + " --wait 1"), 1,
                            "another ostrand-publish is changing 'area' (it holds area/lock.tmp); gave up after 1 s");
  EXPECT_EQ(before, folder_contents(area));
  // Reading needs no lock: status, verify and a dry run go on at once.
  EXPECT_EQ(0, run("status area").status);
  EXPECT_EQ(0, run("verify area --pub k.pub").status);
  EXPECT_EQ(0, run("add area tamsel_1.100 --key k.pem --dry-run --wait 0").status);

  // A run that waits takes the lock once it is free.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    other_run.release();
  });
  run_result r = run("add area tamsel_1.100 --key k.pem --wait 60");
  releaser.join();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"tamsel_1.100", "tamsel_1.099"}), listed_in(area));
  // The lock file is never a build, never listed, and private.
  expect_one_line_failure(run("add area lock.tmp --key k.pem"), 1, "is a name launchers use for their own files");
  struct stat info;
  ASSERT_EQ(0, stat((area + "/lock.tmp").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(publish_tool_test, add_refuses_a_folder_that_is_not_an_area_and_says_when_it_makes_one) {
  ASSERT_EQ(0, run("add area tamsel_1.099 --unsigned").status);
  ASSERT_EQ(0, mkdir((area + "/sub").c_str(), 0755));
  ASSERT_EQ(0, mkdir((dir / "other").c_str(), 0755));
  ASSERT_TRUE(write_file(dir / "other/index.html", "<p>"));
  ASSERT_EQ(0, run("add area tamsel_1.100 --unsigned").status);  // deltas/ now exists
  struct {
    const char *folder;
    std::string reason;
  } refused[] = {
      {".", "'.' holds the update area '"},
      {"area/deltas", "'area/deltas' is inside the deltas folder '"},
      {"area/deltas/tamsel_1.100", "is inside the deltas folder '"},
      {"area/sub", "'area/sub' is inside the update area '"},
      {"other", "'other' is not an update area: it holds files but no " + std::string(list_name) +
                    "; give the area's folder, or --new to make a new area here"},
  };
  for (const auto &c : refused) {
    auto area_before = folder_contents(area);
    auto other_before = folder_contents(dir / "other");
    SCOPED_TRACE(c.folder);
    expect_one_line_failure(run(std::string("add ") + c.folder + " tamsel_1.101 --unsigned"), 1, c.reason);
    // Refused before the lock: not even a lock file is left behind.
    EXPECT_EQ(area_before, folder_contents(area));
    EXPECT_EQ(other_before, folder_contents(dir / "other"));
    EXPECT_FALSE(file_exists_in(dir.path(), "lock.tmp"));
  }
  EXPECT_EQ(1, run("add . tamsel_1.101 --unsigned --new").status) << "--new never makes an area above one";

  // --new makes a new area in a folder that holds other files; an empty
  // folder needs nothing, as scripts expect; both say so in one line.
  ASSERT_TRUE(write_file(dir / "tamsel_1.101", "build 101"));
  run_result r = run("add other tamsel_1.101 --unsigned --new");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("New update area in 'other'.\nAdded tamsel_1.101: ")) << r.out;
  ASSERT_EQ(0, mkdir((dir / "empty").c_str(), 0755));
  r = run("add empty tamsel_1.101 --unsigned");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("New update area in 'empty'.\nAdded tamsel_1.101: ")) << r.out;
  r = run("add area tamsel_1.101 --unsigned --new");
  EXPECT_EQ(0, r.status) << "an area stays an area: " << r.err;
  EXPECT_EQ(0u, r.out.find("Added tamsel_1.101: ")) << r.out;

  // The other commands take only an area.
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  expect_one_line_failure(run("sign empty2 --key k.pem"), 1, "'empty2' is not a directory");
  ASSERT_EQ(0, mkdir((dir / "empty2").c_str(), 0755));
  expect_one_line_failure(run("sign empty2 --key k.pem"), 1, "'empty2' is not an update area: it holds no ");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "empty2"));
}

// An area that lost its list (a sync that stopped half-way, a slip of rm)
// still holds its signature and builds: a list made from nothing would drop
// every build from the area with exit 0.
TEST_F(publish_tool_test, an_area_that_lost_its_list_is_refused_not_started_again) {
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  ASSERT_EQ(0, run("add area tamsel_1.099 --key k.pem").status);
  ASSERT_EQ(0, run("add area tamsel_1.100 --key k.pem").status);
  ASSERT_EQ(0, unlink((area + "/" + list_name).c_str()));
  ASSERT_TRUE(write_file(dir / "tamsel_1.101", "build 101"));
  auto before = folder_contents(area);
  const std::string reason = "'area' holds the signature " + list_name + ".minisig but not the list " + list_name +
                             ": restore the list from a backup of the area";
  for (const char *command : {"add area tamsel_1.101 --key k.pem", "add area tamsel_1.101 --key k.pem --dry-run",
                              "prune area --keep 1 --key k.pem", "status area"}) {
    SCOPED_TRACE(command);
    expect_one_line_failure(run(command), 1, reason);
    EXPECT_EQ(before, folder_contents(area));
  }
  EXPECT_NE(std::string::npos, run("add area tamsel_1.101 --key k.pem").err.find("or give --new to start the list"));
  // Asked for, the list starts again and the serial goes on.
  run_result r = run("add area tamsel_1.101 --key k.pem --new");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::vector<std::string>{"tamsel_1.101"}, listed_in(area));
  EXPECT_EQ(3, serial_of(area));
}

// A build the admin copied into the area first is the only copy there is:
// an add that fails later takes out what it copied, never that file.
TEST_F(publish_tool_test, a_failed_add_keeps_a_build_that_was_in_the_area_already) {
  ASSERT_EQ(0, run("add area tamsel_1.099 --unsigned").status);
  ASSERT_TRUE(write_file(area + "/tamsel_1.101", "the only copy"));
  // The delta cannot be written: deltas/ is a file.
  std::filesystem::remove_all(area + "/deltas");
  ASSERT_TRUE(write_file(area + "/deltas", "x"));
  expect_one_line_failure(run("add area area/tamsel_1.101 --unsigned"), 1, "could not be written");
  EXPECT_EQ("the only copy", read_file(area + "/tamsel_1.101"));
  EXPECT_EQ((std::vector<std::string>{"tamsel_1.099"}), listed_in(area));
  // A build copied in from elsewhere is taken out again.
  ASSERT_TRUE(write_file(dir / "tamsel_1.102", "build 102"));
  expect_one_line_failure(run("add area tamsel_1.102 --unsigned"), 1, "could not be written");
  EXPECT_FALSE(file_exists_in(area, "tamsel_1.102"));
  ASSERT_EQ(0, unlink((area + "/deltas").c_str()));
  run_result r = run("add area area/tamsel_1.101 --unsigned");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("the only copy", read_file(area + "/tamsel_1.101"));
}

TEST_F(publish_tool_test, pulling_a_name_never_listed_needs_force) {
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  ASSERT_EQ(0, run("add area tamsel_1.099 tamsel_1.100 --key k.pem").status);
  auto before = folder_contents(area);
  expect_one_line_failure(run("pull area tamsel_1.1000 --key k.pem"), 1,
                          "'tamsel_1.1000' is not listed (a typo?); pulling a name the list does not hold, for a "
                          "build pruned before it was found bad, needs --force");
  EXPECT_EQ(before, folder_contents(area));
  run_result r = run("pull area tamsel_1.1000 --key k.pem --force");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Pulled tamsel_1.1000: not listed, marked for the launchers that hold it.\n")) << r.out;
  EXPECT_NE(std::string::npos, trusted_comment(area).find(" pulled:tamsel_1.1000")) << trusted_comment(area);
  r = run("pull area tamsel_1.100 --key k.pem");
  EXPECT_EQ(0, r.status) << "a listed name needs no --force: " << r.err;
}

TEST_F(publish_tool_test, a_dry_run_of_every_change_writes_nothing_and_says_what_it_would) {
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  ASSERT_EQ(0, run("add area tamsel_1.099 --key k.pem").status);
  ASSERT_EQ(0, run("add area tamsel_1.100 --key k.pem --rollout 20").status);
  ASSERT_EQ(0, run("pull area tamsel_1.097 --key k.pem --force").status);
  ASSERT_TRUE(write_file(dir / "tamsel_1.101", "build 101"));
  auto before = folder_contents(area);
  struct {
    const char *command;
    std::vector<std::string> plan;  // lines the output holds, in order
  } cases[] = {
      {"add area tamsel_1.101 --key k.pem",
       {"Would copy tamsel_1.101 to tamsel_1.101 (9 bytes)\n",
        "Would write deltas/tamsel_1.101/" + hex_digest("SHA256", "build 100") + ".zst (the delta from tamsel_1.100)\n",
        "Would write " + list_name + " (3 records, ", "Would write " + list_name + ".minisig (trusted comment: serial:4 "}},
      {"add fresh tamsel_1.101 --unsigned",
       {"Would make 'fresh' a new update area.\n", "Would copy tamsel_1.101 to tamsel_1.101 (9 bytes)\n"}},
      {"sign area --key k.pem --expires-in 3", {"Would write " + list_name + ".minisig (trusted comment: serial:4 "}},
      {"sign area --refresh --key k.pem", {"Would write " + list_name + ".minisig (trusted comment: serial:4 "}},
      {"prune area --keep 1 --key k.pem",
       {"Would write " + list_name + " (1 records, ", "Would remove tamsel_1.099 and the deltas to it\n"}},
      {"rollout area tamsel_1.100 50 --key k.pem", {" rollout:tamsel_1.100=50 pulled:tamsel_1.097)\n"}},
      {"pull area tamsel_1.100 --key k.pem",
       {"Would write " + list_name + " (1 records, ", " pulled:tamsel_1.097,tamsel_1.100)\n",
        "Would remove tamsel_1.100 and the deltas to it\n"}},
      {"pull area tamsel_1.096 --force --key k.pem", {" pulled:tamsel_1.097,tamsel_1.096)\n"}},
      {"unpull area tamsel_1.097 --key k.pem", {"Would write " + list_name + ".minisig (trusted comment: serial:4 "}},
  };
  ASSERT_EQ(0, mkdir((dir / "fresh").c_str(), 0755));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    run_result r = run(std::string(c.command) + " --dry-run");
    EXPECT_EQ(0, r.status) << r.err;
    size_t at = 0;
    for (const std::string &line : c.plan) {
      at = r.out.find(line, at);
      EXPECT_NE(std::string::npos, at) << line << "\nin:\n" << r.out;
    }
    EXPECT_EQ(r.out.size() - strlen("Dry run: nothing was written.\n"), r.out.rfind("Dry run: nothing was written.\n"))
        << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Added")) << r.out;
    EXPECT_EQ(before, folder_contents(area)) << "byte-equal";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "fresh"));
  // A dry run refuses what the run would refuse, with the same line.
  expect_one_line_failure(run("pull area tamsel_1.095 --key k.pem --dry-run"), 1, "needs --force");
  expect_one_line_failure(run("rollout area tamsel_1.100 10 --key k.pem --dry-run"), 1, "needs --force");
  EXPECT_EQ(before, folder_contents(area));
}

// The tool run as a user other than the area's owner ("nobody"), when the
// tests run as root; empty otherwise (the run is the owner's then).
std::string as_other_user() { return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : ""; }

TEST_F(publish_tool_test, a_restrictive_umask_still_gives_a_web_server_every_file) {
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  const std::string umask = "umask 077; ";
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub", "correct horse", "", umask).status);
  ASSERT_EQ(0, run("add area tamsel_1.099 --key k.pem", "correct horse", "", umask).status);
  ASSERT_EQ(0, run("add area tamsel_1.100 --key k.pem", "correct horse", "", umask).status);
  int files = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(area)) {
    struct stat info;
    ASSERT_EQ(0, lstat(entry.path().c_str(), &info));
    std::string name = entry.path().filename().string();
    SCOPED_TRACE(entry.path().string());
    if (name == "lock.tmp") {
      EXPECT_EQ(0600u, info.st_mode & 0777);
      continue;
    }
    EXPECT_EQ(S_ISDIR(info.st_mode) ? 0755u : 0644u, info.st_mode & 0777);
    if (S_ISREG(info.st_mode) && geteuid() == 0) {
      // Read as a web server's user would.
      std::string command = as_other_user() + " cat " + shell_quote(entry.path().string()) + " >/dev/null 2>&1";
      EXPECT_EQ(0, system(command.c_str()));
    }
    files += S_ISREG(info.st_mode);
  }
  EXPECT_EQ(7, files) << "two builds, the delta, the list and its signature, and both lists under their digest";
  struct stat key;
  ASSERT_EQ(0, stat((dir / "k.pem").c_str(), &key));
  EXPECT_EQ(0600u, key.st_mode & 0777) << "the secret key stays private";

  run_result r = run("verify area --pub k.pub");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("WARNING")) << r.out;
  ASSERT_EQ(0, chmod((area + "/tamsel_1.099").c_str(), 0600));
  ASSERT_EQ(0, chmod((area + "/deltas/tamsel_1.100").c_str(), 0700));
  r = run("verify area --pub k.pub");
  EXPECT_NE(std::string::npos, r.out.find("WARNING: the folder 'area/deltas/tamsel_1.100' (mode 0700) cannot be read "
                                          "by a web server running as another user"))
      << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("WARNING: 'area/tamsel_1.099' (mode 0600) cannot be read by a web server running as another user"))
      << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("lock.tmp")) << r.out;
}

// An area an older run made under umask 077 (files 0600, folders 0700):
// the deltas of a new build go into deltas/, which must open for the web
// server, or every one of them answers 403.
TEST_F(publish_tool_test, new_deltas_in_an_area_made_under_a_strict_umask_can_be_served) {
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, run("add area tamsel_1.099 --unsigned").status);
  ASSERT_EQ(0, run("add area tamsel_1.100 --unsigned").status);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(area))
    ASSERT_EQ(0, chmod(entry.path().c_str(), entry.is_directory() ? 0700 : 0600));
  ASSERT_TRUE(write_file(dir / "tamsel_1.101", "build 101"));
  ASSERT_EQ(0, run("add area tamsel_1.101 --unsigned", "correct horse", "", "umask 077; ").status);
  std::string delta = area + "/deltas/tamsel_1.101/" + hex_digest("SHA256", "build 100") + ".zst";
  for (const std::string &path : {area + "/deltas", area + "/deltas/tamsel_1.101", delta}) {
    SCOPED_TRACE(path);
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(S_ISDIR(info.st_mode) ? 0755u : 0644u, info.st_mode & 0777);
  }
  if (geteuid() == 0) {
    EXPECT_EQ(0, system((as_other_user() + " cat " + shell_quote(delta) + " >/dev/null 2>&1").c_str()));
  }
  // The older files keep their modes (verify names them); the tool opens
  // only the folders it writes into.
  run_result r = run("verify area --unsigned");
  EXPECT_NE(std::string::npos, r.out.find("'area/tamsel_1.099' (mode 0600)")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("folder 'area/deltas'")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("area/deltas/tamsel_1.101")) << r.out;
}

TEST_F(publish_tool_test, a_write_error_names_the_systems_reason) {
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, run("add area tamsel_1.099 --unsigned").status);
  // The area is the owner's and not writable for the run; its lock file is
  // open to it, so that the first write is what fails.
  ASSERT_EQ(0, chmod((area + "/lock.tmp").c_str(), 0666));
  ASSERT_EQ(0, chmod(area.c_str(), 0555));
  auto before = folder_contents(area);
  expect_one_line_failure(run("add area tamsel_1.100 --unsigned", "", as_other_user()), 1,
                          "cannot write 'area/tamsel_1.100': Permission denied");
  EXPECT_EQ(before, folder_contents(area));
  ASSERT_EQ(0, chmod(area.c_str(), 0755));
  // A lock file that cannot be opened says why too.
  ASSERT_EQ(0, chmod((area + "/lock.tmp").c_str(), 0600));
  if (geteuid() == 0)
    expect_one_line_failure(run("add area tamsel_1.100 --unsigned", "", as_other_user()), 1,
                            "cannot lock the area ('area/lock.tmp'): Permission denied");
}

TEST_F(publish_tool_test, a_passphrase_from_a_file_or_a_descriptor_is_never_shown) {
  ASSERT_TRUE(write_file(dir / "pass.txt", "tiger lily\n"));
  ASSERT_TRUE(write_file(dir / "wrong.txt", "tiger lilies\n"));
  ASSERT_TRUE(write_file(dir / "crlf.txt", "tiger lily\r\n"));
  // Every run's output, each searched for the passphrase at the end.
  std::vector<run_result> runs;
  auto seen = [&](const run_result &result) {
    runs.push_back(result);
    return result;
  };
  run_result r = seen(run("keygen --key k.pem --pub k.pub --passphrase-file pass.txt", ""));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Secret key: k.pem (encrypted with your passphrase;")) << r.out;
  // The file comes before the environment, the line end is not part of it.
  r = seen(run("add area tamsel_1.099 --key k.pem --passphrase-file pass.txt", "a wrong one"));
  EXPECT_EQ(0, r.status) << r.err;
  r = seen(run("add area tamsel_1.100 --key k.pem --passphrase-fd 3 3<pass.txt", ""));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(2, serial_of(area));
  // A file written on Windows ends its line in CR LF.
  r = seen(run("sign area --key k.pem --passphrase-file crlf.txt", ""));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3, serial_of(area));
  // The tool's standard input is /dev/null here: an empty passphrase.
  expect_one_line_failure(seen(run("sign area --key k.pem --passphrase-fd 0", "")), 1, "empty passphrase");
  expect_one_line_failure(seen(run("sign area --key k.pem --passphrase-file wrong.txt", "")), 1, "wrong passphrase");
  expect_one_line_failure(seen(run("sign area --key k.pem --passphrase-file none.txt", "")), 1,
                          "cannot read the passphrase file 'none.txt': No such file or directory");
  expect_one_line_failure(seen(run("sign area --key k.pem --passphrase-fd 9", "")), 1,
                          "cannot read the passphrase from descriptor 9: Bad file descriptor");
  EXPECT_EQ(3, serial_of(area)) << "no refused run signed";
  for (const run_result &each : runs)
    for (const std::string &output : {each.out, each.err}) EXPECT_EQ(std::string::npos, output.find("tiger")) << output;
}

TEST_F(publish_tool_test, version_and_status_show_what_an_area_holds) {
  run_result r = run("--version");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0u, r.out.find("ostrand-publish ")) << r.out;
  EXPECT_EQ(r.out.size() - 1, r.out.find('\n')) << r.out;
  EXPECT_GT(r.out.size(), strlen("ostrand-publish \n"));

  ASSERT_EQ(0, run("add area tamsel_1.099 --unsigned").status);
  r = run("status area");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Area: area\nSignature: none (the list is unsigned)\nBuilds, newest first: 1\n"
            "  tamsel_1.099  ordinary            8 bytes  deltas: none\n",
            r.out);

  temp_dir signed_dir;
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  std::string id = read_file(dir / "k.pub").substr(39, 16);
  ASSERT_EQ(0, mkdir((dir / "s").c_str(), 0755));
  ASSERT_TRUE(write_file(dir / "tamsel_1.100_beta", "beta 100"));
  ASSERT_TRUE(write_file(dir / "tamsel_1.101", "build 101"));
  ASSERT_EQ(0, run("add s tamsel_1.099 --key k.pem").status);
  ASSERT_EQ(0, run("add s tamsel_1.100 --key k.pem").status);
  ASSERT_EQ(0, run("add s tamsel_1.100_beta --beta --key k.pem").status);
  ASSERT_EQ(0, run("add s tamsel_1.101 --key k.pem --rollout 25").status);
  ASSERT_EQ(0, run("pull s tamsel_1.100 --key k.pem").status);
  // A delta of a kind to come shows beside the zstd ones.
  ASSERT_TRUE(write_file(dir / ("s/deltas/tamsel_1.101/" + hex_digest("SHA256", "build 99") + ".xyz"), "x"));
  r = run("status s");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Area: s\nSignature: serial 5, expires ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(" days left), key " + id + " (as the area says; verify checks it)\n"))
      << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("Builds, newest first: 3\n"
                       "  tamsel_1.101       ordinary            9 bytes  deltas: 1 xyz, 2 zst, rollout 25 %\n"
                       "  tamsel_1.100_beta  beta                8 bytes  deltas: none\n"
                       "  tamsel_1.099       ordinary            8 bytes  deltas: none\n"
                       "Pulled: tamsel_1.100\n"))
      << r.out;
  expect_one_line_failure(run("status nowhere"), 1, "'nowhere' is not an update area");
}

TEST_F(publish_tool_test, sign_refresh_renews_only_the_list_its_signature_vouches_for) {
  ASSERT_EQ(0, run("keygen --key k.pem --pub k.pub --no-passphrase").status);
  ASSERT_EQ(0, run("add area tamsel_1.099 --key k.pem --expires-in 2").status);
  ASSERT_EQ(0, run("add area tamsel_1.100 --key k.pem --rollout 40 --expires-in 2").status);
  std::string list = read_file(area + "/" + list_name);
  run_result r = run("verify area --pub k.pub");
  EXPECT_NE(std::string::npos, r.out.find("WARNING: the signature expires in ")) << r.out;

  r = run("sign area --refresh --key k.pem --expires-in 20");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Signature refreshed: serial 3, expires ")) << r.out;
  EXPECT_EQ(list, read_file(area + "/" + list_name)) << "the same content";
  std::string comment = trusted_comment(area);
  EXPECT_NE(std::string::npos, comment.find(" rollout:tamsel_1.100=40")) << comment;
  long long expires = atoll(comment.c_str() + comment.find("expires:") + 8);
  EXPECT_NEAR(static_cast<double>(time(nullptr) + 20 * 86400), static_cast<double>(expires), 60.0);
  EXPECT_TRUE(minisign_verifies(dir / "k.pub"));
  r = run("verify area --pub k.pub");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("WARNING")) << r.out;

  // A list changed behind the signature's back is not blessed by a timer.
  temp_dir other;
  ASSERT_EQ(0, mkdir((other / "a").c_str(), 0755));
  ASSERT_EQ(0, run("add " + shell_quote(other / "a") + " tamsel_1.099 --unsigned").status);
  ASSERT_TRUE(write_file(area + "/" + list_name, read_file(other / ("a/" + list_name))));
  auto before = folder_contents(area);
  expect_one_line_failure(run("sign area --refresh --key k.pem"), 1,
                          "the list does not match the area's signature: it changed after it was signed");
  EXPECT_EQ(before, folder_contents(area));
  // Nor another key, nor an area without a signature.
  ASSERT_EQ(0, run("keygen --key k2.pem --pub k2.pub --no-passphrase").status);
  ASSERT_TRUE(write_file(area + "/" + list_name, list));
  expect_one_line_failure(run("sign area --refresh --key k2.pem"), 1, "give --rotate to change keys");
  expect_one_line_failure(run("sign " + shell_quote(other / "a") + " --refresh --key k.pem"), 1,
                          "has no signature (" + list_name + ".minisig) to refresh");
  EXPECT_EQ(0, run("sign area --refresh --key k.pem").status) << "the list as signed again";
}

}  // namespace
