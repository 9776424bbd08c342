/*
 * Formats the client library's debug messages and writes them to one process-wide logfile that is
 * opened lazily, on the first message or the first getter call that needs it. The setters choose
 * what is opened: an exact path, or a base name placed under /tmp/; with neither, standard output
 * is used. log_message builds each message in a fixed stack array through message_text, with
 * format_message redoing printf's work one conversion at a time so that argument bytes are
 * escaped. It then hands the message to the logfile along with a kind. Names can change only while
 * the log is closed, and closing forgets them and the failure flag.
 */
#include "tarq_client_debug_log.h"

#include "buffer.h"
#include "tarq_notify.h"

#include <cstdarg>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <sys/types.h>

int tarq_client_debug_log_level = debug_level_errors;

// The one logfile for the process; an fd below zero means closed, and every function here tests
// that before anything else.
static tarq_signal_safe_logfile tarq_client_debug_logfile(debug_log_start_ceiling_bytes,
                                                          debug_log_kept_reserve_bytes,
                                                          debug_log_ending_room_bytes);
// The exact path to open; if it is NULL when opening, an autoopen base becomes /tmp/<base> and is
// stored here, and with neither, standard output is used.
static const char* tarq_client_debug_logfile_name = nullptr;
static const char* tarq_client_debug_logfile_autoopen_name = nullptr;
// Once set, messages return at once instead of retrying an open on every call; only a setter or a
// close clears it.
static bool tarq_client_debug_logfile_open_failed = false;

// Reports the pieces as one message; NULL ends them.
static void report_pieces(int bits, const char* const* pieces)
{
    Buffer message;
    // The array must end with nullptr, or this loop runs past it.
    for (; *pieces; ++pieces)
        message.print(*pieces);
    library_code_notify(message.data, bits, module_debug_log);
}

// Keeps the log file bounded across starts: one too large at its first
// opening is moved aside whole and a new one begins.  The log of earlier
// starts is kept, never cut; and whatever fails, the log stays open.
static void tarq_client_start_debug_logfile_anew_if_large(const char* name)
{
    Buffer aside;
    aside.print(name);
    aside.print(debug_log_previous_suffix);
    // A name the buffer cut would move the log to some other name.
    if (aside.length != (int)(strlen(name) + strlen(debug_log_previous_suffix)))
        return;
    // The call is given its address and fills it; the reports quote it.
    int64_t size = 0;
    int result = tarq_client_debug_logfile.start_anew_if_larger(name, debug_log_max_file_bytes, aside.data, &size);
    // The four outcomes: kept needs no report, started anew is news, and the other two are
    // failures, either not moved or moved with no new file begun.
    if (result == logfile_kept)
        return;
    // A long long has at most 20 digits, so 80 bytes always holds the text; for 5000000 it is "'
    // of 5000000 bytes", which closes the quote opened before the name.
    char bytes[80];
    snprintf(bytes, sizeof bytes, "' of %lld bytes", (long long)size);
    if (result == logfile_started_anew) {
        const char* pieces[] = { "tarq_client_try_open_debug_logfile() - moved logfile '", name, bytes, " to '",
                                 aside.data, "' and began a new one.", nullptr };
        report_pieces(notify_info, pieces);
    } else if (result == logfile_not_moved) {
        const char* pieces[] = { "Warning in tarq_client_try_open_debug_logfile(), unable to move logfile '", name,
                                 bytes, " to '", aside.data, "'; appending to it.", nullptr };
        report_pieces(notify_error, pieces);
    } else {
        const char* pieces[] = { "Warning in tarq_client_try_open_debug_logfile(), moved logfile '", name, bytes,
                                 " to '", aside.data, "' but unable to begin a new one; writing on in it.", nullptr };
        report_pieces(notify_error, pieces);
    }
}

