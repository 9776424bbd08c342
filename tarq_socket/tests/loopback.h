#ifndef TARQ_SOCKET_TESTS_LOOPBACK_H
#define TARQ_SOCKET_TESTS_LOOPBACK_H

// Real servers for the socket tests: plain POSIX sockets on 127.0.0.1 with a
// port the system picks, served by a thread of the test.

#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// How long a test waits for what a peer of its own on loopback does at once:
// a connect taken, an answer written, a handshake done or refused.
constexpr int loopback_answer_wait_ms = patient_ms(1000);
// How long a server of the test waits for its client to connect, and for
// the next bytes of a client that has not closed yet.
constexpr int loopback_client_wait_ms = patient_ms(2000);

inline sockaddr_in loopback_address(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to 127.0.0.1 on a free port; listening unless told not to,
// which makes a port that refuses connections and that nobody else takes.
class loopback_port {
public:
    explicit loopback_port(bool listening = true)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback_address(0);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        if (listening)
            ::listen(fd_, 8);
    }
    ~loopback_port() { ::close(fd_); }
    loopback_port(const loopback_port&) = delete;
    loopback_port& operator=(const loopback_port&) = delete;

    int port() const { return port_; }
    int fd() const { return fd_; }
    sockaddr_in address() const { return loopback_address(port_); }

    // The next client's descriptor, or -1 when none came within
    // loopback_client_wait_ms.
    int accept_client()
    {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, loopback_client_wait_ms) != 1)
            return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A listening port whose accept queue is full, so that a further connect
// gets no answer: its SYN is dropped and retried later.
class silent_port {
public:
    silent_port() : port_(false)
    {
        ::listen(port_fd(), 0);
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address = port_.address();
        connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        pollfd entry{filler_, POLLOUT, 0};
        poll(&entry, 1, loopback_answer_wait_ms);
    }
    ~silent_port() { ::close(filler_); }

    int port() const { return port_.port(); }
    sockaddr_in address() const { return port_.address(); }

private:
    int port_fd() const { return port_.fd(); }
    loopback_port port_;
    int filler_ = -1;
};

// Serves the first client of a listening port on a thread; the serve function
// gets the accepted descriptor and closes it itself when it wants to.
// Destruction waits for the thread.
class loopback_server {
public:
    explicit loopback_server(std::function<void(int client)> serve)
        : thread_([this, serve] {
              int client = port_.accept_client();
              if (client >= 0)
                  serve(client);
          })
    {
    }
    ~loopback_server() { thread_.join(); }
    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;

    int port() const { return port_.port(); }
    sockaddr_in address() const { return port_.address(); }

private:
    loopback_port port_;
    std::thread thread_;
};

// Everything the peer sends until it closes, or until it is quiet for the
// given time.
inline std::string read_until_close(int fd, int quiet_ms = loopback_client_wait_ms)
{
    std::string data;
    char block[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, quiet_ms) != 1)
            break;
        ssize_t n = ::read(fd, block, sizeof(block));
        if (n <= 0)
            break;
        data.append(block, static_cast<size_t>(n));
    }
    return data;
}

inline void write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Closes with a reset instead of an orderly FIN.
inline void close_with_reset(int fd)
{
    linger option{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    ::close(fd);
}

inline long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

#endif
