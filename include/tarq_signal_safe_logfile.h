#ifndef TARQ_SIGNAL_SAFE_LOGFILE_H
#define TARQ_SIGNAL_SAFE_LOGFILE_H

#include <atomic>
#include <cstdint>
#include <limits>

// Results of tarq_signal_safe_logfile::start_anew_if_larger.
enum {
    logfile_kept = 0,         // not larger, or not the regular file at the path itself
    logfile_started_anew = 1, // moved aside; writing goes on in a new file at the path
    logfile_not_moved = -1,   // the rename failed; writing goes on in the file at the path
    logfile_not_begun = -2,   // moved aside, but no new file could be made; writing goes on in the moved file
};

// The count line of left-out texts: a line feed that ends a line left open
// before it, its fixed words and three numbers of at most 19 digits each.
constexpr int logfile_left_out_line_bytes = 192;

// What a write is: an ordinary text stops at the log's ceiling; a kept one
// may go on past it, into the log's reserve; an ending one, which tells why
// the process ends, has a room of its own after the reserve, so that no run
// of kept texts can use it up.  An unshared text takes room from none of
// them and is always written: its caller bounds how long it is and how many
// there are (the boot's one line for each build it tries, of which any may
// be the one that starts), so that no run of them leaves a kept or ending
// text without its room.
enum logfile_text {
    logfile_text_ordinary = 0,
    logfile_text_kept = 1,
    logfile_text_ending = 2,
    logfile_text_unshared = 3,
};

// A log file held as a bare descriptor.  Every text goes out with one write
// system call; writing takes no stdio, heap or lock, so it may be used from
// a signal handler.  The object reports its own failures through library_code_notify,
// which usually writes back into this same object: `depth` bounds that
// recursion and `write_failed` makes a run of failures report once.
//
// What one opening may add to the file is bounded: ordinary texts up to the
// ceiling, kept texts up to the ceiling and the reserve together, ending
// texts up to the ending room after those.  A text that does not fit is left
// out whole and counted, and so is every ordinary text after it (a log with
// a gap would read as whole); the next kept or ending text is preceded by
// one line with the count so far, and so is the end of the opening (close,
// or the process's end through tell_left_out_of_every_log; before an exec,
// once an opening):
//     "Debug log past its ceiling of <c> bytes for one start; left out so
//     far: messages <n>, bytes <b>."
class tarq_signal_safe_logfile {
public:
    static constexpr int max_write_depth = 25;
    static constexpr int64_t no_ceiling = std::numeric_limits<int64_t>::max() / 4;

    int fd = -1;
    // Shared by every thread that logs: a lost update on `depth` would leave
    // the log stuck at its limit, so both are atomic.
    std::atomic<int> depth{0};
    std::atomic<int> write_failed{0};

    tarq_signal_safe_logfile();
    tarq_signal_safe_logfile(int64_t ceiling_bytes, int64_t reserve_bytes, int64_t ending_bytes);
    tarq_signal_safe_logfile(const tarq_signal_safe_logfile&) = delete;
    tarq_signal_safe_logfile& operator=(const tarq_signal_safe_logfile&) = delete;
    ~tarq_signal_safe_logfile();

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
    // Closing ends what counts as one opening: the count of what it left
    // out is told, and the counts start again.
    void close();
    // 1 when the text was written; 0 when the write failed or the text was
    // left out.
    int write(const char* text, logfile_text kind = logfile_text_ordinary);
    int write_integer(int value);

    // The count line of every open log that left texts out since it last
    // told them.  The process's one road out calls it: _exit runs no
    // destructor, and a log that stops short must say why.
    static void tell_left_out_of_every_log();
    // The same before an exec that would replace the process, but at most
    // once an opening, and taking no room: an exec that fails is followed by
    // the next try, and a count before each of a run of failing tries (each
    // leaving out its reports) would fill the room of the lines that tell
    // how the run ends.
    static void tell_left_out_of_every_log_before_exec();

private:
    const int64_t ceiling = no_ceiling;
    const int64_t reserve = 0;
    const int64_t ending = 0;
    // Each thread takes its bytes out of `written` before it writes, so two
    // threads can never both take the last room.
    std::atomic<int64_t> written{0};
    // Set by the first ordinary text left out.
    std::atomic<int> ceiling_reached{0};
    std::atomic<int64_t> left_out_messages{0};
    std::atomic<int64_t> left_out_bytes{0};
    // left_out_messages when the count was last told.
    std::atomic<int64_t> told_messages{0};
    // The last text written did not end its line (progress dots do not).
    std::atomic<int> line_open{0};
    // A count has been told before an exec since the opening.
    std::atomic<int> told_before_exec{0};
    // Every object, for tell_left_out_of_every_log; under a lock that only
    // construction, destruction and the process's end take.
    tarq_signal_safe_logfile* previous_log = nullptr;
    tarq_signal_safe_logfile* next_log = nullptr;

    void join_every_log();
    int64_t limit_of(logfile_text kind) const;
    int take_room(int64_t bytes, logfile_text kind);
    int tell_left_out(logfile_text kind);
    int write_whole(const char* text, int64_t length);
};

// Decimal text without stdio.  `buffer` needs 12 bytes for any int.
int signal_safe_print_decimal_integer(char* buffer, int value);
int recursive_print_decimal_integer(char* buffer, int position, int value);

#endif
