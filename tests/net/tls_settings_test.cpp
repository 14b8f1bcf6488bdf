/*
 * Checks the process-wide TLS settings and the start-up that turns them into global_ssl_context.
 * Setters store cipher list, file names and entropy function; zarn_ssl_startup then applies them,
 * so the tests set first, start second and inspect the resulting context or the captured reports.
 * Since that state outlives a test, the fixture resets it before and after each one. The last
 * tests call the Diffie-Hellman callback and its group functions directly, without a context.
 */
#include "net/tls_settings.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <string>

#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Every test starts and ends with the settings a fresh process has.
class tls_settings : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The pointer is cleared right after the free so that the next reset doesn't free the same
  // context again; SSL_CTX_free accepts null. The last call restores the default cipher list, the
  // one that ends in !aNULL.
  static void reset() {
    SSL_CTX_free(global_ssl_context);
    global_ssl_context = nullptr;
    zarn_ssl_set_rsa_key_file(nullptr);
    zarn_ssl_set_rsa_cert_file(nullptr);
    zarn_ssl_set_rsa_chain_file(nullptr);
    zarn_ssl_set_entropy_function(nullptr);
    zarn_ssl_disable_null_auth();
  }
};

// Counts anonymous ciphers in the context's list; *first_is_anonymous tells
// whether the first TLS 1.2 cipher is one (TLS 1.3 suites come first and are
// not governed by the cipher list).
int anonymous_ciphers(SSL_CTX *context, bool *first_is_anonymous) {
  // The stack belongs to the context and must not be freed here.
  STACK_OF(SSL_CIPHER) *ciphers = SSL_CTX_get_ciphers(context);
  int count = 0;
  bool first_seen = false;
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++) {
    const SSL_CIPHER *c = sk_SSL_CIPHER_value(ciphers, i);
    if (SSL_CIPHER_get_kx_nid(c) == NID_kx_any) continue;  // a TLS 1.3 suite
    bool anonymous = SSL_CIPHER_get_auth_nid(c) == NID_auth_null;
    // When the list holds no TLS 1.2 cipher, *first_is_anonymous is never written, so callers give
    // it a value beforehand.
    if (!first_seen) {
      *first_is_anonymous = anonymous;
      first_seen = true;
    }
    if (anonymous) count++;
  }
  return count;
}

TEST_F(tls_settings, StartsWithTheDefaults) {
  EXPECT_STREQ("HIGH:@STRENGTH:!aNULL", global_ssl_cipher_parms);
  ASSERT_EQ(1, zarn_ssl_startup());
  ASSERT_NE(nullptr, global_ssl_context);
  bool first_anonymous = true;
  EXPECT_EQ(0, anonymous_ciphers(global_ssl_context, &first_anonymous));
}

