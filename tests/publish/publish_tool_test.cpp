// The ostrand-publish program as an admin runs it, beside the real minisign.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include <filesystem>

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
  run_result run(const std::string &arguments, const std::string &passphrase = "correct horse",
                 const std::string &more_environment = "") {
    std::string environment = passphrase.empty() ? "env -u OSTRAND_PUBLISH_PASSPHRASE "
                                                 : "env OSTRAND_PUBLISH_PASSPHRASE=" + shell_quote(passphrase) + " ";
    environment += more_environment + " ";
    std::string command = "cd " + shell_quote(dir.path()) + " && " + environment + "setsid -w " + tool + " " +
                          arguments + " >out.txt 2>err.txt </dev/null";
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
  EXPECT_EQ("Added tamsel_1.099: 8 bytes, SHA-256 " + hex_digest("SHA256", "build 99") + "\nList signed with key " +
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

}  // namespace
