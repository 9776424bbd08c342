#ifndef TARQ_SOCKET_TESTS_TLS_PEER_H
#define TARQ_SOCKET_TESTS_TLS_PEER_H

// Certificates made at run time and a TLS server on loopback for the TLS
// tests: a CA, leaf certificates it signs for chosen names, and an OpenSSL
// server thread that serves one client with one of a few behaviours.

#include "loopback.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <sys/time.h>
#include <utility>

// A key and its certificate.
class tls_identity {
public:
    // Self-signed CA when issuer is NULL; otherwise a leaf for the given
    // subjectAltName ("DNS:localhost", "IP:127.0.0.1") signed by the issuer.
    tls_identity(const char* common_name, const tls_identity* issuer, const char* alt_name = nullptr)
    {
        key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        cert_ = X509_new();
        X509_set_version(cert_, 2);
        static long serial = 1;
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), serial++);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                   -1, -1, 0);
        const tls_identity* signer = issuer ? issuer : this;
        X509_set_issuer_name(cert_, X509_get_subject_name(signer->cert_));
        X509V3_CTX context;
        X509V3_set_ctx(&context, signer->cert_, cert_, nullptr, nullptr, 0);
        if (issuer) {
            add_extension(&context, NID_basic_constraints, "critical,CA:FALSE");
            add_extension(&context, NID_subject_alt_name, alt_name);
        } else {
            add_extension(&context, NID_basic_constraints, "critical,CA:TRUE");
            add_extension(&context, NID_key_usage, "critical,keyCertSign,cRLSign");
        }
        X509_sign(cert_, signer->key_, EVP_sha256());
    }
    ~tls_identity()
    {
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    tls_identity(const tls_identity&) = delete;
    tls_identity& operator=(const tls_identity&) = delete;

    X509* cert() const { return cert_; }
    EVP_PKEY* key() const { return key_; }

    void write_cert(const std::string& path) const
    {
        BIO* out = BIO_new_file(path.c_str(), "w");
        PEM_write_bio_X509(out, cert_);
        BIO_free(out);
    }
    void write_key(const std::string& path) const
    {
        BIO* out = BIO_new_file(path.c_str(), "w");
        PEM_write_bio_PrivateKey(out, key_, nullptr, nullptr, 0, nullptr, nullptr);
        BIO_free(out);
    }

private:
    void add_extension(X509V3_CTX* context, int nid, const char* value)
    {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
        X509_add_ext(cert_, extension, -1);
        X509_EXTENSION_free(extension);
    }

    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
};

enum class tls_behaviour {
    echo_then_close_notify, // reads a line, answers "pong:" + line, closes in order
    send_then_drop,         // sends a few bytes and closes without close_notify
    drop_before_handshake,  // closes the TCP connection without a handshake
    answer_http,            // reads a request head, sends a tls_http_answer, closes in order
};

// The answer of an answer_http server: the head in one record, then
// `tickets` TLS 1.3 session tickets (handshake messages that carry no data),
// then the body in records of write_size bytes (0: one record), each record
// padded to a multiple of record_padding bytes (0: none).  Padding or
// tickets make the server speak nothing older than TLS 1.3.
struct tls_http_answer {
    std::string head;
    std::string body;
    size_t write_size = 0;
    size_t record_padding = 0;
    int tickets = 0;
};

// One TLS server for one client on a thread.  What it saw of the client is
// read after join().  A delay holds the handshake back after the accept, so
// that the client waits in the middle of it.
class tls_server {
public:
    tls_server(const tls_identity& identity, tls_behaviour behaviour, int handshake_delay_ms = 0,
               tls_http_answer answer = {})
        : handshake_delay_ms_(handshake_delay_ms), answer_(std::move(answer))
    {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, identity.cert());
        SSL_CTX_use_PrivateKey(context_, identity.key());
        if (answer_.record_padding || answer_.tickets)
            SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION);
        if (answer_.record_padding)
            SSL_CTX_set_block_padding(context_, answer_.record_padding);
        server_ = new loopback_server([this, behaviour](int client) { serve(client, behaviour); });
    }
    tls_server(const tls_identity& identity, tls_http_answer answer)
        : tls_server(identity, tls_behaviour::answer_http, 0, std::move(answer))
    {
    }
    ~tls_server()
    {
        join();
        SSL_CTX_free(context_);
    }
    tls_server(const tls_server&) = delete;
    tls_server& operator=(const tls_server&) = delete;

    void join()
    {
        delete server_;
        server_ = nullptr;
    }
    int port() const { return server_->port(); }
    sockaddr_in address() const { return server_->address(); }

    // Filled by the server thread; read after join().
    bool handshake_done = false;
    std::string server_name;
    std::string request;
    uint64_t wire_bytes_sent = 0; // TLS records, as they went to the socket

private:
    void serve(int client, tls_behaviour behaviour)
    {
        // Never hang a test on a client that stops talking.
        timeval limit{loopback_client_wait_ms / 1000, loopback_client_wait_ms % 1000 * 1000};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        if (behaviour == tls_behaviour::drop_before_handshake) {
            ::close(client);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(handshake_delay_ms_));
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            handshake_done = true;
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            server_name = name ? name : "";
            if (behaviour == tls_behaviour::echo_then_close_notify) {
                char c;
                while (SSL_read(ssl, &c, 1) == 1 && c != '\n')
                    request += c;
                std::string answer = "pong:" + request;
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                SSL_shutdown(ssl);
            } else if (behaviour == tls_behaviour::answer_http) {
                answer_http(ssl);
            } else {
                SSL_write(ssl, "partial", 7);
            }
        }
        SSL_free(ssl);
        ERR_clear_error();
        ::close(client);
    }

    void answer_http(SSL* ssl)
    {
        char c;
        while (request.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1)
            request += c;
        const std::string& body = answer_.body;
        size_t piece = answer_.write_size ? answer_.write_size : body.size();
        bool sent = SSL_write(ssl, answer_.head.data(), static_cast<int>(answer_.head.size())) > 0;
        for (int i = 0; sent && i < answer_.tickets; ++i)
            sent = SSL_new_session_ticket(ssl) == 1 && SSL_do_handshake(ssl) == 1;
        // Until the client gives up: a write to a closed connection fails.
        for (size_t at = 0; sent && at < body.size(); at += piece) {
            int count = static_cast<int>(std::min(piece, body.size() - at));
            sent = SSL_write(ssl, body.data() + at, count) == count;
        }
        if (sent)
            SSL_shutdown(ssl);
        wire_bytes_sent = BIO_number_written(SSL_get_wbio(ssl));
    }

    int handshake_delay_ms_ = 0;
    tls_http_answer answer_;
    SSL_CTX* context_ = nullptr;
    loopback_server* server_ = nullptr;
};

#endif
