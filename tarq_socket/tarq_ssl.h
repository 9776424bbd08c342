#ifndef TARQ_SSL_H
#define TARQ_SSL_H

#include <openssl/types.h>

struct extra_desc;

// The process-wide TLS set-up: one context from which every TLS connection
// of the TCP client is made, and the settings that shape it.  Everything is
// set on the main thread before tarq_ssl_startup and only read afterwards.

// Longest file name a setting holds, with its NUL.
constexpr int ssl_file_name_bytes = 512;

// Cipher-list texts of the null-auth setters.
constexpr const char* ssl_ciphers_require_null_auth = "aNULL:HIGH:@STRENGTH";
constexpr const char* ssl_ciphers_allow_null_auth = "HIGH:@STRENGTH";
constexpr const char* ssl_ciphers_disable_null_auth = "HIGH:@STRENGTH:!aNULL";

extern SSL_CTX* global_ssl_context;
extern const char* global_ssl_cipher_parms;
extern char tarq_ssl_rsa_key_filename[ssl_file_name_bytes];
extern char tarq_ssl_rsa_cert_filename[ssl_file_name_bytes];
extern char tarq_ssl_rsa_chain_filename[ssl_file_name_bytes];
// Extra chain files, newest first, each name in a node's s_string; the
// nodes are never released.
extern extra_desc* tarq_ssl_rsa_extra_cert_filnames;
extern void (*tarq_ssl_extra_entropy_function)();

// Initialises OpenSSL and builds global_ssl_context: 1 when it is ready, 0
// after a reported failure.  The context verifies the peer's certificate
// against the system's trust store and the chain files.
int tarq_ssl_startup();

void tarq_ssl_require_null_auth();
void tarq_ssl_allow_null_auth();
void tarq_ssl_disable_null_auth();

// NULL clears the setting; a longer name is cut to 511 characters.  The
// chain file (and its extras) are certificates to trust.
void tarq_ssl_set_rsa_key_file(const char* path);
void tarq_ssl_set_rsa_cert_file(const char* path);
void tarq_ssl_set_rsa_chain_file(const char* path);
// Adds a further file of trusted certificates, loaded only with a chain
// file; NULL is ignored.
void tarq_ssl_set_rsa_extra_chain_file(const char* path);
void tarq_ssl_set_entropy_function(void (*fn)());

// Built-in Diffie-Hellman groups (generator 2), big-endian primes.
extern const unsigned char dh0512_p[64], dh0512_g[1];
extern const unsigned char dh0768_p[96], dh0768_g[1];
extern const unsigned char dh1024_p[128], dh1024_g[1];
extern const unsigned char dh1536_p[192], dh1536_g[1];
extern const unsigned char dh2048_p[256], dh2048_g[1];
extern const unsigned char dh3072_p[384], dh3072_g[1];
extern const unsigned char dh4096_p[512], dh4096_g[1];

// The group for a key length of exactly 512, 768, 1024, 1536, 2048, 3072 or
// 4096 bits (warning below 1024), else NULL with a warning.  OpenSSL 3 has
// no temporary-DH callback that is not deprecated: the context chooses its
// groups itself, and this serves whoever wants one of the built-in groups.
EVP_PKEY* get_tmp_dh_callback(SSL* ssl, int is_export, int key_length);

// Cached groups, built on first use and never freed; NULL when one cannot be
// built.
EVP_PKEY* ssl_get_dh0512();
EVP_PKEY* ssl_get_dh0768();
EVP_PKEY* ssl_get_dh1024();
EVP_PKEY* ssl_get_dh1536();
EVP_PKEY* ssl_get_dh2048();
EVP_PKEY* ssl_get_dh3072();
EVP_PKEY* ssl_get_dh4096();

#endif
