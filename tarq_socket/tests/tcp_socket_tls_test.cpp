/*
 * Tests the TLS path of tarq_tcp_socket against servers from tls_peer.h. Before each test the
 * fixture makes a trusted CA, writes its certificate to a temporary file, names that file as the
 * chain file and starts the TLS context; after the test it clears the chain file name. Each test
 * enables SSL before connecting, may set a host name, and checks certificate verification, orderly
 * and cut-short ends, a server that drops before the handshake, and a handshake held back under a
 * stream of signals. It also checks a time-out in the middle of the handshake, a missing global
 * context, and TLS steps called out of order. The open-socket count must match before and after
 * each test.
 */
#include "tarq_ssl.h"
#include "tarq_tcp_socket.h"

#include "tarq_client_debug_log.h"
#include "test_support.h"
#include "tls_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

// A test CA that the TLS context trusts (through the chain file, whose
// certificates are trusted roots), and a second CA that nobody trusts.
class TcpSocketTls : public testing::Test {
protected:
    void SetUp() override
    {
        // Ignoring SIGPIPE turns a write to a dropped peer into an error instead of the end of the
        // process.
        signal(SIGPIPE, SIG_IGN);
        open_before_ = tarq_network_socket::total_open_socket_count;
        // Written and named before tarq_ssl_startup, so the context it starts trusts this test's
        // CA.
        trusted_.write_cert(dir_.file("ca.pem"));
        tarq_ssl_set_rsa_chain_file(dir_.file("ca.pem").c_str());
        ASSERT_EQ(tarq_ssl_startup(), 1);
    }
    void TearDown() override
    {
        // Cleared so no later setup finds this test's file still named.
        tarq_ssl_set_rsa_chain_file(nullptr);
        EXPECT_EQ(tarq_network_socket::total_open_socket_count, open_before_);
    }

    int open_before_ = 0;
    temp_dir dir_;
    // Both are self-signed CAs made fresh for each test. Only the first is written to the chain
    // file.
    tls_identity trusted_{"Test Root", nullptr};
    tls_identity untrusted_{"Stranger Root", nullptr};
};

std::string read_all(tarq_tcp_socket& s, int* last)
{
    std::string data;
    char block[8192];
    // At most 50 reads; a negative result stops the loop without appending.
    for (int i = 0; i < 50; ++i) {
        *last = s.blocking_read(block, sizeof(block), loopback_answer_wait_ms);
        if (*last < 0)
            break;
        data.append(block, static_cast<size_t>(*last));
    }
    return data;
}

// Atomic because it is incremented in the signal handler.
std::atomic<int> signals_caught{0};

void count_signal(int)
{
    ++signals_caught;
}

