/*
 * Tests tarq_tcp_socket against loopback peers that each serve one accepted client on a thread.
 * Each test connects a socket, drives reads, writes or connects, and checks return values, the
 * state, the read_error and error fields, and whether the descriptor was closed. The fixture
 * records the process-wide count of open sockets before each test and expects the same count
 * after. So every socket must end up closed, whether by the peer's end, a failure,
 * disconnect_close or the destructor. The cases cover orderly and reset ends, time-outs, refused
 * and pending connects, calls on an unconnected socket, empty transfers, the SSL switch, partial
 * writes and the wire read limit.
 */
#include "tarq_tcp_socket.h"

#include "loopback.h"
#include "tarq_client_debug_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <vector>

namespace {

// Reads until the connection ends; the result of the last read stays in
// `last` (-1 when it ended).
std::string read_all(tarq_tcp_socket& s, int timeout_ms, int* last, int max_calls = 50)
{
    std::string data;
    char block[8192];
    *last = 0;
    // At most max_calls reads. A timed-out read returns 0 and appends nothing, so a peer that
    // never closes ends the loop after max_calls waits of timeout_ms, with *last at 0.
    for (int i = 0; i < max_calls; ++i) {
        *last = s.blocking_read(block, sizeof(block), timeout_ms);
        // A negative result stops the loop before the append, so the size_t cast below only ever
        // sees a count of 0 or more.
        if (*last < 0)
            break;
        data.append(block, static_cast<size_t>(*last));
    }
    return data;
}

class TcpSocket : public testing::Test {
protected:
    void SetUp() override
    {
        // As the launcher does at start-up: a write to a dead peer returns
        // an error instead of ending the process.
        signal(SIGPIPE, SIG_IGN);
        // TearDown compares against this snapshot, so any socket a test leaves open fails that
        // test.
        open_before_ = tarq_network_socket::total_open_socket_count;
    }
    void TearDown() override { EXPECT_EQ(tarq_network_socket::total_open_socket_count, open_before_); }

private:
    int open_before_ = 0;
};

} // namespace

TEST_F(TcpSocket, ConnectExchangeAndPeerClose)
{
    // The server reads byte by byte up to the newline, answers and closes. That close is what
    // makes the client's final read return -1.
    loopback_server server([](int client) {
        std::string request;
        char c;
        while (::read(client, &c, 1) == 1 && c != '\n')
            request += c;
        write_all(client, "reply:" + request + "\n");
        ::close(client);
    });
    tarq_tcp_socket s;
    sockaddr_in address = server.address();
    // The port is passed apart from the address. A result of 1 means the connect finished within
    // the wait.
    ASSERT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), 1);
    EXPECT_EQ(s.state, tcp_state_connected);
    EXPECT_EQ(s.get_connection_status(), tcp_state_connected);
    // peer keeps the address connected to, with the port in network byte order.
    EXPECT_EQ(s.peer.sin_port, htons(static_cast<uint16_t>(server.port())));
    // The descriptor is opened close-on-exec.
    EXPECT_TRUE(fcntl(s.socket.fd, F_GETFD) & FD_CLOEXEC);

    EXPECT_EQ(s.blocking_write("hello\n", 6, loopback_answer_wait_ms), 6);
    int last;
    EXPECT_EQ(read_all(s, loopback_answer_wait_ms, &last), "reply:hello\n");
    // After the peer's close the socket closes itself: state unconnected, fd -1. read_error 0 is
    // what tells this end apart from a failure.
    EXPECT_EQ(last, -1);
    EXPECT_EQ(s.read_error, 0) << "an orderly close";
    EXPECT_EQ(s.state, tcp_state_unconnected);
    EXPECT_EQ(s.socket.fd, -1);
    EXPECT_EQ(s.get_connection_status(), tcp_state_unconnected);
}

TEST_F(TcpSocket, ReadTimeoutLeavesConnectionUp)
{
    // The server sends nothing until it gets a byte, so the client's first read can only time out.
    loopback_server server([](int client) {
        char c;
        if (::read(client, &c, 1) == 1)
            write_all(client, "late");
        ::close(client);
    });
    tarq_tcp_socket s;
    sockaddr_in address = server.address();
    ASSERT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), 1);
    char block[64];
    auto start = std::chrono::steady_clock::now();
    // A 150 ms read with no data returns 0 after at least 140 ms and leaves the connection up.
    EXPECT_EQ(s.blocking_read(block, sizeof(block), 150), 0);
    EXPECT_GE(elapsed_ms(start), 140);
    EXPECT_EQ(s.state, tcp_state_connected);
    // With nothing waiting, a nonblocking read returns 0 and sets read_error to -30 while the
    // state stays connected, so a 0 alone is no end.
    EXPECT_EQ(s.nonblocking_read(block, sizeof(block)), 0) << "would block";
    EXPECT_EQ(s.read_error, -30);
    EXPECT_EQ(s.state, tcp_state_connected);

    // This byte releases the server, which then sends "late" and closes.
    EXPECT_EQ(s.nonblocking_write("g", 1), 1);
    int last;
    EXPECT_EQ(read_all(s, loopback_answer_wait_ms, &last), "late");
    // The -30 from the would-block read does not stick: after the data and the orderly close,
    // read_error is 0 again.
    EXPECT_EQ(s.read_error, 0);
}

