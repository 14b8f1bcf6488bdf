// Test helper: the process-wide TLS context of a test suite, trusting the
// authority of a test PKI made in its own folder (tests/support/test_pki.h).
// start() makes the PKI and the context; stop() frees the context and clears
// the chain file, so that later suites start from the default. One suite at
// a time (the context is a process global).
#pragma once

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "net/tls_settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

class test_tls_context {
 public:
  bool start() {
    if (!make_test_pki(pki.path())) return false;
    stop();
    zarn_ssl_set_rsa_chain_file((pki / "ca.pem").c_str());
    return zarn_ssl_startup() == 1;
  }
  void stop() {
    SSL_CTX_free(global_ssl_context);
    global_ssl_context = nullptr;
    zarn_ssl_set_rsa_chain_file(nullptr);
  }
  // ca.pem, good.pem/good.key, other.pem/other.key
  std::string file(const std::string &name) const { return pki / name; }

 private:
  temp_dir pki;
};

// Base of a test fixture whose whole suite shares one test_tls_context.
class tls_test_suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tls = new test_tls_context();
    ASSERT_TRUE(tls->start());
  }
  static void TearDownTestSuite() {
    tls->stop();
    delete tls;
    tls = nullptr;
  }
  static inline test_tls_context *tls = nullptr;
};