// SIGUSR1 to one thread every millisecond while it lives, with a handler
// installed without SA_RESTART, so that every blocking call it makes in the
// meantime is interrupted (EINTR).
class signal_storm {
public:
    explicit signal_storm(pthread_t target)
    {
        // sa_flags is left at zero, so SA_RESTART is not set.
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        // The previous disposition is saved and restored by the destructor.
        sigaction(SIGUSR1, &action, &saved_);
        signals_caught = 0;
        thread_ = std::thread([this, target] {
            while (!stop_) {
                // Aimed at one thread, not the process, so only the thread under test has its
                // calls interrupted.
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~signal_storm()
    {
        // The sender thread is stopped and joined before the old disposition returns, so no
        // SIGUSR1 arrives once the counting handler is gone; the default action for SIGUSR1 ends
        // the process.
        stop_ = true;
        thread_.join();
        sigaction(SIGUSR1, &saved_, nullptr);
    }
    signal_storm(const signal_storm&) = delete;
    signal_storm& operator=(const signal_storm&) = delete;

private:
    struct sigaction saved_ {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

TEST_F(TcpSocketTls, RoundTripWithTrustedChain)
{
    // A leaf signed by the trusted CA for the name localhost.
    tls_identity leaf("localhost", &trusted_, "DNS:localhost");
    tls_server server(leaf, tls_behaviour::echo_then_close_notify);
    tarq_tcp_socket s;
    ASSERT_EQ(s.enable_ssl(), 1);
    // The name is used for the certificate check and is sent as SNI.
    s.set_ssl_host_name("localhost");
    sockaddr_in address = server.address();
    // A result of 1 comes only after the TLS handshake has finished.
    ASSERT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), 1);
    EXPECT_EQ(s.state, tcp_state_connected);
    ASSERT_NE(s.ssl, nullptr);
    EXPECT_EQ(s.blocking_write("ping\n", 5, loopback_answer_wait_ms), 5);
    int last = 0;
    // The server's close_notify ends read_all with -1.
    EXPECT_EQ(read_all(s, &last), "pong:ping");
    EXPECT_EQ(last, -1);
    EXPECT_EQ(s.read_error, 0) << "close_notify is an orderly end";
    EXPECT_EQ(s.state, tcp_state_unconnected);
    EXPECT_EQ(s.socket.fd, -1);
    EXPECT_NE(s.ssl, nullptr) << "the TLS object outlives the close";
    // The server's fields are written on its thread, so they are read only after join.
    server.join();
    EXPECT_EQ(server.request, "ping");
    EXPECT_EQ(server.server_name, "localhost") << "the host name goes out as SNI";
}

// The server's certificate must chain to a trusted root and name the host
// that was asked for (or, without a host name, the address connected to).
TEST_F(TcpSocketTls, CertificateChecks)
{
    struct Case {
        const char* name;
        bool trusted_issuer;
        const char* alt_name;
        const char* host_name;
        bool accepted;
    } cases[] = {
        {"trusted, right name", true, "DNS:localhost", "localhost", true},
        {"untrusted issuer", false, "DNS:localhost", "localhost", false},
        {"wrong host", true, "DNS:other.example", "localhost", false},
        {"wildcard for another domain", true, "DNS:*.example", "localhost", false},
        {"address certificate, no host name", true, "IP:127.0.0.1", nullptr, true},
        {"address certificate, address as host", true, "IP:127.0.0.1", "127.0.0.1", true},
        {"name certificate, no host name", true, "DNS:localhost", nullptr, false},
        {"other address", true, "IP:127.0.0.2", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Verbose logging captures the failure reason that the rejected cases check.
        log_capture log(debug_level_verbose);
        // The common name "server" matches none of the host names, so only the subjectAltName can
        // make a case pass.
        tls_identity leaf("server", c.trusted_issuer ? &trusted_ : &untrusted_, c.alt_name);
        tls_server server(leaf, tls_behaviour::echo_then_close_notify);
        tarq_tcp_socket s;
        s.enable_ssl();
        // A null host name makes the check use the address connected to.
        s.set_ssl_host_name(c.host_name);
        sockaddr_in address = server.address();
        int result = s.blocking_connect(&address, server.port(), loopback_answer_wait_ms);
        if (c.accepted) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(s.state, tcp_state_connected);
            s.blocking_write("x\n", 2, loopback_answer_wait_ms);
            int last;
            EXPECT_EQ(read_all(s, &last), "pong:x");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(s.error, -21);
            // A failed handshake leaves the descriptor to the caller.
            EXPECT_EQ(s.state, tcp_state_ssl_connecting);
            EXPECT_NE(s.socket.fd, -1);
            std::string text = log.text();
            EXPECT_NE(text.find("SSL connect failed in tarq_tcp_socket::ssl_retry_connect().\n"), std::string::npos)
                << text;
            EXPECT_NE(text.find("certificate verify failed - err code 1.\n"), std::string::npos) << text;
            s.disconnect_close();
        }
        server.join();
        // The server completes its side of the handshake only when the client accepted the
        // certificate.
        EXPECT_EQ(server.handshake_done, c.accepted);
    }
}

// A TLS stream that ends without close_notify may have been cut short: the
// bytes that came are handed out, then the end is an error.
TEST_F(TcpSocketTls, PeerDroppingWithoutCloseNotifyIsAnError)
{
    log_capture log(debug_level_verbose);
    tls_identity leaf("localhost", &trusted_, "DNS:localhost");
    tls_server server(leaf, tls_behaviour::send_then_drop);
    tarq_tcp_socket s;
    s.enable_ssl();
    s.set_ssl_host_name("localhost");
    sockaddr_in address = server.address();
    ASSERT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), 1);
    int last = 0;
    // The bytes that came before the drop are still handed out; only the end after them fails with
    // -21.
    EXPECT_EQ(read_all(s, &last), "partial");
    EXPECT_EQ(last, -1);
    EXPECT_EQ(s.read_error, -21);
    EXPECT_EQ(s.state, tcp_state_unconnected);
    EXPECT_NE(log.text().find("Unexpected ssl close in tarq_tcp_socket::nonblocking_read().\n"), std::string::npos);
}

TEST_F(TcpSocketTls, HandshakeAbortedByServerLeavesSocketToCaller)
{
    log_capture log(debug_level_errors);
    // The server drops before any handshake, so the identity it holds is never presented.
    tls_server server(trusted_, tls_behaviour::drop_before_handshake);
    {
        // The socket goes out of scope with its descriptor open. The destructor closes it, keeping
        // the fixture's count, and logs the line checked below.
        tarq_tcp_socket s;
        s.enable_ssl();
        s.set_ssl_host_name("localhost");
        sockaddr_in address = server.address();
        EXPECT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), -1);
        EXPECT_EQ(s.error, -21);
        EXPECT_EQ(s.state, tcp_state_ssl_connecting);
        EXPECT_NE(s.socket.fd, -1);
    }
    EXPECT_NE(log.text().find("Error in ~tarq_tcp_socket(), socket not closed.\n"), std::string::npos) << log.text();
}