// The server resets the connection once the client has shown it is
// connected (a reset before the connect is seen would fail the connect).
class reset_server {
public:
    reset_server()
        : server_([this](int client) {
              char c;
              if (::read(client, &c, 1) == 1)
                  close_with_reset(client);
              else
                  ::close(client);
              // Set on both paths, so the wait in connect ends even when the client's byte never
              // arrived.
              reset_.set_value();
          })
    {
    }

    // Connects, lets the server reset and waits until it has.
    bool connect(tarq_tcp_socket& s)
    {
        sockaddr_in address = server_.address();
        // The one-byte write is what the server waits for before it resets. A failed connect or
        // write returns false at once.
        if (s.blocking_connect(&address, server_.port(), loopback_answer_wait_ms) != 1
            || s.blocking_write("x", 1, loopback_answer_wait_ms) != 1)
            return false;
        // The wait is bounded, so a server that never resets fails the caller instead of hanging
        // it.
        return reset_.get_future().wait_for(std::chrono::milliseconds(loopback_client_wait_ms))
               == std::future_status::ready;
    }

private:
    // Declared before server_, so the promise is built before server_ is built with the lambda
    // that sets it.
    std::promise<void> reset_;
    loopback_server server_;
};

TEST_F(TcpSocket, ResetPeerIsAReadError)
{
    reset_server server;
    tarq_tcp_socket s;
    ASSERT_TRUE(server.connect(s));
    char block[64];
    // A reset peer makes the read fail with -1 and read_error -21, and the socket closes its
    // descriptor.
    EXPECT_EQ(s.blocking_read(block, sizeof(block), loopback_answer_wait_ms), -1);
    EXPECT_EQ(s.read_error, -21);
    EXPECT_EQ(s.state, tcp_state_unconnected);
    EXPECT_EQ(s.socket.fd, -1);
}

// A refused connect is never taken as connected, however it is driven: the
// socket's own error after the wait gives the code.
TEST_F(TcpSocket, RefusedConnection)
{
    loopback_port refusing(false);
    sockaddr_in address = refusing.address();

    tarq_tcp_socket blocking;
    // The blocking path reports -40 and leaves nothing open.
    EXPECT_EQ(blocking.blocking_connect(&address, refusing.port(), loopback_answer_wait_ms), -1);
    EXPECT_EQ(blocking.error, -40);
    EXPECT_EQ(blocking.state, tcp_state_unconnected);
    EXPECT_EQ(blocking.socket.fd, -1);

    tarq_tcp_socket polled;
    // The start returns 0 while pending. Retries every 5 ms, up to 200 times (about a second),
    // until a nonzero result.
    int result = polled.start_nonblocking_connect(&address, refusing.port());
    for (int i = 0; result == 0 && i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        result = polled.retry_nonblocking_connect();
    }
    EXPECT_LT(result, 0);
    EXPECT_EQ(polled.error, -40);
    EXPECT_EQ(polled.state, tcp_state_unconnected);
    EXPECT_EQ(polled.socket.fd, -1);

    tarq_tcp_socket status;
    status.start_nonblocking_connect(&address, refusing.port());
    // get_connection_status drives the same pending connect and also records -40 in error.
    int state = status.get_connection_status();
    for (int i = 0; state == tcp_state_connecting && i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state = status.get_connection_status();
    }
    EXPECT_EQ(state, tcp_state_unconnected);
    EXPECT_EQ(status.error, -40);
}

TEST_F(TcpSocket, NonblockingConnectCompletesThroughStatus)
{
    loopback_server server([](int client) { ::close(client); });
    tarq_tcp_socket s;
    sockaddr_in address = server.address();
    // Zero (pending) or positive (done at once) are both accepted.
    int result = s.start_nonblocking_connect(&address, server.port());
    ASSERT_GE(result, 0);
    int state = s.get_connection_status();
    for (int i = 0; state == tcp_state_connecting && i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state = s.get_connection_status();
    }
    EXPECT_EQ(state, tcp_state_connected);
    // A retry on an established connection is refused with -1 and error -43, but the connection is
    // not dropped.
    EXPECT_EQ(s.retry_nonblocking_connect(), -1);
    EXPECT_EQ(s.error, -43);
    EXPECT_EQ(s.state, tcp_state_connected) << "the connection stays";
    // A second start is refused the same way.
    EXPECT_EQ(s.start_nonblocking_connect(&address, server.port()), -1);
    EXPECT_EQ(s.error, -43);
    // The socket is still connected here, so only this close keeps the fixture's socket count
    // balanced.
    s.disconnect_close();
    EXPECT_EQ(s.socket.fd, -1);
}

