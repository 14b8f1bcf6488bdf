#include "net/tls_settings.h"

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/debug_log.h"

SSL_CTX *global_ssl_context = nullptr;
const char *global_ssl_cipher_parms = "HIGH:@STRENGTH:!aNULL";
char zarn_ssl_rsa_key_filename[512] = "";
char zarn_ssl_rsa_cert_filename[512] = "";
char zarn_ssl_rsa_chain_filename[512] = "";
void (*zarn_ssl_extra_entropy_function)() = nullptr;

// Diffie-Hellman groups, all with generator 2. 768 and 1024 bits are the
// Oakley groups 1 and 2 (RFC 2409), 1536 to 4096 the MODP groups of RFC 3526,
// both as OpenSSL publishes them; the 512-bit safe prime (big-endian) was
// generated once for this table.
namespace {
const unsigned char dh0512_p[64] = {
    0xCF, 0x0A, 0xA3, 0x98, 0x1E, 0x79, 0x7C, 0x83, 0x66, 0xCD, 0xF0, 0xD1,
    0x2D, 0xCA, 0x3E, 0x92, 0x86, 0xEA, 0x54, 0x9E, 0x46, 0x87, 0xC6, 0xA2,
    0xE4, 0x27, 0x0F, 0xFA, 0x3E, 0xA5, 0x2F, 0x5C, 0xE8, 0xA0, 0xA5, 0x01,
    0x2F, 0x45, 0x73, 0x00, 0xA8, 0x4F, 0xF0, 0x56, 0x75, 0xA5, 0xE3, 0x81,
    0x13, 0xAC, 0x75, 0x24, 0x02, 0x5A, 0x85, 0xE3, 0x8A, 0x51, 0x7C, 0xE5,
    0xAA, 0x4B, 0xE4, 0xE7,
};

const int startup_category = report_allocation;

void report_oldest_tls_error() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  library_code_notify(text, startup_category, report_from_tls);
}

void report_file_failure(const char *format, const char *file_name) {
  char message[1024];
  snprintf(message, sizeof message, format, file_name);
  library_code_notify(message, startup_category, report_from_tls);
}

const char *store_path(char *field, const char *path) {
  if (!path) path = "";
  size_t length = strlen(path);
  if (length > 511) length = 511;
  memcpy(field, path, length);
  field[length] = 0;
  return field;
}

// Loads the trust store (the system's plus the chain file, when set) and the
// server's certificate and key (when set) into global_ssl_context: 1 done, 0
// reported.
int load_certificate_files() {
  // Peers are verified against the system's trust store plus the chain file.
  SSL_CTX_set_default_verify_paths(global_ssl_context);
  ERR_clear_error();
  const struct {
    const char *file;  // empty: nothing to load
    int (*load)(const char *file);
    const char *failure;  // the report, the file name for its %s
  } steps[] = {
      {zarn_ssl_rsa_chain_filename,
       [](const char *file) { return SSL_CTX_load_verify_locations(global_ssl_context, file, nullptr); },
       "Error in init_ssl(), unable to load server certificate chain from file '%s'."},
      {zarn_ssl_rsa_cert_filename,
       [](const char *file) { return SSL_CTX_use_certificate_file(global_ssl_context, file, SSL_FILETYPE_PEM); },
       "Error in init_ssl(), unable to load server certificate from file '%s'."},
      // SSL_CTX_use_PrivateKey_file is the OpenSSL 3 successor of the RSA-only call.
      {zarn_ssl_rsa_key_filename,
       [](const char *file) { return SSL_CTX_use_PrivateKey_file(global_ssl_context, file, SSL_FILETYPE_PEM); },
       "Error in init_ssl(), unable to load server private key from file '%s'."},
  };
  for (const auto &step : steps) {
    if (step.file[0] && step.load(step.file) != 1) {
      report_file_failure(step.failure, step.file);
      report_oldest_tls_error();
      return 0;
    }
  }
  return 1;
}
}  // namespace

int zarn_ssl_startup() {
  // OpenSSL 3 successors of SSL_load_error_strings, SSL_library_init and
  // SSLv23_method, with the same effect.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  const SSL_METHOD *method = TLS_method();
  if (!method) {
    report_oldest_tls_error();
    return 0;
  }
  // A repeated start-up replaces the context; connections made from the old
  // one hold their own reference to it.
  if (global_ssl_context) SSL_CTX_free(global_ssl_context);
  global_ssl_context = SSL_CTX_new(method);
  if (!global_ssl_context) {
    report_oldest_tls_error();
    return 0;
  }
  // OpenSSL 3 has no SSL 2.0 at all and defines this option as 0, so the test
  // is whether the option bits are now in force rather than a nonzero result.
  long options = SSL_CTX_set_options(global_ssl_context, SSL_OP_NO_SSLv2);
  if ((options & SSL_OP_NO_SSLv2) != SSL_OP_NO_SSLv2) {
    report_oldest_tls_error();
    return 0;
  }
  if (!SSL_CTX_set_cipher_list(global_ssl_context, global_ssl_cipher_parms)) {
    report_oldest_tls_error();
    return 0;
  }
  if (zarn_ssl_extra_entropy_function) zarn_ssl_extra_entropy_function();
  // The temporary Diffie-Hellman callback is deprecated in OpenSSL 3 but still
  // honoured, and it is the only form that hands out parameters by key length.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SSL_CTX_set_tmp_dh_callback(global_ssl_context, get_tmp_dh_callback);
#pragma GCC diagnostic pop
  return load_certificate_files();
}

