#ifndef TARQ_SIGNAL_SAFE_LOGFILE_H
#define TARQ_SIGNAL_SAFE_LOGFILE_H

#include <atomic>

// A log file held as a bare descriptor.  Every text goes out with one write
// system call; no stdio, heap or lock, so it may be used from a signal
// handler.  The object reports its own failures through library_code_notify,
// which usually writes back into this same object: `depth` bounds that
// recursion and `write_failed` makes a run of failures report once.
class tarq_signal_safe_logfile {
public:
    static constexpr int max_write_depth = 25;

    int fd = -1;
    // Shared by every thread that logs: a lost update on `depth` would leave
    // the log stuck at its limit, so both are atomic.
    std::atomic<int> depth{0};
    std::atomic<int> write_failed{0};

    tarq_signal_safe_logfile() = default;
    tarq_signal_safe_logfile(const tarq_signal_safe_logfile&) = delete;
    tarq_signal_safe_logfile& operator=(const tarq_signal_safe_logfile&) = delete;
    ~tarq_signal_safe_logfile() { close(); }

    int open(const char* path);
    int use_stdout_fd();
    void close();
    int write(const char* text);
    int write_integer(int value);
};

// Decimal text without stdio.  `buffer` needs 12 bytes for any int.
int signal_safe_print_decimal_integer(char* buffer, int value);
int recursive_print_decimal_integer(char* buffer, int position, int value);

#endif