TEST_F(TcpSocket, ConnectTimeoutAndPendingConnect)
{
    silent_port silent;
    sockaddr_in address = silent.address();

    tarq_tcp_socket pending;
    // Against a peer that never completes the connect, the start stays pending: returns 0, state
    // connecting, error -31.
    ASSERT_EQ(pending.start_nonblocking_connect(&address, silent.port()), 0);
    EXPECT_EQ(pending.state, tcp_state_connecting);
    EXPECT_EQ(pending.error, -31);
    // A new start while one is pending is refused and keeps the -31.
    EXPECT_EQ(pending.start_nonblocking_connect(&address, silent.port()), -1);
    EXPECT_EQ(pending.error, -31);
    // A retry reports still pending with 0.
    EXPECT_EQ(pending.retry_nonblocking_connect(), 0);
    // Closes the pending descriptor. Without this the open-socket count would not match in
    // TearDown.
    pending.disconnect_close();

    tarq_tcp_socket s;
    auto start = std::chrono::steady_clock::now();
    // The blocking connect gives up at its 150 ms time-out with -41 and closes the descriptor.
    EXPECT_EQ(s.blocking_connect(&address, silent.port(), 150), -1);
    EXPECT_GE(elapsed_ms(start), 140);
    EXPECT_EQ(s.error, -41);
    EXPECT_EQ(s.state, tcp_state_unconnected);
    EXPECT_EQ(s.socket.fd, -1);
}

TEST_F(TcpSocket, UnconnectedOperationsFailWithoutClosingAnything)
{
    tarq_tcp_socket s;
    char block[16];
    struct Case {
        const char* name;
        std::function<int()> call;
        // Pointer to the member each call must set: read_error for the reads, error for the writes
        // and the retry.
        int tarq_tcp_socket::*field;
    } cases[] = {
        {"nonblocking_read", [&] { return s.nonblocking_read(block, sizeof(block)); }, &tarq_tcp_socket::read_error},
        {"blocking_read", [&] { return s.blocking_read(block, sizeof(block), 100); }, &tarq_tcp_socket::read_error},
        {"nonblocking_write", [&] { return s.nonblocking_write("x", 1); }, &tarq_tcp_socket::error},
        {"blocking_write", [&] { return s.blocking_write("x", 1, 100); }, &tarq_tcp_socket::error},
        {"retry_nonblocking_connect", [&] { return s.retry_nonblocking_connect(); }, &tarq_tcp_socket::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are cleared so that a -44 left by an earlier case cannot pass this one.
        s.read_error = 0;
        s.error = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(s.*c.field, -44);
        EXPECT_EQ(s.state, tcp_state_unconnected);
        EXPECT_EQ(s.socket.fd, -1);
    }
}

TEST_F(TcpSocket, EmptyTransfersOnAConnectedSocket)
{
    loopback_server server([](int client) { read_until_close(client); ::close(client); });
    tarq_tcp_socket s;
    sockaddr_in address = server.address();
    ASSERT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), 1);
    char block[4];
    // A null buffer, a zero size and a negative size each return 0 on a connected socket without
    // touching its state.
    EXPECT_EQ(s.blocking_read(nullptr, 4, 100), 0);
    EXPECT_EQ(s.blocking_read(block, 0, 100), 0);
    EXPECT_EQ(s.nonblocking_read(block, -1), 0);
    // Writes behave the same for a null buffer or a zero count.
    EXPECT_EQ(s.blocking_write(nullptr, 4, 100), 0);
    EXPECT_EQ(s.nonblocking_write("x", 0), 0);
    EXPECT_EQ(s.state, tcp_state_connected);
    s.disconnect_close();
}

TEST_F(TcpSocket, SslSwitchOnlyWhileUnconnected)
{
    log_capture log(debug_level_errors);
    loopback_server server([](int client) { read_until_close(client); ::close(client); });
    tarq_tcp_socket s;
    // Enabling twice is allowed; both calls return 1.
    EXPECT_EQ(s.enable_ssl(), 1);
    EXPECT_EQ(s.enable_ssl(), 1);
    EXPECT_EQ(s.ssl_enabled, 1);
    // Disabled again before the connect, so the connection below is plain TCP.
    EXPECT_EQ(s.disable_ssl(), 1);
    sockaddr_in address = server.address();
    ASSERT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), 1);
    // Once connected, both switches return 0, log an error and leave ssl_enabled as it was.
    EXPECT_EQ(s.enable_ssl(), 0);
    EXPECT_EQ(s.disable_ssl(), 0);
    EXPECT_EQ(s.ssl_enabled, 0);
    EXPECT_EQ(log.text(), "Error in tarq_tcp_socket::enable_ssl(), socket not in unconnected state.\n"
                          "Error in tarq_tcp_socket::disable_ssl(), socket not in unconnected state.\n");
    s.disconnect_close();
}

