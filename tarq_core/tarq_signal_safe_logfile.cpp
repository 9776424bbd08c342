#include "tarq_signal_safe_logfile.h"

#include "tarq_core.h"
#include "tarq_notify.h"

#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// The open flags and the mode of every log file this class creates.
static constexpr int logfile_open_flags = O_WRONLY | O_APPEND | O_CREAT;
static constexpr int logfile_mode = 0644;

namespace {
// Constant-initialised, so a log object constructed during the static
// initialisation of any unit finds it ready.
std::mutex every_log_lock;
tarq_signal_safe_logfile* every_log = nullptr;
} // namespace

tarq_signal_safe_logfile::tarq_signal_safe_logfile()
{
    join_every_log();
}

tarq_signal_safe_logfile::tarq_signal_safe_logfile(int64_t ceiling_bytes, int64_t reserve_bytes,
                                                   int64_t ending_bytes)
    : ceiling(ceiling_bytes), reserve(reserve_bytes), ending(ending_bytes)
{
    join_every_log();
}

void tarq_signal_safe_logfile::join_every_log()
{
    std::lock_guard<std::mutex> hold(every_log_lock);
    next_log = every_log;
    if (every_log)
        every_log->previous_log = this;
    every_log = this;
}

tarq_signal_safe_logfile::~tarq_signal_safe_logfile()
{
    close();
    std::lock_guard<std::mutex> hold(every_log_lock);
    if (previous_log)
        previous_log->next_log = next_log;
    else
        every_log = next_log;
    if (next_log)
        next_log->previous_log = previous_log;
}

void tarq_signal_safe_logfile::tell_left_out_of_every_log()
{
    std::lock_guard<std::mutex> hold(every_log_lock);
    for (tarq_signal_safe_logfile* log = every_log; log; log = log->next_log)
        if (log->fd >= 0)
            log->tell_left_out(logfile_text_ending);
}

void tarq_signal_safe_logfile::tell_left_out_of_every_log_before_exec()
{
    std::lock_guard<std::mutex> hold(every_log_lock);
    for (tarq_signal_safe_logfile* log = every_log; log; log = log->next_log)
        if (log->fd >= 0 && !log->told_before_exec.load() && log->tell_left_out(logfile_text_unshared))
            log->told_before_exec.store(1);
}

int64_t tarq_signal_safe_logfile::limit_of(logfile_text kind) const
{
    switch (kind) {
    case logfile_text_kept:
        return ceiling + reserve;
    case logfile_text_ending:
        return ceiling + reserve + ending;
    default:
        return ceiling;
    }
}

int tarq_signal_safe_logfile::open(const char* path)
{
    close();
    // Appending keeps each message whole when two threads write at once.
    // Never through a link at the name (a planted one would have us append
    // to any file of the player's), and close-on-exec, out of the client
    // build that replaces us.
    fd = tarq_open_no_link(path, logfile_open_flags, logfile_mode);
    return fd >= 0;
}

int tarq_signal_safe_logfile::start_anew_if_larger(const char* path, int64_t max_bytes, const char* aside_path,
                                                   int64_t* size)
{
    *size = 0;
    struct stat open_file;
    if (fd < 0 || fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode))
        return logfile_kept;
    *size = open_file.st_size;
    if (open_file.st_size <= max_bytes)
        return logfile_kept;
    // Only the file opened moves, never another file put at the path since.
    struct stat named;
    if (lstat(path, &named) != 0 || named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino)
        return logfile_kept;
    if (rename(path, aside_path) != 0)
        return logfile_not_moved;
    // O_EXCL: whatever appeared at the path since the rename is not
    // written through.
    int fresh = tarq_open_no_link(path, logfile_open_flags | O_EXCL, logfile_mode);
    if (fresh < 0)
        return logfile_not_begun;
    int old = fd;
    fd = fresh;
    ::close(old);
    return logfile_started_anew;
}

int tarq_signal_safe_logfile::use_stdout_fd()
{
    close();
    fd = fcntl(1, F_DUPFD_CLOEXEC, 0);
    return fd >= 0;
}

void tarq_signal_safe_logfile::close()
{
    if (fd >= 0) {
        tell_left_out(logfile_text_ending);
        ::close(fd);
        fd = -1;
    }
    written = 0;
    ceiling_reached = 0;
    left_out_messages = 0;
    left_out_bytes = 0;
    told_messages = 0;
    line_open = 0;
    told_before_exec = 0;
}

