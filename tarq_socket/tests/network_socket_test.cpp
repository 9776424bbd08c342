/*
 * Tests tarq_network_socket's error-code tables and its descriptor calls on real kernel sockets.
 * The first three tests fix the mappings: each negative code to its text, each errno value to a
 * code, and which codes count as retry codes. The other tests open, bind, listen, connect, accept,
 * read and wait on loopback TCP sockets or AF_UNIX socket pairs. They check the return codes, the
 * static total_open_socket_count and FD_CLOEXEC on each new descriptor. A raw socket-pair end is
 * handed to a socket object by setting fd, and the test closes those ends with ::close.
 */
#include "tarq_network_socket.h"

#include "loopback.h"
#include "tarq_client_debug_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

// Each code is looked up on its own. Codes in the gaps between named ones (-1, -3, -33, -39),
// codes past either end (-45, -1000000) and zero or positive values all fall back to the same
// text.
TEST(NetworkSocket, ErrorCodeStrings)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {-44, "is not connected"},
        {-43, "already is connected"},
        {-42, "already done"},
        {-41, "timeout"},
        {-40, "connection refused"},
        {-32, "interrupted"},
        {-31, "in progress"},
        {-30, "would block"},
        {-26, "network was reset"},
        {-25, "network unreachable"},
        {-24, "network down"},
        {-23, "remote host unreachable"},
        {-22, "remote host down"},
        {-21, "connection aborted/reset"},
        {-20, "broken network pipe"},
        {-16, "address in use"},
        {-15, "data too big for operation"},
        {-14, "oom or buffer space"},
        {-13, "out of file descriptors"},
        {-12, "address/segmentation fault"},
        {-11, "bad function argument"},
        {-10, "network socket subsystem uninitialized"},
        {-2, "no error"},
        // Unnamed codes and everything outside the table.
        {-1, "unknown error"},
        {-3, "unknown error"},
        {-33, "unknown error"},
        {-39, "unknown error"},
        {-45, "unknown error"},
        {-1000000, "unknown error"},
        {0, "unknown error"},
        {5, "unknown error"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the code to any failure message, so a mismatch shows which row failed.
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(tarq_network_socket::get_error_code_string(c.code), c.text);
    }
}