TEST_F(TcpSocket, DestructorClosesAnOpenSocketAndSaysSo)
{
    log_capture log(debug_level_errors);
    loopback_server server([](int client) { read_until_close(client); ::close(client); });
    {
        tarq_tcp_socket s;
        sockaddr_in address = server.address();
        // The socket is left connected at the end of this scope. The destructor closes it, keeping
        // the fixture's count, and logs the error checked below.
        ASSERT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), 1);
    }
    EXPECT_EQ(log.text(), "Error in ~tarq_tcp_socket(), socket not closed.\n");
}

// A blocking write sends what the socket takes now and returns that count;
// the rest is the caller's.
TEST_F(TcpSocket, BlockingWriteMayBePartial)
{
    std::promise<void> written;
    std::future<void> done = written.get_future();
    // The server reads nothing until written is set, so 64 MiB cannot all fit in the socket
    // buffers.
    loopback_server server([&done](int client) {
        done.wait();
        read_until_close(client);
        ::close(client);
    });
    tarq_tcp_socket s;
    sockaddr_in address = server.address();
    ASSERT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), 1);
    std::vector<char> big(64 * 1024 * 1024, 'w');
    // The call returns what the socket took within 1000 ms: more than 0 but less than all of it,
    // and still connected.
    int count = s.blocking_write(big.data(), static_cast<int>(big.size()), 1000);
    EXPECT_GT(count, 0);
    EXPECT_LT(count, static_cast<int>(big.size()));
    EXPECT_EQ(s.state, tcp_state_connected);
    // Releases the server. If this were never set, the server's wait would never end.
    written.set_value();
    s.disconnect_close();
}

TEST_F(TcpSocket, WriteToResetPeerFails)
{
    reset_server server;
    tarq_tcp_socket s;
    ASSERT_TRUE(server.connect(s));
    int result = 0;
    // Writes just after the reset can still be accepted locally, so the loop retries every 5 ms,
    // up to 100 times, until a write fails.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = s.blocking_write("data", 4, 200);
        if (result >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    // Either of the two codes is accepted for the failing write. SIGPIPE being ignored in SetUp is
    // what lets this write return at all.
    EXPECT_TRUE(s.error == -21 || s.error == -20) << s.error;
    EXPECT_EQ(s.state, tcp_state_unconnected);
    EXPECT_EQ(s.socket.fd, -1);
}

// Reads take no more than the limit off the descriptor: what comes within it
// is read as usual, the peer's close right at it is still an orderly end,
// and a byte past it fails the read.  A connect clears the limit.
TEST_F(TcpSocket, ReadLimitHoldsWhatIsReadOffTheDescriptor)
{
    const std::string sent(10000, 'x');
    struct Case {
        const char* name;
        int64_t limit;
        size_t received;
        int read_error;
    } cases[] = {
        {"no limit", -1, sent.size(), 0},
        {"the peer closes at the limit", (int64_t)sent.size(), sent.size(), 0},
        {"one byte past it", (int64_t)sent.size() - 1, sent.size() - 1, socket_error_too_big},
        {"nothing allowed", 0, 0, socket_error_too_big},
    };
    // Each case uses a fresh server that sends 10000 bytes and closes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback_server server([&sent](int client) {
            write_all(client, sent);
            ::close(client);
        });
        tarq_tcp_socket s;
        // Set before the connect only to show that the connect resets it to -1.
        s.wire_read_limit = 5; // cleared by the connect
        sockaddr_in address = server.address();
        ASSERT_EQ(s.blocking_connect(&address, server.port(), loopback_answer_wait_ms), 1);
        EXPECT_EQ(s.wire_read_limit, -1);
        s.wire_read_limit = c.limit;
        int last;
        // With limit 9999 the reads hand out 9999 bytes, then the extra byte fails the read with
        // socket_error_too_big. With limit 10000 the close is still an orderly end.
        EXPECT_EQ(read_all(s, loopback_answer_wait_ms, &last).size(), c.received);
        EXPECT_EQ(last, -1);
        EXPECT_EQ(s.read_error, c.read_error);
        // wire_bytes_read counts what came off the descriptor and equals what was handed out in
        // every case.
        EXPECT_EQ(s.wire_bytes_read, (int64_t)c.received);
        // Breaking the limit also closes the socket.
        EXPECT_EQ(s.state, tcp_state_unconnected);
    }
}