TEST_F(tls_settings, CipherModesSetTheListAppliedAtStartUp) {
  // Allowing anonymous ciphers only drops the exclusion, so they are in the list but not first.
  // Requiring them puts aNULL in front, yet HIGH still keeps authenticated ciphers behind them.
  // Disabling brings the default back.
  struct {
    const char *(*set)();
    const char *list;
    bool anonymous_allowed;
    bool anonymous_first;
  } cases[] = {
      {zarn_ssl_allow_null_auth, "HIGH:@STRENGTH", true, false},
      {zarn_ssl_require_null_auth, "aNULL:HIGH:@STRENGTH", true, true},
      {zarn_ssl_disable_null_auth, "HIGH:@STRENGTH:!aNULL", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(c.list, c.set());
    EXPECT_STREQ(c.list, global_ssl_cipher_parms);
    ASSERT_EQ(1, zarn_ssl_startup()) << c.list;
    bool first_anonymous = false;
    EXPECT_EQ(c.anonymous_allowed, anonymous_ciphers(global_ssl_context, &first_anonymous) > 0) << c.list;
    EXPECT_EQ(c.anonymous_first, first_anonymous) << c.list;
    // Freed in each round so that the next start-up builds a context from its own list and the old
    // one isn't leaked.
    SSL_CTX_free(global_ssl_context);
    global_ssl_context = nullptr;
  }
}

TEST_F(tls_settings, FileSettersStoreAtMost511Characters) {
  // The field pointers are taken before any setter runs, so the checks below also need the setters
  // to write into the same buffers each time.
  struct {
    const char *(*set)(const char *);
    const char *field;
  } setters[] = {
      {zarn_ssl_set_rsa_key_file, zarn_ssl_rsa_key_filename},
      {zarn_ssl_set_rsa_cert_file, zarn_ssl_rsa_cert_filename},
      {zarn_ssl_set_rsa_chain_file, zarn_ssl_rsa_chain_filename},
  };
  std::string long_path(600, 'p');
  for (const auto &s : setters) {
    EXPECT_STREQ("/etc/x.pem", s.set("/etc/x.pem"));
    EXPECT_STREQ("/etc/x.pem", s.field);
    // 600 characters go in and the first 511 come back; a longer path is cut without a failure
    // being signalled. Null empties the setting.
    EXPECT_EQ(std::string(511, 'p'), s.set(long_path.c_str()));
    EXPECT_EQ(std::string(511, 'p'), s.field);
    EXPECT_STREQ("", s.set(nullptr));
    EXPECT_STREQ("", s.field);
  }
}

// The entropy function takes no argument, so the count has to live outside the test. It is zeroed
// at the start of the test so that a repeated run counts afresh.
int entropy_calls = 0;
void count_entropy_call() { entropy_calls++; }

TEST_F(tls_settings, EntropyFunctionRunsOnceAtStartUp) {
  entropy_calls = 0;
  zarn_ssl_set_entropy_function(count_entropy_call);
  EXPECT_EQ(count_entropy_call, zarn_ssl_extra_entropy_function);
  ASSERT_EQ(1, zarn_ssl_startup());
  EXPECT_EQ(1, entropy_calls);
}

// A self-signed certificate with its key, and a second key that does not match it.
class tls_files : public tls_settings {
 protected:
  temp_dir dir;
  // These initializers use dir, which therefore has to be declared first.
  std::string cert = dir / "cert.pem", key = dir / "key.pem", other_key = dir / "other.pem";
  void SetUp() override {
    // The base SetUp has to be called explicitly, since this override replaces it and the settings
    // would otherwise not be reset.
    tls_settings::SetUp();
    std::string command = "cd '" + dir.path() +
                          "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                          "-subj /CN=localhost >/dev/null 2>&1 && openssl genrsa -out other.pem 2048 >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str()));
  }
};

TEST_F(tls_files, LoadsCertificateKeyAndChain) {
  zarn_ssl_set_rsa_cert_file(cert.c_str());
  zarn_ssl_set_rsa_key_file(key.c_str());
  // The certificate is self-signed, so it can serve as its own chain file.
  zarn_ssl_set_rsa_chain_file(cert.c_str());
  report_capture cap(3);
  ASSERT_EQ(1, zarn_ssl_startup());
  EXPECT_EQ("", cap.text());
  EXPECT_NE(nullptr, SSL_CTX_get0_certificate(global_ssl_context));
  EXPECT_EQ(1, SSL_CTX_check_private_key(global_ssl_context));
}

TEST_F(tls_files, AFileThatCannotBeLoadedFailsStartUpWithItsNameAndTheLibraryError) {
  std::string missing = dir / "missing.pem";
  // The messages are built at run time because they contain the path in the temporary directory.
  struct {
    const char *(*set)(const char *);
    std::string file;
    std::string message;
  } cases[] = {
      {zarn_ssl_set_rsa_chain_file, missing,
       "Error in init_ssl(), unable to load server certificate chain from file '" + missing + "'."},
      {zarn_ssl_set_rsa_cert_file, missing,
       "Error in init_ssl(), unable to load server certificate from file '" + missing + "'."},
      {zarn_ssl_set_rsa_key_file, missing,
       "Error in init_ssl(), unable to load server private key from file '" + missing + "'."},
      // A key that does not belong to the certificate is refused as well.
      {zarn_ssl_set_rsa_key_file, other_key,
       "Error in init_ssl(), unable to load server private key from file '" + other_key + "'."},
  };
  for (const auto &c : cases) {
    // Clears the file names and the context left by the previous case. The good certificate is set
    // before the case's own setter, which may replace it; the key cases need it, as a key can only
    // be found not to match a certificate that has been loaded.
    reset();
    zarn_ssl_set_rsa_cert_file(cert.c_str());
    c.set(c.file.c_str());
    report_capture cap(1);
    EXPECT_EQ(0, zarn_ssl_startup()) << c.message;
    std::string log = cap.text();
    size_t at = log.find(c.message + "\n");
    ASSERT_NE(std::string::npos, at) << log;
    // The library's own error text follows on the next line.
    EXPECT_EQ(0u, log.compare(at + c.message.size() + 1, 6, "error:")) << log;
    EXPECT_NE(nullptr, global_ssl_context);  // kept as created
  }
}