// One attempt.  The failure flag is settled before the report, because the
// report comes straight back into the log: it must find the log open, or
// failed and so silent, never closed and due for another attempt.
static void tarq_client_try_open_debug_logfile()
{
    Buffer message;
    // With neither name set, the log goes to standard output.
    if (!tarq_client_debug_logfile_name) {
        if (tarq_client_debug_logfile.use_stdout_fd()) {
            tarq_client_debug_logfile_open_failed = false;
            library_code_notify("tarq_client_try_open_debug_logfile() - using STDOUT.", notify_info,
                                module_debug_log);
        } else {
            tarq_client_debug_logfile_open_failed = true;
            library_code_notify("tarq_client_try_open_debug_logfile() - unable to use STDOUT for log data.",
                                notify_info, module_debug_log);
        }
        return;
    }
    if (tarq_client_debug_logfile.open(tarq_client_debug_logfile_name)) {
        tarq_client_debug_logfile_open_failed = false;
        // The size check runs only on a successful open, before the opening report is made.
        tarq_client_start_debug_logfile_anew_if_large(tarq_client_debug_logfile_name);
        message.print("tarq_client_try_open_debug_logfile() opened logfile '");
    } else {
        tarq_client_debug_logfile_open_failed = true;
        message.print("tarq_client_try_open_debug_logfile() failed to open logfile '");
    }
    message.print(tarq_client_debug_logfile_name);
    message.print("'");
    library_code_notify(message.data, notify_info, module_debug_log);
}

static void tarq_client_check_debug_logfile_open()
{
    // The log is already open, or an attempt failed and stays given up until a setter or a close
    // clears the flag.
    if (tarq_client_debug_logfile.fd >= 0 || tarq_client_debug_logfile_open_failed)
        return;
    // An exact name wins; the built /tmp/ path is stored as the name, so later checks and the name
    // getter use that path.
    if (!tarq_client_debug_logfile_name && tarq_client_debug_logfile_autoopen_name) {
        Buffer path;
        path.print("/tmp/");
        path.print(tarq_client_debug_logfile_autoopen_name);
        tarq_client_debug_logfile_name = tarq_string_dup(path.data);
    }
    tarq_client_try_open_debug_logfile();
}

namespace {

bool shown_as_it_is(unsigned char byte)
{
    // A backslash is escaped too, so a literal backslash-x in an argument can never be read as an
    // escape.
    return byte >= ' ' && byte <= '~' && byte != '\\';
}

// A message being made in the caller's array: at most size - 1 characters
// and a NUL.  The first piece that does not fit whole is cut (an escape is
// never cut), and nothing goes in after it.
class message_text {
public:
    // One byte is always held for the NUL, so size must be at least 1, or room would wrap around.
    message_text(char* data, size_t size) : data(data), room(size - 1)
    {
        data[0] = 0;
    }

    // Holds back room for a line feed, which end_line() puts after the text
    // if it was cut: a message cut short still ends its line, and the next
    // one never runs on in it.
    void keep_line_end()
    {
        // Called before any text goes in, so the held byte is still free when end_line needs it.
        --room;
        line_end_kept = true;
    }

    void end_line()
    {
        // A line feed is added only when room was held for it, the text was cut, and the text does
        // not already end in one; an uncut message keeps the format's own line feed.
        if (!line_end_kept || !full || (length > 0 && data[length - 1] == '\n'))
            return;
        data[length++] = '\n';
        data[length] = 0;
    }

    // The format's own text.
    void put(const char* text, size_t count)
    {
        if (full)
            return;
        // length never exceeds room, so this cannot underflow. With room 9, length 7 and count 5,
        // 2 bytes go in and the text is closed.
        if (count > room - length) {
            count = room - length;
            full = true;
        }
        memcpy(data + length, text, count);
        length += count;
        data[length] = 0;
    }

    // What a conversion brings in.
    void put_shown(const char* text, size_t count)
    {
        for (size_t i = 0; i < count && !full; ++i) {
            unsigned char byte = static_cast<unsigned char>(text[i]);
            if (shown_as_it_is(byte)) {
                put(text + i, 1);
                continue;
            }
            char escaped[debug_log_escaped_byte_chars + 1];
            // Always a backslash, an x and two hex digits.
            snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            // Checked before put, which would otherwise cut the escape part way.
            if (room - length < debug_log_escaped_byte_chars) {
                full = true;
                return;
            }
            put(escaped, debug_log_escaped_byte_chars);
        }
    }

    void put_blanks(size_t count)
    {
        for (size_t i = 0; i < count && !full; ++i)
            put(" ", 1);
    }

