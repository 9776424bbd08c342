#ifndef TARQ_NETWORK_SOCKET_H
#define TARQ_NETWORK_SOCKET_H

#include <atomic>

struct sockaddr;
struct pollfd;

// Library error codes: every failing socket call's errno becomes one of
// these, and get_error_code_string() gives its fixed text.  Success results
// are 0 or more.
enum {
    socket_error_not_connected = -44,
    socket_error_already_connected = -43,
    socket_error_already_done = -42,
    socket_error_timeout = -41,
    socket_error_connection_refused = -40,
    socket_error_interrupted = -32,
    socket_error_in_progress = -31,
    socket_error_would_block = -30,
    socket_error_network_reset = -26,
    socket_error_network_unreachable = -25,
    socket_error_network_down = -24,
    socket_error_host_unreachable = -23,
    socket_error_host_down = -22,
    socket_error_connection_reset = -21,
    socket_error_broken_pipe = -20,
    socket_error_address_in_use = -16,
    socket_error_too_big = -15,
    socket_error_no_buffer_space = -14,
    socket_error_no_descriptors = -13,
    socket_error_fault = -12,
    socket_error_bad_argument = -11,
    socket_error_uninitialized = -10,
    socket_error_none = -2,
    socket_error_unknown = -1,
};

// What wait() found ready (bits of a positive result).  They mirror what a
// select() on a read or write set plus the exception set would report: an
// error or hang-up counts as ready for the transfer, which then returns the
// precise failure; the exception bit is urgent data or a dead descriptor.
enum {
    socket_wait_ready = 0x1,
    socket_wait_exception = 0x2,
};

// The deadline of a wait without a time-out.
constexpr long socket_no_deadline = -1;

// Thin wrapper of one POSIX socket descriptor.  The owner closes it: there is
// no destructor that does.
class tarq_network_socket {
public:
    int fd = -1;

    // Descriptors obtained by open/accept and not yet closed; diagnostic only.
    static std::atomic<int> total_open_socket_count;

    // Nothing to start on POSIX; kept for the name lookup's call.
    static void check_socket_stack_startup() {}
    static const char* get_error_code_string(int code);
    // The code for the current errno / for a given errno value.
    static int get_error_value();
    static int get_error_code_for_errno(int value);
    // 1 for the conditions worth waiting on: interrupted, in progress, would
    // block, no error.
    static int is_generic_retry_error_code(int code);
    // POSIX poll: the number of ready descriptors, 0 at the time-out, or the
    // code for errno.  Unlike an fd_set it takes any descriptor number.
    static int poll(pollfd* fds, int count, int timeout_ms);
    // For a time-out that spans several waits: the point on a monotonic
    // clock that is timeout_ms from now (socket_no_deadline for a negative
    // time-out), and the milliseconds left until it, 0 once it has passed
    // and -1 (no limit, as wait takes it) for socket_no_deadline.
    static long deadline_after(int timeout_ms);
    static int time_left_ms(long deadline);

    // Descriptors are close-on-exec: the launcher execv's the client build.
    int open(int domain, int type, int protocol);
    int connect(sockaddr* address, unsigned long length);
    int read(char* buffer, int size);
    int write(const char* bytes, int count);
    void close();
    void shutdown();
    int set_blocking();
    int set_nonblocking();
    int set_reuse_port_mode();
    int bind_port(sockaddr* address, unsigned long length);
    int listen(int backlog);
    int accept(tarq_network_socket* new_socket, sockaddr* address, unsigned int* length);

    // Waits until the descriptor is readable (or writable with for_write)
    // or the time-out in milliseconds passes; a negative time-out waits
    // without limit.  A wait interrupted by a signal goes on for the time
    // that is left.  Returns socket_wait_* bits, 0 at the time-out, or a
    // negative code.
    int wait(int for_write, int timeout_ms);
    // The pending error of the socket (SO_ERROR), as a code; 0 when none.
    // Tells how a non-blocking connect ended.
    int get_pending_error();
};

#endif
