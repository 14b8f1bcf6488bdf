// Process-wide TLS settings: the one OpenSSL context every TLS connection is
// made from, the cipher list in force, the Diffie-Hellman parameter callback
// and the optional key, certificate and chain files. The context and the cached
// Diffie-Hellman parameters live until the process ends.
#pragma once

#include <openssl/types.h>

extern SSL_CTX *global_ssl_context;
extern const char *global_ssl_cipher_parms;
extern char zarn_ssl_rsa_key_filename[512];
extern char zarn_ssl_rsa_cert_filename[512];
// Certificate authorities that peers are verified against, on top of the
// system's default trust store.
extern char zarn_ssl_rsa_chain_filename[512];
extern void (*zarn_ssl_extra_entropy_function)();

// Builds global_ssl_context from the settings above; 1 on success, 0 on failure
// (reported, category 1, source 5). File and entropy settings must be made first.
int zarn_ssl_startup();

// Results of zarn_ssl_startup_with_ca_file.
enum zarn_tls_startup_result {
  zarn_tls_start_failed = 0,
  zarn_tls_started = 1,
  zarn_tls_started_without_ca_file = 2  // the CA file was given but left out
};
// TLS start-up of a program that talks to update servers (the launcher and
// the publisher): the certificate authorities of ca_file (null or empty:
// none) join the system store. A file that cannot be read or loaded is left
// out, with a line in the debug log at level > 0, instead of stopping the
// program; HTTPS to a server that only that file vouches for then fails its
// certificate check. Call once, before any connection.
int zarn_ssl_startup_with_ca_file(const char *ca_file);

// Cipher list modes; each returns the list now in force.
const char *zarn_ssl_disable_null_auth();  // "HIGH:@STRENGTH:!aNULL" (initial)
const char *zarn_ssl_allow_null_auth();    // "HIGH:@STRENGTH"
const char *zarn_ssl_require_null_auth();  // "aNULL:HIGH:@STRENGTH"

// Store at most 511 characters of the path (null counts as empty); return the stored text.
const char *zarn_ssl_set_rsa_key_file(const char *path);
const char *zarn_ssl_set_rsa_cert_file(const char *path);
const char *zarn_ssl_set_rsa_chain_file(const char *path);
void zarn_ssl_set_entropy_function(void (*function)());

// Diffie-Hellman parameters for a key length of 512, 768, 1024, 1536, 2048,
// 3072 or 4096 bits (generator 2); null for any other length. Short lengths
// and unsupported ones are reported as warnings.
DH *get_tmp_dh_callback(SSL *ssl, int is_export, int key_length);

// Cached parameter objects, one per size, built on first request.
DH *ssl_get_dh0512();
DH *ssl_get_dh0768();
DH *ssl_get_dh1024();
DH *ssl_get_dh1536();
DH *ssl_get_dh2048();
DH *ssl_get_dh3072();
DH *ssl_get_dh4096();
