/*
 * Wraps one POSIX socket descriptor in `fd`. It opens, connects, accepts, reads, writes, polls,
 * shuts down and closes it. Connect, read, write, poll and accept turn a failing call's errno into
 * the library's negative socket codes, which callers compare against or turn into text. Open,
 * bind, listen and the mode setters return 1 or 0 instead. A process-wide atomic count rises with
 * each descriptor that open or accept obtains and falls when close releases one. Close resets `fd`
 * to -1, which makes a repeated close do nothing.
 */
#include "tarq_network_socket.h"

#include "tarq_notify.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Raised by a successful open or accept and lowered by close. Being atomic, concurrent updates
// cannot lose counts.
std::atomic<int> tarq_network_socket::total_open_socket_count{0};

// Indexed by code + 44, so entry 0 is -44 and entry 42 is -2. The static_assert below keeps the
// count in step with that range.
static const char* const error_code_strings[] = {
    "is not connected",                       // -44
    "already is connected",                   // -43
    "already done",                           // -42
    "timeout",                                // -41
    "connection refused",                     // -40
    "unknown error",                          // -39
    "unknown error",                          // -38
    "unknown error",                          // -37
    "unknown error",                          // -36
    "unknown error",                          // -35
    "unknown error",                          // -34
    "unknown error",                          // -33
    "interrupted",                            // -32
    "in progress",                            // -31
    "would block",                            // -30
    "unknown error",                          // -29
    "unknown error",                          // -28
    "unknown error",                          // -27
    "network was reset",                      // -26
    "network unreachable",                    // -25
    "network down",                           // -24
    "remote host unreachable",                // -23
    "remote host down",                       // -22
    "connection aborted/reset",               // -21
    "broken network pipe",                    // -20
    "unknown error",                          // -19
    "unknown error",                          // -18
    "unknown error",                          // -17
    "address in use",                         // -16
    "data too big for operation",             // -15
    "oom or buffer space",                    // -14
    "out of file descriptors",                // -13
    "address/segmentation fault",             // -12
    "bad function argument",                  // -11
    "network socket subsystem uninitialized", // -10
    "unknown error",                          // -9
    "unknown error",                          // -8
    "unknown error",                          // -7
    "unknown error",                          // -6
    "unknown error",                          // -5
    "unknown error",                          // -4
    "unknown error",                          // -3
    "no error",                               // -2
};

const char* tarq_network_socket::get_error_code_string(int code)
{
    constexpr int count = sizeof(error_code_strings) / sizeof(error_code_strings[0]);
    static_assert(count == 43, "one text per code from -44 to -2");
    // The two constants bound the table. For example, -41 passes the check and gives index -41 -
    // (-44) = 3, "timeout"; -1 or -45 gets "unknown error".
    if (code < socket_error_not_connected || code > socket_error_none)
        return "unknown error";
    return error_code_strings[code - socket_error_not_connected];
}

int tarq_network_socket::get_error_code_for_errno(int value)
{
    // Any errno not listed maps to socket_error_unknown. An errno of 0 maps to socket_error_none,
    // not to 0.
    switch (value) {
    case 0:
        return socket_error_none;
    case EINTR:
        return socket_error_interrupted;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
        return socket_error_bad_argument;
    case ENOMEM:
    case ENOBUFS:
        return socket_error_no_buffer_space;
    case EFAULT:
        return socket_error_fault;
    case ENFILE:
    case EMFILE:
        return socket_error_no_descriptors;
    case EPIPE:
    case ESHUTDOWN:
        return socket_error_broken_pipe;
    // Where EWOULDBLOCK equals EAGAIN, a second case label would be a duplicate and would not
    // compile, so it is only added when they differ.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return socket_error_would_block;
    case EINPROGRESS:
        return socket_error_in_progress;
    case EALREADY:
        return socket_error_already_done;
    case EMSGSIZE:
        return socket_error_too_big;
    case EADDRINUSE:
        return socket_error_address_in_use;
    case ENETDOWN:
        return socket_error_network_down;
    case ENETUNREACH:
        return socket_error_network_unreachable;
    case ENETRESET:
        return socket_error_network_reset;
    case ECONNABORTED:
    case ECONNRESET:
        return socket_error_connection_reset;
    case EISCONN:
        return socket_error_already_connected;
    case ENOTCONN:
        return socket_error_not_connected;
    case ETIMEDOUT:
        return socket_error_timeout;
    case ECONNREFUSED:
        return socket_error_connection_refused;
    case EHOSTDOWN:
        return socket_error_host_down;
    case EHOSTUNREACH:
        return socket_error_host_unreachable;
    default:
        return socket_error_unknown;
    }
}

int tarq_network_socket::get_error_value()
{
    return get_error_code_for_errno(errno);
}

int tarq_network_socket::is_generic_retry_error_code(int code)
{
    // socket_error_none counts as retryable, so a call that failed with errno 0 is tried again
    // rather than treated as fatal.
    return code == socket_error_interrupted || code == socket_error_in_progress || code == socket_error_would_block
        || code == socket_error_none;
}

int tarq_network_socket::poll(pollfd* fds, int count, int timeout_ms)
{
    int result = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    // A successful poll's count is zero or more and every mapped error is negative, so one int
    // carries both.
    return result < 0 ? get_error_value() : result;
}

int tarq_network_socket::open(int domain, int type, int protocol)
{
    // SOCK_CLOEXEC keeps the descriptor from passing to a program started by exec.
    fd = socket(domain, type | SOCK_CLOEXEC, protocol);
    // Failure only returns 0; no socket code is produced, and the count is left unchanged.
    if (fd < 0) {
        fd = -1;
        return 0;
    }
    ++total_open_socket_count;
    return 1;
}

