/*
 * Tests the global OpenSSL setup that tarq_ssl_startup() builds from settings stored by setter
 * functions. The setters store key, certificate and chain file names, the null-auth choice in
 * global_ssl_cipher_parms, and an entropy hook; each startup reads them into global_ssl_context.
 * The Ssl fixture resets these before and after each test, so no test sees another's files. Other
 * tests check which Diffie-Hellman group is chosen by key length and compare the stored primes
 * with OpenSSL's published ones. The extra chain file list runs in a separate process, and
 * tls_identity and temp_dir write certificates and keys for the tests.
 */
#include "tarq_ssl.h"

#include "tarq_client_debug_log.h"
#include "tarq_extra_desc.h"
#include "test_support.h"
#include "tls_peer.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Splits text on newlines. A last line without a newline is kept, and a trailing newline adds no
// empty line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Every test starts from the defaults and leaves them behind.
class Ssl : public testing::Test {
protected:
    void SetUp() override { clear_settings(); }
    void TearDown() override { clear_settings(); }

    // nullptr empties each stored file name, and disable_null_auth restores the default cipher
    // string. The extra chain file list is not reset here.
    static void clear_settings()
    {
        tarq_ssl_set_rsa_key_file(nullptr);
        tarq_ssl_set_rsa_cert_file(nullptr);
        tarq_ssl_set_rsa_chain_file(nullptr);
        tarq_ssl_set_entropy_function(nullptr);
        tarq_ssl_disable_null_auth();
    }

    // Each test gets its own temporary directory for the PEM files it writes.
    temp_dir dir_;
};

// Counts entropy hook calls across startups; the test that installs the hook resets it.
int entropy_calls = 0;
void count_entropy_call()
{
    ++entropy_calls;
}

} // namespace

// With no files set, startup gives a context that asks for the peer's certificate, lists no cipher
// with null authentication and holds no certificate of its own. Nothing is logged.
TEST_F(Ssl, DefaultStartupVerifiesPeersAndRefusesAnonymousSuites)
{
    log_capture log(debug_level_errors);
    ASSERT_EQ(tarq_ssl_startup(), 1);
    ASSERT_NE(global_ssl_context, nullptr);
    EXPECT_STREQ(global_ssl_cipher_parms, "HIGH:@STRENGTH:!aNULL");
    EXPECT_EQ(SSL_CTX_get_verify_mode(global_ssl_context), SSL_VERIFY_PEER);
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(global_ssl_context);
    ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
        EXPECT_NE(SSL_CIPHER_get_auth_nid(sk_SSL_CIPHER_value(ciphers, i)), NID_auth_null);
    EXPECT_EQ(SSL_CTX_get0_certificate(global_ssl_context), nullptr);
    EXPECT_EQ(log.text(), "");
}

TEST_F(Ssl, NullAuthSetters)
{
    struct Case {
        void (*setter)();
        const char* text;
    } cases[] = {
        {tarq_ssl_require_null_auth, "aNULL:HIGH:@STRENGTH"},
        {tarq_ssl_allow_null_auth, "HIGH:@STRENGTH"},
        {tarq_ssl_disable_null_auth, "HIGH:@STRENGTH:!aNULL"},
    };
    // Each setter rewrites global_ssl_cipher_parms. Require puts aNULL first, allow drops the
    // !aNULL exclusion, and disable restores the default. Startup must accept each string.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.setter();
        EXPECT_STREQ(global_ssl_cipher_parms, c.text);
        EXPECT_EQ(tarq_ssl_startup(), 1);
    }
}

// The hook runs once in a startup while it is set. After it is cleared, another startup leaves the
// count at 1.
TEST_F(Ssl, EntropyFunctionRunsOncePerStartup)
{
    entropy_calls = 0;
    tarq_ssl_set_entropy_function(count_entropy_call);
    ASSERT_EQ(tarq_ssl_startup(), 1);
    EXPECT_EQ(entropy_calls, 1);
    tarq_ssl_set_entropy_function(nullptr);
    ASSERT_EQ(tarq_ssl_startup(), 1);
    EXPECT_EQ(entropy_calls, 1);
}

TEST_F(Ssl, ServerIdentityFilesLoad)
{
    // A leaf signed by a generated root. The root goes in as the chain file, and the leaf's
    // certificate and key as the server identity. X509_cmp returning 0 means the context now holds
    // the leaf's certificate.
    tls_identity root("Root", nullptr);
    tls_identity leaf("server", &root, "DNS:localhost");
    root.write_cert(dir_.file("chain.pem"));
    leaf.write_cert(dir_.file("cert.pem"));
    leaf.write_key(dir_.file("key.pem"));
    tarq_ssl_set_rsa_chain_file(dir_.file("chain.pem").c_str());
    tarq_ssl_set_rsa_cert_file(dir_.file("cert.pem").c_str());
    tarq_ssl_set_rsa_key_file(dir_.file("key.pem").c_str());
    ASSERT_EQ(tarq_ssl_startup(), 1);
    EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(global_ssl_context), leaf.cert()), 0);
}