    size_t size() const { return length; }

private:
    char* data;
    size_t room;
    size_t length = 0;
    bool full = false;
    bool line_end_kept = false;
};

// A conversion's own text, as snprintf makes it under the rebuilt
// conversion `conversion_text`.
template <typename T>
void put_converted(message_text& text, const char* conversion_text, T value)
{
    char converted[debug_log_conversion_bytes];
    // snprintf returns the length it wanted; when that reaches the array size, only size - 1 bytes
    // are there. A negative return, such as a wide string that cannot be converted, shows nothing.
    int count = snprintf(converted, sizeof converted, conversion_text, value);
    if (count < 0)
        return;
    text.put_shown(converted, count < (int)sizeof converted ? (size_t)count : sizeof converted - 1);
}

// A %s or %c argument, padded to the width as printf pads it (by bytes).
void put_padded(message_text& text, const char* bytes, size_t count, long width, bool left)
{
    // Width 5 and count 2 give 3 blanks; no width (-1) or a width no larger than the count gives
    // none.
    size_t blanks = width > 0 && (size_t)width > count ? (size_t)width - count : 0;
    if (!left)
        text.put_blanks(blanks);
    text.put_shown(bytes, count);
    if (left)
        text.put_blanks(blanks);
}

enum conversion_length { length_none, length_hh, length_h, length_l, length_ll, length_j, length_z, length_t,
                         length_L };

// A field width or precision as the format gives it; a number too large for
// any message is held at that size.
long read_number(const char*& p)
{
    long value = 0;
    // Digits past the cap are still stepped over, so p ends after the number: "99999999999d"
    // leaves the value capped and p at 'd'.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < debug_log_message_bytes)
            value = value * 10 + (*p - '0');
    return value;
}

// vsnprintf's work, conversion by conversion, so that what each argument
// brings in can be shown as outside text (see the header).  Every
// conversion of C99 and glibc's %m is known; the format attribute of the
// callers keeps the arguments in step with the format.
void format_message(message_text& text, const char* format, va_list args)
{
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            // A run of the format's own text goes in whole and is never escaped.
            const char* next = strchr(p, '%');
            size_t count = next ? (size_t)(next - p) : strlen(p);
            text.put(p, count);
            p += count;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            text.put("%", 1);
            ++p;
            continue;
        }
        char flags[8];
        size_t flag_count = 0;
        bool left = false;
        // Repeated flags are kept once, at most seven of them, leaving room for the NUL.
        for (; *p && strchr("-+ #0'", *p); ++p) {
            left = left || *p == '-';
            if (flag_count < sizeof flags - 1 && !memchr(flags, *p, flag_count))
                flags[flag_count++] = *p;
        }
        long width = -1;
        if (*p == '*') {
            int given = va_arg(args, int);
            ++p;
            // As in printf, a negative width from an argument means left-aligned. INT_MIN cannot
            // be negated, so it is held at INT_MAX; -12 gives left alignment and width 12.
            if (given < 0) {
                left = true;
                if (flag_count < sizeof flags - 1 && !memchr(flags, '-', flag_count))
                    flags[flag_count++] = '-';
                given = given == INT_MIN ? INT_MAX : -given;
            }
            // The clamp keeps the rebuilt conversion short and padding within a message.
            width = given < debug_log_message_bytes ? given : debug_log_message_bytes;
        } else if (*p >= '0' && *p <= '9') {
            width = read_number(p);
        }
        flags[flag_count] = 0;
        long precision = -1;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                int given = va_arg(args, int);
                ++p;
                // As in printf, a negative precision from an argument counts as none.
                precision = given < 0 ? -1 : given;
            } else {
                precision = read_number(p);
            }
        }
        conversion_length length = length_none;
        const char* length_start = p;
        if (*p == 'h') {
            length = p[1] == 'h' ? length_hh : length_h;
        } else if (*p == 'l') {
            length = p[1] == 'l' ? length_ll : length_l;
        } else if (*p == 'q') {
            length = length_ll;
        } else if (*p == 'j') {
            length = length_j;
        } else if (*p == 'z') {
            length = length_z;
        } else if (*p == 't') {
            length = length_t;
        } else if (*p == 'L') {
            length = length_L;
        }
        // hh and ll take two characters, while q and the others take one; the *p test tells "ll"
        // from "q". So "lld" advances 2 and "qd" advances 1.
        p += length == length_hh || (length == length_ll && *p == 'l') ? 2 : length != length_none ? 1 : 0;
        size_t length_chars = (size_t)(p - length_start);
        char conversion = *p;
        // A format that ends inside a conversion stops here, and that partial conversion is
        // dropped.
        if (!conversion)
            break;
        ++p;

        // The conversion again, with the widths the arguments gave.
        char conversion_text[48];
        // Rebuilt from the parts read, with widths from '*' filled in. For example, "%0*lx" with 6
        // becomes "%06lx".
        int made = snprintf(conversion_text, sizeof conversion_text, "%%%s", flags);
        if (width >= 0)
            made += snprintf(conversion_text + made, sizeof conversion_text - made, "%ld", width);
        if (precision >= 0)
            made += snprintf(conversion_text + made, sizeof conversion_text - made, ".%ld", precision);
        snprintf(conversion_text + made, sizeof conversion_text - made, "%.*s%c", (int)length_chars, length_start,
                 conversion);

        // Each case takes the argument type that the length names, the same type vsnprintf would
        // read, so later arguments stay in step.
        switch (conversion) {
        case 'd':
        case 'i':
            if (length == length_l)
                put_converted(text, conversion_text, va_arg(args, long));
            else if (length == length_ll)
                put_converted(text, conversion_text, va_arg(args, long long));
            else if (length == length_j)
                put_converted(text, conversion_text, va_arg(args, intmax_t));
            else if (length == length_z)
                put_converted(text, conversion_text, va_arg(args, ssize_t));
            else if (length == length_t)
                put_converted(text, conversion_text, va_arg(args, ptrdiff_t));
            else
                put_converted(text, conversion_text, va_arg(args, int));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (length == length_l)
                put_converted(text, conversion_text, va_arg(args, unsigned long));
            else if (length == length_ll)
                put_converted(text, conversion_text, va_arg(args, unsigned long long));
            else if (length == length_j)
                put_converted(text, conversion_text, va_arg(args, uintmax_t));
            else if (length == length_z)
                put_converted(text, conversion_text, va_arg(args, size_t));
            else if (length == length_t)
                put_converted(text, conversion_text, va_arg(args, ptrdiff_t));
            else
                put_converted(text, conversion_text, va_arg(args, unsigned));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == length_L)
                put_converted(text, conversion_text, va_arg(args, long double));
            else
                put_converted(text, conversion_text, va_arg(args, double));
            break;
        case 'p':
            put_converted(text, conversion_text, va_arg(args, void*));
            break;
        case 'n':
            // Never written through.
            (void)va_arg(args, void*);
            break;
        case 'm':
            // %m takes no argument; glibc's snprintf shows the text for the current errno, and the
            // 0 only fills the template's parameter.
            put_converted(text, conversion_text, 0);
            break;
        case 'c':
            // %lc and %ls go through snprintf, which turns the wide text into bytes that are then
            // escaped. %c and %s are padded by their raw bytes before escaping, so escaped bytes
            // widen the field.
            if (length == length_l) {
                put_converted(text, conversion_text, va_arg(args, wint_t));
            } else {
                char byte = static_cast<char>(va_arg(args, int));
                put_padded(text, &byte, 1, width, left);
            }
            break;
        case 's':
            if (length == length_l) {
                put_converted(text, conversion_text, va_arg(args, const wchar_t*));
            } else {
                const char* string = va_arg(args, const char*);
                // Shown the way glibc shows a NULL %s.
                if (!string)
                    string = "(null)";
                // strnlen stops at the precision, so an array with no NUL is fine when a precision
                // bounds it.
                size_t count = precision >= 0 ? strnlen(string, (size_t)precision) : strlen(string);
                put_padded(text, string, count, width, left);
            }
            break;
        default:
            // Not a conversion: the text as it stands.
            text.put(start, (size_t)(p - start));
            break;
        }
    }
}