int tarq_network_socket::connect(sockaddr* address, unsigned long length)
{
    int result = ::connect(fd, address, static_cast<socklen_t>(length));
    return result < 0 ? get_error_value() : result;
}

int tarq_network_socket::read(char* buffer, int size)
{
    ssize_t result = ::read(fd, buffer, static_cast<size_t>(size));
    return result < 0 ? get_error_value() : static_cast<int>(result);
}

int tarq_network_socket::write(const char* bytes, int count)
{
    ssize_t result = ::write(fd, bytes, static_cast<size_t>(count));
    return result < 0 ? get_error_value() : static_cast<int>(result);
}

void tarq_network_socket::close()
{
    // Closing an already closed socket returns early, which keeps the open count from being
    // lowered twice.
    if (fd == -1)
        return;
    ::close(fd);
    --total_open_socket_count;
    fd = -1;
}

void tarq_network_socket::shutdown()
{
    // Shutdown ends both directions but keeps the descriptor open and counted; close is still
    // needed.
    if (fd != -1)
        ::shutdown(fd, SHUT_RDWR);
}

static int set_nonblocking_flag(int fd, int on)
{
    int flags = fcntl(fd, F_GETFL);
    // If reading the flags fails, the new flags are built from zero.
    if (flags < 0)
        flags = 0;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // Returns 1 when the flags were set and 0 otherwise.
    return fcntl(fd, F_SETFL, flags) == 0;
}

int tarq_network_socket::set_blocking()
{
    if (set_nonblocking_flag(fd, 0))
        return 1;
    library_code_notify("Error in tarq_network_socket::set_blocking(), setting blocking mode failed.", notify_error,
                        module_sockets);
    return 0;
}

int tarq_network_socket::set_nonblocking()
{
    if (set_nonblocking_flag(fd, 1))
        return 1;
    library_code_notify("Error in tarq_network_socket::set_nonblocking(), setting nonblocking mode failed.",
                        notify_error, module_sockets);
    return 0;
}

int tarq_network_socket::set_reuse_port_mode()
{
    int on = 1;
    // The option set is SO_REUSEADDR.
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

int tarq_network_socket::bind_port(sockaddr* address, unsigned long length)
{
    return ::bind(fd, address, static_cast<socklen_t>(length)) == 0;
}

int tarq_network_socket::listen(int /*backlog*/)
{
    // The backlog is fixed: the library's servers take a handful of clients.
    return ::listen(fd, 3) == 0;
}

int tarq_network_socket::accept(tarq_network_socket* new_socket, sockaddr* address, unsigned int* length)
{
    // `*length` is both in and out: it gives the room in `address` and receives the size the
    // kernel filled in.
    socklen_t size = length ? *length : 0;
    int result = accept4(fd, address, length ? &size : nullptr, SOCK_CLOEXEC);
    if (result < 0)
        return get_error_value();
    if (length)
        *length = size;
    // On success `new_socket` takes the accepted descriptor, and that descriptor is counted like
    // one from open.
    new_socket->fd = result;
    ++total_open_socket_count;
    return 1;
}

static long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 5 s and 250,000,000 ns give 5250 ms. The monotonic clock does not jump when the
    // wall clock is changed.
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long tarq_network_socket::deadline_after(int timeout_ms)
{
    // A negative time-out means no deadline.
    return timeout_ms < 0 ? socket_no_deadline : monotonic_ms() + timeout_ms;
}

int tarq_network_socket::time_left_ms(long deadline)
{
    // -1 makes poll wait without limit.
    if (deadline == socket_no_deadline)
        return -1;
    long left = deadline - monotonic_ms();
    // A deadline already passed gives 0, so poll returns at once. For example, deadline 5250 and
    // now 5300 give 0.
    return left > 0 ? static_cast<int>(left) : 0;
}

int tarq_network_socket::wait(int for_write, int timeout_ms)
{
    pollfd entry;
    entry.fd = fd;
    // POLLPRI is always asked for, so urgent data shows up as socket_wait_exception.
    entry.events = static_cast<short>((for_write ? POLLOUT : POLLIN) | POLLPRI);
    long deadline = deadline_after(timeout_ms);
    int left = timeout_ms;
    for (;;) {
        entry.revents = 0;
        int result = poll(&entry, 1, left);
        // A signal interrupted the poll, so it waits again for only the time left before the
        // deadline, not the full time-out.
        if (result == socket_error_interrupted) {
            left = time_left_ms(deadline);
            continue;
        }
        // 0 means the time-out passed with nothing ready; a negative value is a mapped error code.
        if (result <= 0)
            return result;
        break;
    }
    int found = 0;
    // Both bits may be set in one result.
    if (entry.revents & (POLLPRI | POLLNVAL))
        found |= socket_wait_exception;
    // As select() does: an error or hang-up is ready for the transfer, whose
    // own call then tells what happened.
    if (entry.revents & ((for_write ? POLLOUT : POLLIN) | POLLERR | POLLHUP))
        found |= socket_wait_ready;
    return found;
}

int tarq_network_socket::get_pending_error()
{
    int value = 0;
    socklen_t size = sizeof(value);
    // SO_ERROR reports the error pending on the socket, such as the outcome of a non-blocking
    // connect.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &size) < 0)
        return get_error_value();
    // No pending error gives 0 here, not socket_error_none.
    return value ? get_error_code_for_errno(value) : 0;
}
