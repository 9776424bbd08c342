#ifndef TARQ_SIGNAL_SAFE_LOGFILE_H
#define TARQ_SIGNAL_SAFE_LOGFILE_H

#include <atomic>
#include <cstdint>

// Results of tarq_signal_safe_logfile::start_anew_if_larger.
enum {
    logfile_kept = 0,         // not larger, or not the regular file at the path itself
    logfile_started_anew = 1, // moved aside; writing goes on in a new file at the path
    logfile_not_moved = -1,   // the rename failed; writing goes on in the file at the path
    logfile_not_begun = -2,   // moved aside, but no new file could be made; writing goes on in the moved file
};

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

    // Appends to the regular file at `path`, made (mode 0644) when missing;
    // never through a symbolic link at the name (tarq_open_no_link).
    int open(const char* path);
    // When the file open here is still the regular file at `path` and holds
    // more than max_bytes, it is renamed to aside_path, replacing whatever
    // is there (a link there is replaced, never followed), and a new file is
    // created at path (never through a link planted there meanwhile).  The old descriptor stays in
    // use until the new one is open, so no message is lost whatever fails.
    // *size gets the size found (0 when none was).
    int start_anew_if_larger(const char* path, int64_t max_bytes, const char* aside_path, int64_t* size);
    int use_stdout_fd();
    void close();
    int write(const char* text);
    int write_integer(int value);
};

// Decimal text without stdio.  `buffer` needs 12 bytes for any int.
int signal_safe_print_decimal_integer(char* buffer, int value);
int recursive_print_decimal_integer(char* buffer, int position, int value);

#endif