// Each errno value is checked two ways. It is put into the global errno and read back through
// get_error_value(), and it is also passed directly to get_error_code_for_errno(). Both results
// must match the row. Where EAGAIN and EWOULDBLOCK share a number, the row is just repeated.
// Values with no entry in the mapping, such as ENOENT, give -1.
TEST(NetworkSocket, ErrnoTranslation)
{
    struct Case {
        int value;
        int code;
    } cases[] = {
        {0, -2},
        {EINTR, -32},
        {EBADF, -11},
        {EINVAL, -11},
        {ENOTSOCK, -11},
        {ENOMEM, -14},
        {ENOBUFS, -14},
        {EFAULT, -12},
        {ENFILE, -13},
        {EMFILE, -13},
        {EPIPE, -20},
        {ESHUTDOWN, -20},
        {EAGAIN, -30},
        {EWOULDBLOCK, -30},
        {EINPROGRESS, -31},
        {EALREADY, -42},
        {EMSGSIZE, -15},
        {EADDRINUSE, -16},
        {ENETDOWN, -24},
        {ENETUNREACH, -25},
        {ENETRESET, -26},
        {ECONNABORTED, -21},
        {ECONNRESET, -21},
        {EISCONN, -43},
        {ENOTCONN, -44},
        {ETIMEDOUT, -41},
        {ECONNREFUSED, -40},
        {EHOSTDOWN, -22},
        {EHOSTUNREACH, -23},
        {ENOENT, -1},
        {EACCES, -1},
        {EAFNOSUPPORT, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // errno is thread-local, so this value feeds only the get_error_value() call on this
        // thread.
        errno = c.value;
        EXPECT_EQ(tarq_network_socket::get_error_value(), c.code);
        EXPECT_EQ(tarq_network_socket::get_error_code_for_errno(c.value), c.code);
    }
}

TEST(NetworkSocket, RetryCodes)
{
    // Sweeps every code from -50 through 1. Any code other than -32 (interrupted), -31 (in
    // progress), -30 (would block) and -2 (no error) must report 0.
    for (int code = -50; code <= 1; ++code) {
        SCOPED_TRACE(code);
        bool retry = code == -32 || code == -31 || code == -30 || code == -2;
        EXPECT_EQ(tarq_network_socket::is_generic_retry_error_code(code), retry ? 1 : 0);
    }
}

TEST(NetworkSocket, OpenCloseCountsOnceAndDescriptorIsCloseOnExec)
{
    // The counter is static and shared by every socket in the process, so the test compares
    // against its value at the start, not against 0.
    int before = tarq_network_socket::total_open_socket_count;
    tarq_network_socket s;
    ASSERT_EQ(s.open(AF_INET, SOCK_STREAM, 0), 1);
    EXPECT_GE(s.fd, 0);
    EXPECT_EQ(tarq_network_socket::total_open_socket_count, before + 1);
    // FD_CLOEXEC is a descriptor flag, read with F_GETFD and not F_GETFL.
    EXPECT_TRUE(fcntl(s.fd, F_GETFD) & FD_CLOEXEC);
    s.close();
    EXPECT_EQ(s.fd, -1);
    // A second close() on fd -1 must not take the socket off the count again; the check below
    // would catch a double decrement.
    s.close();
    EXPECT_EQ(tarq_network_socket::total_open_socket_count, before);

    tarq_network_socket bad;
    // -1 is no address family, so creating the socket fails; open() returns 0 and nothing is
    // counted.
    EXPECT_EQ(bad.open(-1, SOCK_STREAM, 0), 0);
    EXPECT_EQ(bad.fd, -1);
    EXPECT_EQ(tarq_network_socket::total_open_socket_count, before);
}

// The server-side calls, which the tests' peers use in no other place: a
// listening socket on loopback accepts a client, and the accepted descriptor
// reads what the client wrote and then 0 when it closed.
TEST(NetworkSocket, ServerSideAcceptReadAndPeerClose)
{
    int before = tarq_network_socket::total_open_socket_count;
    tarq_network_socket server;
    ASSERT_EQ(server.open(AF_INET, SOCK_STREAM, 0), 1);
    EXPECT_EQ(server.set_reuse_port_mode(), 1);
    // Port 0 lets the kernel pick a free port. getsockname then writes the chosen port back into
    // address, so the client can connect to it.
    sockaddr_in address = loopback_address(0);
    ASSERT_EQ(server.bind_port(reinterpret_cast<sockaddr*>(&address), sizeof(address)), 1);
    socklen_t size = sizeof(address);
    getsockname(server.fd, reinterpret_cast<sockaddr*>(&address), &size);
    ASSERT_EQ(server.listen(100), 1);

    tarq_network_socket client;
    ASSERT_EQ(client.open(AF_INET, SOCK_STREAM, 0), 1);
    // A blocking connect to a listening loopback socket finishes inside the call and returns 0.
    // Repeating it gives -43, the "already is connected" code.
    EXPECT_EQ(client.connect(reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(client.connect(reinterpret_cast<sockaddr*>(&address), sizeof(address)), -43);
    EXPECT_EQ(client.write("hello", 5), 5);

    tarq_network_socket accepted;
    sockaddr_in peer{};
    unsigned int length = sizeof(peer);
    // accept fills the second socket object and writes the peer's address and length. The count
    // now covers server, client and accepted, hence before + 3.
    ASSERT_EQ(server.accept(&accepted, reinterpret_cast<sockaddr*>(&peer), &length), 1);
    EXPECT_EQ(length, sizeof(peer));
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(fcntl(accepted.fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(tarq_network_socket::total_open_socket_count, before + 3);

    char buffer[16];
    // The five bytes written before accept arrive whole. After client.close() the read returns 0:
    // end of stream, not an error code.
    EXPECT_EQ(accepted.read(buffer, sizeof(buffer)), 5);
    client.close();
    EXPECT_EQ(accepted.read(buffer, sizeof(buffer)), 0);

    // Nothing pending on a non-blocking listener: the code, not a descriptor.
    ASSERT_EQ(server.set_nonblocking(), 1);
    tarq_network_socket none;
    // With nullptr for both address and length, accept on an empty non-blocking queue returns -30
    // and leaves none.fd at -1.
    EXPECT_EQ(server.accept(&none, nullptr, nullptr), -30);
    EXPECT_EQ(none.fd, -1);
    EXPECT_EQ(server.set_blocking(), 1);
    // set_blocking must actually clear O_NONBLOCK in the status flags, not just return 1.
    EXPECT_EQ(fcntl(server.fd, F_GETFL) & O_NONBLOCK, 0);

    accepted.close();
    server.close();
    EXPECT_EQ(tarq_network_socket::total_open_socket_count, before);
}

TEST(NetworkSocket, BlockingModeFailureReports)
{
    // On a never-opened socket both mode setters return 0. Each writes its own error-level line,
    // in call order.
    log_capture log(debug_level_errors);
    tarq_network_socket closed;
    EXPECT_EQ(closed.set_nonblocking(), 0);
    EXPECT_EQ(closed.set_blocking(), 0);
    EXPECT_EQ(log.text(), "Error in tarq_network_socket::set_nonblocking(), setting nonblocking mode failed.\n"
                          "Error in tarq_network_socket::set_blocking(), setting blocking mode failed.\n");
}

// A non-blocking connect starts with -31, a retry code; to a port that
// refuses, its end shows as -40 in the socket's pending error, which is not
// a retry code.
TEST(NetworkSocket, NonblockingConnectOutcomeIsInPendingError)
{
    // The test expects refusing to reject connections (pending -40) and listening to accept them
    // (pending 0).
    loopback_port refusing(false);
    loopback_port listening;
    struct Case {
        const char* name;
        sockaddr_in address;
        int pending;
    } cases[] = {
        {"listening", listening.address(), 0},
        {"refusing", refusing.address(), -40},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarq_network_socket s;
        ASSERT_EQ(s.open(AF_INET, SOCK_STREAM, 0), 1);
        ASSERT_EQ(s.set_nonblocking(), 1);
        // A connect on loopback may finish at once and return 0. Otherwise it must be -31, so both
        // outcomes are accepted.
        int started = s.connect(reinterpret_cast<sockaddr*>(&c.address), sizeof(c.address));
        if (started != 0) {
            EXPECT_EQ(started, -31);
            EXPECT_EQ(tarq_network_socket::is_generic_retry_error_code(started), 1);
        }
        // The first argument picks the direction: 0 waits to read, 1 waits for room to write.
        // Write-readiness comes once the connect has ended either way, and the outcome is then
        // read from get_pending_error().
        EXPECT_EQ(s.wait(1, loopback_answer_wait_ms) & socket_wait_ready, socket_wait_ready);
        EXPECT_EQ(s.get_pending_error(), c.pending);
        s.close();
    }
    EXPECT_EQ(tarq_network_socket::is_generic_retry_error_code(-40), 0);
}

TEST(NetworkSocket, WaitReadinessAndTimeout)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    tarq_network_socket s;
    s.fd = pair[0];

    auto start = std::chrono::steady_clock::now();
    // With nothing to read, wait(0, 100) returns 0 only after roughly the whole timeout.
    EXPECT_EQ(s.wait(0, 100), 0);
    EXPECT_GE(elapsed_ms(start), 90);
    // An empty socket pair has room to send, so a write wait is ready at once.
    EXPECT_EQ(s.wait(1, 100), socket_wait_ready);

    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    // A timeout of 0 polls without blocking: ready here while the byte is queued, 0 once it has
    // been read.
    EXPECT_EQ(s.wait(0, 0), socket_wait_ready);
    char c;
    EXPECT_EQ(s.read(&c, 1), 1);
    EXPECT_EQ(s.wait(0, 0), 0);
    // The peer's close is ready for the read, which then returns 0.
    ::close(pair[1]);
    EXPECT_EQ(s.wait(0, 100), socket_wait_ready);
    EXPECT_EQ(s.read(&c, 1), 0);
    ::close(pair[0]);
}

// select() on an fd_set cannot watch a descriptor at or above FD_SETSIZE
// without writing past the set; the wait must handle it like any other.
TEST(NetworkSocket, WaitTakesDescriptorAboveFdSetSize)
{
    // Raises the soft descriptor limit to FD_SETSIZE + 64 if the hard limit allows; otherwise the
    // test is skipped.
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlim_t wanted = FD_SETSIZE + 64;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted)
            GTEST_SKIP() << "descriptor limit too low";
        limit.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // F_DUPFD_CLOEXEC returns the lowest free descriptor at or above FD_SETSIZE + 10, so high lies
    // past anything an fd_set can hold.
    int high = fcntl(pair[0], F_DUPFD_CLOEXEC, FD_SETSIZE + 10);
    ASSERT_GE(high, FD_SETSIZE);
    tarq_network_socket s;
    s.fd = high;
    EXPECT_EQ(s.wait(0, 0), 0);
    // high shares its socket with pair[0], so a byte written to pair[1] makes high readable.
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_EQ(s.wait(0, 100), socket_wait_ready);
    ::close(high);
    ::close(pair[0]);
    ::close(pair[1]);
}

// An empty handler replaces the default action for SIGUSR1, which would end the process, so the
// signal only interrupts the blocking call.
static void ignore_signal(int) {}

// A signal during the wait neither ends it early nor counts as readiness.
TEST(NetworkSocket, WaitInterruptedBySignalGoesOn)
{
    // The value-initialization leaves sa_flags at 0, so SA_RESTART is not set and each signal
    // makes the wait's system call fail with EINTR.
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    tarq_network_socket s;
    s.fd = pair[0];
    // pthread_self() names this test thread, so pthread_kill sends each SIGUSR1 to the thread
    // blocked in wait().
    pthread_t waiter = pthread_self();
    // Three signals at about 40, 80 and 120 ms all arrive during the 250 ms wait.
    std::thread signaller([waiter] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pthread_kill(waiter, SIGUSR1);
        }
    });
    auto start = std::chrono::steady_clock::now();
    int result = s.wait(0, 250);
    long waited = elapsed_ms(start);
    signaller.join();
    EXPECT_EQ(result, 0);
    // The result is still 0 (timeout), and roughly the full 250 ms passed, so the wait has to go
    // on with the time left after each interruption.
    EXPECT_GE(waited, 240);
    ::close(pair[0]);
    ::close(pair[1]);
    // Restores the old SIGUSR1 disposition for the tests that follow.
    sigaction(SIGUSR1, &old, nullptr);
}