void log_message(logfile_text kind, const char* format, va_list args)
{
    if (tarq_client_debug_logfile.fd < 0) {
        // After a failure, each message returns at once.
        if (tarq_client_debug_logfile_open_failed)
            return;
        tarq_client_check_debug_logfile_open();
        if (tarq_client_debug_logfile_open_failed || tarq_client_debug_logfile.fd < 0)
            return;
    }
    char message[debug_log_message_bytes];
    message_text text(message, sizeof message);
    // A NULL format is logged as the text "(null)".
    if (!format)
        format = "(null)";
    size_t format_length = strlen(format);
    // The format's trailing line feed decides this, not the text produced, so a message cut short
    // still ends its line.
    if (format_length > 0 && format[format_length - 1] == '\n')
        text.keep_line_end();
    format_message(text, format, args);
    text.end_line();
    tarq_client_debug_logfile.write(message, kind);
}

} // namespace

// The four entry points differ only in the logfile_text kind they pass on; what each kind means is
// up to the logfile.
void tarq_client_debug_log_function(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_message(logfile_text_ordinary, format, args);
    va_end(args);
}

void tarq_client_debug_log_kept(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_message(logfile_text_kept, format, args);
    va_end(args);
}

void tarq_client_debug_log_ending(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_message(logfile_text_ending, format, args);
    va_end(args);
}