// Each file that cannot be loaded fails the start-up with its own line and
// then OpenSSL's reason.
TEST_F(Ssl, FileLoadFailures)
{
    // In every row, root's certificate serves as the server certificate. Each row then points one
    // setter at a missing file, or points the key setter at other's key.
    tls_identity root("Root", nullptr);
    tls_identity other("Other", nullptr);
    root.write_cert(dir_.file("cert.pem"));
    other.write_key(dir_.file("other_key.pem"));
    std::string missing = dir_.file("missing.pem");
    struct Case {
        void (*setter)(const char*);
        std::string file;
        const char* what;
    } cases[] = {
        {tarq_ssl_set_rsa_chain_file, missing, "server certificate chain"},
        {tarq_ssl_set_rsa_cert_file, missing, "server certificate"},
        {tarq_ssl_set_rsa_key_file, missing, "server private key"},
        // A key that does not belong to the certificate.
        {tarq_ssl_set_rsa_key_file, dir_.file("other_key.pem"), "server private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Clearing first keeps the previous row's bad file out of this one.
        clear_settings();
        tarq_ssl_set_rsa_cert_file(dir_.file("cert.pem").c_str());
        c.setter(c.file.c_str());
        // The capture starts after the setters, so only startup's lines are counted. Expected: one
        // line naming the file, then one OpenSSL reason starting "error:".
        log_capture log(debug_level_errors);
        EXPECT_EQ(tarq_ssl_startup(), 0);
        std::vector<std::string> lines = lines_of(log.text());
        ASSERT_EQ(lines.size(), 2u) << log.text();
        EXPECT_EQ(lines[0], "Error in init_ssl(), unable to load " + std::string(c.what) + " from file '" + c.file + "'.");
        EXPECT_EQ(lines[1].rfind("error:", 0), 0u) << lines[1];
        EXPECT_NE(global_ssl_context, nullptr) << "the context stays as far as it got";
    }
}

TEST_F(Ssl, FileNamesAreCutTo511Characters)
{
    std::string long_name(600, 'k');
    tarq_ssl_set_rsa_key_file(long_name.c_str());
    // ssl_file_name_bytes includes the terminating NUL, so a 600-character name is kept as its
    // first ssl_file_name_bytes - 1 characters.
    EXPECT_EQ(std::string(tarq_ssl_rsa_key_filename), long_name.substr(0, ssl_file_name_bytes - 1));
    tarq_ssl_set_rsa_cert_file("cert.pem");
    EXPECT_STREQ(tarq_ssl_rsa_cert_filename, "cert.pem");
    tarq_ssl_set_rsa_cert_file(nullptr);
    EXPECT_STREQ(tarq_ssl_rsa_cert_filename, "");
}

TEST(SslDhGroups, CallbackByKeyLength)
{
    // The callback picks a stored group by key length. 512 and 768 return a group but warn that
    // the length is short. 1024 through 4096 return one silently. 2000 has no group, and 256 logs
    // both warnings. Three-digit lengths are padded, hence the two spaces.
    struct Case {
        int key_length;
        bool found;
        std::string log;
    } cases[] = {
        {512, true, "Warning in get_tmp_dh_callback(), requested short key length  512, export 0.\n"},
        {768, true, "Warning in get_tmp_dh_callback(), requested short key length  768, export 0.\n"},
        {1024, true, ""},
        {1536, true, ""},
        {2048, true, ""},
        {3072, true, ""},
        {4096, true, ""},
        {2000, false, "Warning in get_tmp_dh_callback(), unsupported key length 2000, export 0.\n"},
        {256, false,
         "Warning in get_tmp_dh_callback(), requested short key length  256, export 0.\n"
         "Warning in get_tmp_dh_callback(), unsupported key length  256, export 0.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_length);
        log_capture log(debug_level_errors);
        EVP_PKEY* group = get_tmp_dh_callback(nullptr, 0, c.key_length);
        EXPECT_EQ(group != nullptr, c.found);
        if (group) {
            EXPECT_EQ(EVP_PKEY_get_bits(group), c.key_length);
        }
        EXPECT_EQ(log.text(), c.log);
    }
    // The second argument makes no difference. The result is the very object ssl_get_dh2048()
    // returns, so one object serves every call.
    EXPECT_EQ(get_tmp_dh_callback(nullptr, 1, 2048), get_tmp_dh_callback(nullptr, 0, 2048));
    EXPECT_EQ(get_tmp_dh_callback(nullptr, 0, 2048), ssl_get_dh2048());
}

// The stored groups are what they claim: the well-known MODP primes, and a
// 512-bit prime of our own, each with the generator 2.
TEST(SslDhGroups, GroupsAreTheirPrimes)
{
    struct Case {
        EVP_PKEY* (*get)();
        const unsigned char* prime;
        const unsigned char* generator;
        int bits;
        BIGNUM* (*known)(BIGNUM*);
    } cases[] = {
        {ssl_get_dh0512, dh0512_p, dh0512_g, 512, nullptr},
        {ssl_get_dh0768, dh0768_p, dh0768_g, 768, BN_get_rfc2409_prime_768},
        {ssl_get_dh1024, dh1024_p, dh1024_g, 1024, BN_get_rfc2409_prime_1024},
        {ssl_get_dh1536, dh1536_p, dh1536_g, 1536, BN_get_rfc3526_prime_1536},
        {ssl_get_dh2048, dh2048_p, dh2048_g, 2048, BN_get_rfc3526_prime_2048},
        {ssl_get_dh3072, dh3072_p, dh3072_g, 3072, BN_get_rfc3526_prime_3072},
        {ssl_get_dh4096, dh4096_p, dh4096_g, 4096, BN_get_rfc3526_prime_4096},
    };
    BN_CTX* context = BN_CTX_new();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(c.generator[0], 2);
        // The stored prime is big-endian, bits / 8 bytes long. BN_num_bits equal to bits means the
        // top bit is set, so the length is exact.
        BIGNUM* stored = BN_bin2bn(c.prime, c.bits / 8, nullptr);
        EXPECT_EQ(BN_num_bits(stored), c.bits);
        // The 512-bit group has no published prime to compare with, so its prime is tested with
        // BN_check_prime instead.
        if (c.known) {
            BIGNUM* known = c.known(nullptr);
            EXPECT_EQ(BN_cmp(stored, known), 0);
            BN_free(known);
        } else {
            EXPECT_EQ(BN_check_prime(stored, context, nullptr), 1);
        }
        EVP_PKEY* group = c.get();
        ASSERT_NE(group, nullptr);
        // Calling the getter again returns the same pointer.
        EXPECT_EQ(c.get(), group) << "built once";
        BIGNUM* p = nullptr;
        // The group's own p parameter must equal the stored bytes, which ties the EVP_PKEY to its
        // table.
        ASSERT_EQ(EVP_PKEY_get_bn_param(group, OSSL_PKEY_PARAM_FFC_P, &p), 1);
        EXPECT_EQ(BN_cmp(p, stored), 0);
        BN_free(p);
        BN_free(stored);
    }
    BN_CTX_free(context);
}

namespace {

// 1 when the context's trust store accepts the certificate.
int context_trusts(const tls_identity& leaf)
{
    // The verification uses global_ssl_context's certificate store and no untrusted intermediates,
    // so it passes only when the leaf's issuer is in that store.
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(global_ssl_context), leaf.cert(), nullptr);
    int result = X509_verify_cert(check);
    X509_STORE_CTX_free(check);
    return result == 1;
}

// The steps of the extra chain test; the text of the first check that
// failed, or nothing.
std::string extra_chain_steps()
{
    // The checks run in order: a nullptr name adds nothing; the extra file stays unloaded while no
    // chain file is set and loads once one is; the newest extra file goes to the front of
    // tarq_ssl_rsa_extra_cert_filnames; and a missing extra file fails startup with its own line.
    temp_dir dir;
    tls_identity root("Root", nullptr);
    tls_identity extra_root("Extra Root", nullptr);
    tls_identity leaf("server", &extra_root, "DNS:localhost");
    root.write_cert(dir.file("root.pem"));
    extra_root.write_cert(dir.file("extra.pem"));

    tarq_ssl_set_rsa_extra_chain_file(nullptr);
    if (tarq_ssl_rsa_extra_cert_filnames)
        return "a NULL extra file was added";
    tarq_ssl_set_rsa_extra_chain_file(dir.file("extra.pem").c_str());
    // leaf is issued by extra_root, so it is trusted only if extra.pem reached the store.
    if (tarq_ssl_startup() != 1 || context_trusts(leaf))
        return "extra files were loaded without a chain file";
    tarq_ssl_set_rsa_chain_file(dir.file("root.pem").c_str());
    if (tarq_ssl_startup() != 1 || !context_trusts(leaf))
        return "extra file not loaded with the chain file";

    std::string missing = dir.file("missing.pem");
    tarq_ssl_set_rsa_extra_chain_file(missing.c_str());
    if (std::string(tarq_ssl_rsa_extra_cert_filnames->s_string) != missing)
        return "the newest extra file is not first";
    log_capture log(debug_level_errors);
    if (tarq_ssl_startup() != 0)
        return "a missing extra file did not fail";
    std::vector<std::string> lines = lines_of(log.text());
    std::string expected = "Error in init_ssl(), unable to load server extra certificate chain from file '" + missing + "'.";
    // Two lines are expected: the load error, then OpenSSL's reason.
    if (lines.size() != 2 || lines[0] != expected)
        return "reports were: " + log.text();
    return "";
}

} // namespace

// The extra list can never be emptied, so this runs in a fresh run of the
// test program of its own.
TEST_F(Ssl, ExtraChainFilesLoadOnlyWithChainFile)
{
    // The threadsafe style starts the test program again and runs only this test in the child, so
    // additions to the extra list never reach the parent. _exit ends the child without running
    // static destructors, and the empty pattern accepts any stderr text.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failure = extra_chain_steps();
            fprintf(stderr, "%s", failure.c_str());
            _exit(failure.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