int zarn_ssl_startup_with_ca_file(const char *ca_file) {
  if (!ca_file || !*ca_file) return zarn_ssl_startup() ? zarn_tls_started : zarn_tls_start_failed;
  if (access(ca_file, R_OK) == 0) {
    zarn_ssl_set_rsa_chain_file(ca_file);
    if (zarn_ssl_startup()) return zarn_tls_started;
    zarn_ssl_set_rsa_chain_file(nullptr);
  }
  if (zarn_client_debug_log_level > log_level_errors)
    zarn_client_debug_log_function("Update CA file '%s' cannot be read or loaded; it is left out.\n", ca_file);
  return zarn_ssl_startup() ? zarn_tls_started_without_ca_file : zarn_tls_start_failed;
}

const char *zarn_ssl_disable_null_auth() { return global_ssl_cipher_parms = "HIGH:@STRENGTH:!aNULL"; }
const char *zarn_ssl_allow_null_auth() { return global_ssl_cipher_parms = "HIGH:@STRENGTH"; }
const char *zarn_ssl_require_null_auth() { return global_ssl_cipher_parms = "aNULL:HIGH:@STRENGTH"; }

const char *zarn_ssl_set_rsa_key_file(const char *path) { return store_path(zarn_ssl_rsa_key_filename, path); }
const char *zarn_ssl_set_rsa_cert_file(const char *path) { return store_path(zarn_ssl_rsa_cert_filename, path); }
const char *zarn_ssl_set_rsa_chain_file(const char *path) { return store_path(zarn_ssl_rsa_chain_filename, path); }
void zarn_ssl_set_entropy_function(void (*function)()) { zarn_ssl_extra_entropy_function = function; }

// DH objects are deprecated in OpenSSL 3 but remain what the callback returns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace {
// The group of prime p (taken over) and generator 2, made once and cached.
DH *cached_parameters(DH **cache, BIGNUM *(*make_prime)(BIGNUM *)) {
  if (*cache) return *cache;
  DH *dh = DH_new();
  if (!dh) return nullptr;
  BIGNUM *p = make_prime(nullptr);
  BIGNUM *g = BN_new();
  if (!p || !g || !BN_set_word(g, 2) || !DH_set0_pqg(dh, p, nullptr, g)) {
    BN_free(p);
    BN_free(g);
    DH_free(dh);
    return nullptr;
  }
  *cache = dh;
  return dh;
}

BIGNUM *make_prime_512(BIGNUM *into) { return BN_bin2bn(dh0512_p, sizeof dh0512_p, into); }

DH *dh_cache[7];
}  // namespace

DH *ssl_get_dh0512() { return cached_parameters(&dh_cache[0], make_prime_512); }
DH *ssl_get_dh0768() { return cached_parameters(&dh_cache[1], BN_get_rfc2409_prime_768); }
DH *ssl_get_dh1024() { return cached_parameters(&dh_cache[2], BN_get_rfc2409_prime_1024); }
DH *ssl_get_dh1536() { return cached_parameters(&dh_cache[3], BN_get_rfc3526_prime_1536); }
DH *ssl_get_dh2048() { return cached_parameters(&dh_cache[4], BN_get_rfc3526_prime_2048); }
DH *ssl_get_dh3072() { return cached_parameters(&dh_cache[5], BN_get_rfc3526_prime_3072); }
DH *ssl_get_dh4096() { return cached_parameters(&dh_cache[6], BN_get_rfc3526_prime_4096); }
#pragma GCC diagnostic pop

DH *get_tmp_dh_callback(SSL *, int is_export, int key_length) {
  char message[160];
  if (key_length < 1024) {
    snprintf(message, sizeof message, "Warning in get_tmp_dh_callback(), requested short key length %4d, export %d.",
             key_length, is_export);
    library_code_notify(message, report_weak_parameter, report_from_tls);
  }
  switch (key_length) {
    case 512: return ssl_get_dh0512();
    case 768: return ssl_get_dh0768();
    case 1024: return ssl_get_dh1024();
    case 1536: return ssl_get_dh1536();
    case 2048: return ssl_get_dh2048();
    case 3072: return ssl_get_dh3072();
    case 4096: return ssl_get_dh4096();
  }
  snprintf(message, sizeof message, "Warning in get_tmp_dh_callback(), unsupported key length %4d, export %d.",
           key_length, is_export);
  library_code_notify(message, report_bad_field, report_from_tls);
  return nullptr;
}