void tarq_client_debug_log_unshared(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_message(logfile_text_unshared, format, args);
    va_end(args);
}

// Counts how many leading bytes fit in max_chars shown characters, leaving out the byte that would
// go past it. For "ab" followed by byte 1, with max_chars 5 and escapes of four characters, it
// returns 2. NULL text gives 0.
int tarq_client_debug_log_shown_bytes(const char* text, int max_chars)
{
    int bytes = 0;
    int chars = 0;
    for (; text && text[bytes]; ++bytes) {
        chars += shown_as_it_is(static_cast<unsigned char>(text[bytes])) ? 1 : debug_log_escaped_byte_chars;
        if (chars > max_chars)
            break;
    }
    return bytes;
}

size_t tarq_client_debug_log_show(const char* text, size_t length, char* shown, size_t room)
{
    // Checked first because message_text needs room for the NUL; the result never counts the NUL.
    if (room == 0)
        return 0;
    message_text message(shown, room);
    message.put_shown(text, length);
    return message.size();
}

// Either setter forgets both names and the failure, so setting one name
// always drops the other and the next message tries again.
static int tarq_client_reset_debug_logfile_names(const char* refusal)
{
    // Names are refused while the log is open, so the open file and its recorded name never
    // disagree.
    if (tarq_client_debug_logfile.fd >= 0) {
        library_code_notify(refusal, notify_usage_error, module_debug_log);
        return 0;
    }
    tarq_string_free(&tarq_client_debug_logfile_name);
    tarq_string_free(&tarq_client_debug_logfile_autoopen_name);
    tarq_client_debug_logfile_open_failed = false;
    return 1;
}

void tarq_client_set_debug_logfile_name(const char* name)
{
    if (tarq_client_reset_debug_logfile_names(
            "Error in tarq_client_set_debug_logfile_name(), logfile already open."))
        tarq_client_debug_logfile_name = tarq_string_dup(name);
}

void tarq_client_set_autoopen_debug_logfile_name(const char* base_name)
{
    if (tarq_client_reset_debug_logfile_names(
            "Error in tarq_client_set_autoopen_debug_logfile_name(), logfile already open."))
        tarq_client_debug_logfile_autoopen_name = tarq_string_dup(base_name);
}

void tarq_client_debug_logfile_close()
{
    if (tarq_client_debug_logfile.fd < 0) {
        library_code_notify("Error in tarq_client_debug_logfile_close(), no logfile open.", notify_usage_error,
                            module_debug_log);
        return;
    }
    // Both names are freed too, so unless a setter runs again, the next message opens standard
    // output.
    tarq_client_debug_logfile.close();
    tarq_string_free(&tarq_client_debug_logfile_name);
    tarq_string_free(&tarq_client_debug_logfile_autoopen_name);
    tarq_client_debug_logfile_open_failed = false;
}

int tarq_client_is_debug_logfile_open()
{
    return tarq_client_debug_logfile.fd >= 0;
}

const char* tarq_client_get_debug_logfile_autoopen_name()
{
    return tarq_client_debug_logfile_autoopen_name;
}

const char* tarq_client_get_debug_logfile_name()
{
    // The getters below open the log as a side effect, so asking for the name can create the file.
    tarq_client_check_debug_logfile_open();
    return tarq_client_debug_logfile_name;
}

tarq_signal_safe_logfile* tarq_client_get_debug_logfile_pointer()
{
    tarq_client_check_debug_logfile_open();
    // The object is static, so the pointer stays valid for the whole process, open or not.
    return &tarq_client_debug_logfile;
}

int tarq_client_get_debug_logfile_open_failed()
{
    tarq_client_check_debug_logfile_open();
    return tarq_client_debug_logfile_open_failed;
}

int tarq_client_try_debug_logfile_open()
{
    // Gives the failure getter's result: nonzero means the attempt just made, or one remembered,
    // failed.
    return tarq_client_get_debug_logfile_open_failed();
}