int tarq_signal_safe_logfile::take_room(int64_t bytes, logfile_text kind)
{
    if (kind == logfile_text_unshared)
        return 1;
    int64_t limit = limit_of(kind);
    int64_t used = written.load();
    do {
        if (used > limit - bytes)
            return 0;
    } while (!written.compare_exchange_weak(used, used + bytes));
    return 1;
}

// Appends the decimal text of a value of 0 or more; returns the new end.
static char* append_count(char* at, int64_t value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

static char* append_text(char* at, const char* text)
{
    while (*text)
        *at++ = *text++;
    return at;
}

// The count so far, once for every kept or ending text that follows new
// left-out ones, and at the end: a log that stops short says why, and how
// much it lost.  It takes its room where a text of `kind` does, so that the
// counts between kept texts never eat into the ending room.  1 when a count
// was written.
int tarq_signal_safe_logfile::tell_left_out(logfile_text kind)
{
    int64_t count = left_out_messages.load();
    int64_t told = told_messages.load();
    do {
        if (told >= count)
            return 0;
    } while (!told_messages.compare_exchange_weak(told, count));
    char line[logfile_left_out_line_bytes];
    // The count is a line of its own, even after a text left open.
    char* at = append_text(line, line_open.load() ? "\nDebug log past its ceiling of "
                                                  : "Debug log past its ceiling of ");
    at = append_count(at, ceiling);
    at = append_text(at, " bytes for one start; left out so far: messages ");
    at = append_count(at, count);
    at = append_text(at, ", bytes ");
    at = append_count(at, left_out_bytes.load());
    at = append_text(at, ".\n");
    *at = 0;
    int64_t length = at - line;
    return take_room(length, kind) && write_whole(line, length);
}

int tarq_signal_safe_logfile::write(const char* text, logfile_text kind)
{
    // The limiter reports through the notification hook, which writes here
    // again: the depth is already past the limit by then, so that nested
    // write returns at once.
    int level = depth.fetch_add(1);
    if (level >= max_write_depth) {
        if (level == max_write_depth)
            library_code_notify("Error in tarq_signal_safe_logfile::write(), recursion limiter triggered.",
                                notify_error, module_signal_safe_logfile);
        depth.fetch_sub(1);
        return 0;
    }
    if (!text)
        text = "(null)";
    int64_t length = static_cast<int64_t>(strlen(text));
    if (kind == logfile_text_kept || kind == logfile_text_ending)
        tell_left_out(kind);
    int result = 0;
    // A text is written whole or not at all: a cut one could end inside an
    // escape, or without its line end, and run into the next.
    int fits = kind == logfile_text_ordinary ? !ceiling_reached.load() && take_room(length, kind)
                                             : take_room(length, kind);
    if (fits) {
        result = write_whole(text, length);
    } else {
        if (kind == logfile_text_ordinary)
            ceiling_reached.store(1);
        left_out_messages.fetch_add(1);
        left_out_bytes.fetch_add(length);
    }
    depth.fetch_sub(1);
    return result;
}

int tarq_signal_safe_logfile::write_whole(const char* text, int64_t length)
{
    // One write call per message; a short write is not retried, so a message
    // never reaches the file in pieces interleaved with another thread's.
    if (::write(fd, text, static_cast<size_t>(length)) >= 0) {
        write_failed.store(0);
        if (length > 0)
            line_open.store(text[length - 1] != '\n');
        return 1;
    }
    if (write_failed.exchange(1) == 0)
        library_code_notify("Error in tarq_signal_safe_logfile::write(), write failed.", notify_error,
                            module_signal_safe_logfile);
    return 0;
}

int tarq_signal_safe_logfile::write_integer(int value)
{
    char text[12];
    signal_safe_print_decimal_integer(text, value);
    return write(text);
}

int signal_safe_print_decimal_integer(char* buffer, int value)
{
    if (value == 0) {
        buffer[0] = '0';
        buffer[1] = 0;
        return 1;
    }
    int start = 0;
    if (value < 0)
        buffer[start++] = '-';
    return recursive_print_decimal_integer(buffer, start, value);
}

// Never negates the value, so INT_MIN prints as well as any other.
int recursive_print_decimal_integer(char* buffer, int position, int value)
{
    int q = value / 10;
    int r = value - 10 * q;
    if (value < -9 || value > 9)
        position = recursive_print_decimal_integer(buffer, position, q);
    buffer[position] = static_cast<char>('0' + (r < 0 ? -r : r));
    buffer[position + 1] = 0;
    return position + 1;
}