// The server holds its answer back, so that the client's handshake waits
// for it while signals keep arriving: each interrupted wait goes on, and the
// handshake completes.
TEST_F(TcpSocketTls, HandshakeGoesOnThroughSignals)
{
    tls_identity leaf("localhost", &trusted_, "DNS:localhost");
    // The server holds its side of the handshake back by 200 ms after the accept.
    tls_server server(leaf, tls_behaviour::echo_then_close_notify, 200);
    tarq_tcp_socket s;
    s.enable_ssl();
    s.set_ssl_host_name("localhost");
    sockaddr_in address = server.address();
    std::string answer;
    int result;
    {
        // The signals target this thread, the one that runs the connect.
        signal_storm storm(pthread_self());
        result = s.blocking_connect(&address, server.port(), patient_ms(5000));
        // At one signal per millisecond over a 200 ms delay, more than 10 must have arrived.
        EXPECT_GT(signals_caught, 10) << "the signals must reach the handshake";
        if (result == 1) {
            EXPECT_EQ(s.blocking_write("ping\n", 5, loopback_answer_wait_ms), 5);
            int last;
            answer = read_all(s, &last);
        }
    }
    // Asserted only after the storm has been joined and the old handler restored.
    ASSERT_EQ(result, 1) << "error " << s.error;
    EXPECT_EQ(s.state, tcp_state_unconnected) << "the server closed after its answer";
    EXPECT_EQ(answer, "pong:ping");
    s.disconnect_close();
    server.join();
    EXPECT_TRUE(server.handshake_done);
}

// A peer that takes the connection and never answers the handshake fails the
// connect at the end of its time-out, with the connection closed.
TEST_F(TcpSocketTls, SilentPeerFailsAtTheConnectTimeout)
{
    log_capture log(debug_level_verbose);
    std::string client_hello;
    {
        // The peer gives up only after two quiet seconds: a connect still
        // waiting then has not kept to its time-out.
        loopback_server server([&client_hello](int client) {
            // The server reads for up to 2000 ms, far past the client's 300 ms, so it is the
            // client's time-out that ends the connect.
            client_hello = read_until_close(client, 2000);
            ::close(client);
        });
        tarq_tcp_socket s;
        s.enable_ssl();
        s.set_ssl_host_name("localhost");
        sockaddr_in address = server.address();
        EXPECT_EQ(s.blocking_connect(&address, server.port(), 300), -1);
        // Unlike a rejected certificate, a time-out closes the descriptor.
        EXPECT_EQ(s.error, socket_error_timeout);
        EXPECT_EQ(s.state, tcp_state_unconnected);
        EXPECT_EQ(s.socket.fd, -1);
    }
    EXPECT_FALSE(client_hello.empty()) << "the handshake had begun";
    EXPECT_TRUE(log.contains("Warning in tarq_tcp_socket::blocking_connect(), SSL handshake not finished within 300 "
                             "ms.\n"))
        << log.text();
}

TEST_F(TcpSocketTls, NoContextMeansNoTlsObject)
{
    log_capture log(debug_level_verbose);
    loopback_server server([](int client) { read_until_close(client, 500); ::close(client); });
    // The global context is saved and restored here, so later tests still have one.
    SSL_CTX* saved = global_ssl_context;
    global_ssl_context = nullptr;
    tarq_tcp_socket s;
    s.enable_ssl();
    sockaddr_in address = server.address();
    // Without a context no TLS object is made: the connect returns 0, stays connecting with the
    // descriptor open, and logs the reason.
    EXPECT_EQ(s.blocking_connect(&address, server.port(), 1000), 0);
    EXPECT_EQ(s.state, tcp_state_connecting);
    EXPECT_NE(s.socket.fd, -1);
    EXPECT_EQ(s.ssl, nullptr);
    global_ssl_context = saved;
    EXPECT_NE(log.text().find("Unable to allocate SSL struct in tarq_tcp_socket::ssl_try_connect(), did you run "
                              "tarq_ssl_startup()?\n"),
              std::string::npos);
    EXPECT_NE(log.text().find(" - err code 0.\n"), std::string::npos);
    // The descriptor is still open, so only this close keeps the open-socket count balanced.
    s.disconnect_close();
}

TEST_F(TcpSocketTls, TlsStepsOutOfOrder)
{
    log_capture log(debug_level_errors);
    tarq_tcp_socket s;
    s.enable_ssl();
    // A retry before any TLS object exists fails with -21 and logs a NULL context.
    EXPECT_EQ(s.ssl_retry_connect(), -1);
    EXPECT_EQ(s.error, -21);
    // A TLS connect on an unconnected socket is refused and leaves the state unconnected.
    EXPECT_EQ(s.ssl_try_connect(1), -1);
    EXPECT_EQ(s.state, tcp_state_unconnected);
    EXPECT_EQ(log.text(), "Error in tarq_tcp_socket::ssl_retry_connect(), NULL ssl context?\n"
                          "Error in tarq_tcp_socket::ssl_try_connect(), socket not in connecting state.\n");
}