TEST_F(tls_settings, DiffieHellmanCallbackSizesAndWarnings) {
  // Two independent checks show in the table: lengths below 1024 bring the short-key warning, and
  // lengths without a group bring the unsupported warning and a null result. So 1000 gets both,
  // 512 only the first and 8192 only the second. Numbers are padded to four places, hence the
  // extra spaces before 512 and 0.
  struct {
    int length;
    int is_export;
    const char *short_warning;
    const char *unsupported_warning;
    bool has_parameters;
  } cases[] = {
      {512, 1, "Warning in get_tmp_dh_callback(), requested short key length  512, export 1.", nullptr, true},
      {768, 0, "Warning in get_tmp_dh_callback(), requested short key length  768, export 0.", nullptr, true},
      {1024, 0, nullptr, nullptr, true},
      {1536, 0, nullptr, nullptr, true},
      {2048, 0, nullptr, nullptr, true},
      {3072, 0, nullptr, nullptr, true},
      {4096, 0, nullptr, nullptr, true},
      {1000, 0, "Warning in get_tmp_dh_callback(), requested short key length 1000, export 0.",
       "Warning in get_tmp_dh_callback(), unsupported key length 1000, export 0.", false},
      {8192, 1, nullptr, "Warning in get_tmp_dh_callback(), unsupported key length 8192, export 1.", false},
      {0, 0, "Warning in get_tmp_dh_callback(), requested short key length    0, export 0.",
       "Warning in get_tmp_dh_callback(), unsupported key length    0, export 0.", false},
  };
  for (const auto &c : cases) {
    // A new capture for each case, so the text compared below holds only that case's warnings, in
    // the order short, then unsupported.
    report_capture cap(1);
    DH *dh = get_tmp_dh_callback(nullptr, c.is_export, c.length);
    ASSERT_EQ(c.has_parameters, dh != nullptr) << c.length;
    std::string expected;
    if (c.short_warning) expected += std::string(c.short_warning) + "\n";
    if (c.unsupported_warning) expected += std::string(c.unsupported_warning) + "\n";
    EXPECT_EQ(expected, cap.text()) << c.length;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (dh) {
      EXPECT_EQ(c.length, DH_bits(dh));
    }
#pragma GCC diagnostic pop
    if (dh) {
      // The second call must return the same object, so the callback keeps it for later calls and
      // the test doesn't free it.
      EXPECT_EQ(dh, get_tmp_dh_callback(nullptr, c.is_export, c.length)) << "cached per size";
    }
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(tls_settings, DiffieHellmanGroupsAreSafePrimesOfTheirSizeWithGenerator2) {
  struct {
    DH *(*get)();
    int bits;
  } cases[] = {{ssl_get_dh0512, 512},  {ssl_get_dh0768, 768},  {ssl_get_dh1024, 1024}, {ssl_get_dh1536, 1536},
               {ssl_get_dh2048, 2048}, {ssl_get_dh3072, 3072}, {ssl_get_dh4096, 4096}};
  for (const auto &c : cases) {
    DH *dh = c.get();
    ASSERT_NE(nullptr, dh) << c.bits;
    EXPECT_EQ(c.bits, BN_num_bits(DH_get0_p(dh)));
    EXPECT_TRUE(BN_is_word(DH_get0_g(dh), 2)) << c.bits;
    // A safe prime p = 2q + 1 for which 2 is a suitable generator.
    int problems = -1;
    // The return value only says that the check could run; what it found goes into problems as bit
    // flags. Starting from -1 makes the test fail if nothing is written there.
    ASSERT_EQ(1, DH_check(dh, &problems)) << c.bits;
    EXPECT_EQ(0, problems) << c.bits;
  }
}
#pragma GCC diagnostic pop

}  // namespace
