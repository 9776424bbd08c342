// The HTTP engine's receive side: line framing, start lines, the header
// fields it knows, body framing and the callbacks that report them.

#include "tarq_http_data_processor.h"

#include "tarq_http_data_processor_text.h"
#include "tarq_notify.h"
#include "tarq_string.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

int tarq_http_data_processor_oline::process_rx_data_block(const unsigned char* bytes, int count)
{
    if (count < 1 || !bytes)
        return -1;
    while (count > 0) {
        int used = process_rx_data_block_internal(bytes, count);
        if (used < 0)
            return -1;
        if (used == 0 && discard_rx)
            return 0;
        // A step that consumed nothing has changed the state (a line ended
        // by the byte at hand, a body that ended without data), so the next
        // step on the same bytes makes progress.
        bytes += used;
        count -= used;
    }
    return 1;
}

int tarq_http_data_processor_oline::process_rx_data_block_internal(const unsigned char* bytes, int count)
{
    if (count < 1 || failed)
        return -1;
    if (discard_rx || rx_closed)
        return count;
    if (in_content_body)
        return body_step(bytes, count);
    if (chunk_state == http_chunk_trailer)
        return trailer_step(bytes, count);
    return head_step(bytes, count);
}

// CRLF, LFCR, a lone CR and a lone LF all end a line; a line ended by a lone
// CR or LF is known to be complete only when the next byte arrives.  The
// bytes taken count into framing_bytes, and no more is taken once they pass
// http_max_head_bytes: every caller refuses the line then, so an endless
// line costs no more than the limit.
int tarq_http_data_processor_oline::frame_line(const unsigned char* bytes, int count)
{
    int room = http_max_head_bytes + 1 - framing_bytes;
    int scan = room < 1 ? 1 : (count < room ? count : room);
    for (int i = 0; i < scan; ++i) {
        int c = bytes[i];
        if ((c == '\n' && previous_char == '\r') || (c == '\r' && previous_char == '\n')) {
            line_complete = 1;
            previous_char = 0;
            framing_bytes += i + 1;
            return i + 1;
        }
        if (previous_char == '\r' || previous_char == '\n') {
            line_complete = 1;
            previous_char = 0;
            framing_bytes += i;
            return i;
        }
        if (c != '\r' && c != '\n')
            line_buffer.print_char(static_cast<char>(c));
        previous_char = c;
    }
    framing_bytes += scan;
    return scan;
}

int tarq_http_data_processor_oline::read_line(const unsigned char* bytes, int count)
{
    if (count < 1 || !bytes)
        return 0;
    return frame_line(bytes, count);
}

int tarq_http_data_processor_oline::head_step(const unsigned char* bytes, int count)
{
    int used = frame_line(bytes, count);
    if (framing_bytes > http_max_head_bytes) {
        char message[160];
        snprintf(message, sizeof message,
                 "Warning in tarq_http_data_processor_oline::process_rx_data_block(), message head longer than %d "
                 "bytes.",
                 http_max_head_bytes);
        http_report(notify_parse_warning, message);
        clear_line_state();
        return refuse_head();
    }
    if (!line_complete)
        return used;
    if (line_buffer.length == 0 && header_line_count == 0) {
        clear_line_state(); // a blank line between messages
        return used;
    }
    if (line_buffer.length == 0) {
        clear_line_state();
        int result = head_complete();
        return result < 0 ? -1 : (result == 0 ? 0 : used);
    }
    ++header_line_count;
    int result = header_line_parse(line_buffer.data);
    clear_line_state();
    if (result == 0 || (result == 2 && client_mode))
        return used; // a rejected field is ignored by a client
    return refuse_head();
}

// A malformed head: a server queues a 400 response, closes after it and
// ignores the rest (0); a client fails (-1).
int tarq_http_data_processor_oline::refuse_head()
{
    if (client_mode || !send_response_400_bad_request("Bad Request")) {
        failed = 1;
        return -1;
    }
    close_after_tx = 1;
    discard_rx = 1;
    return 0;
}

// Chunk lines or a trailer past the limit: a framing error like any other
// in a chunked body.
int tarq_http_data_processor_oline::framing_too_long()
{
    char message[160];
    snprintf(message, sizeof message,
             "Warning in tarq_http_data_processor_oline::process_rx_data_block(), chunk lines or trailer longer "
             "than %d bytes.",
             http_max_head_bytes);
    http_report(notify_parse_warning, message);
    clear_line_state();
    return -1;
}

// The empty line that ends a head.  1 the step goes on, 0 a callback set
// `failed`, -1 failure.
int tarq_http_data_processor_oline::head_complete()
{
    ++header_line_count;
    framing_bytes = 0;
    if ((client_mode && status_code <= 0) || (!client_mode && status_code > 0)) {
        failed = 1;
        return -1;
    }
    // RFC 9112 sections 6.1 and 6.3: with both fields the chunks frame the
    // body here, while a peer on the way may have framed it by the length.
    // The connection ends after this message, so that the bytes one of them
    // took for body can never be read as a message of their own.
    if (transfer_encoding[0] && content_length >= 0) {
        if (status_code > 0) {
            close_after_rx = 1;
        } else {
            close_after_tx = 1;
            close_requested = 1;
        }
    }
    int body = expecting_content_body();
    if (body) {
        in_content_body = 1;
        content_bytes_received = 0;
    }
    int result = handle_message_header_completion();
    if (result == 0 || failed) {
        // A callback that set `failed` itself ends the step without a
        // second failure of the engine's own making.
        if (result == 0)
            failed = 1;
        return result == 0 ? -1 : 0;
    }
    if (body) {
        end_message_head();
        return 1;
    }
    return complete_received_message() < 0 ? -1 : (failed ? 0 : 1);
}

// The received message is complete: 1, 0 when the callback set `failed`,
// -1 when it refused.
int tarq_http_data_processor_oline::complete_received_message()
{
    end_message_head();
    in_content_body = 0;
    framing_bytes = 0;
    if (!content_body_received_fn || !content_body_received_fn(this, callback_context)) {
        failed = 1;
        return -1;
    }
    if (failed)
        return 0;
    if (status_code <= 0 && close_requested)
        rx_closed = 1; // the request asked for the close: no further request is read
    if (close_after_rx && (status_code < 100 || status_code > 199)) {
        rx_closed = 1;
        run_connection_close_callback();
    }
    return 1;
}

int tarq_http_data_processor_oline::handle_message_header_completion()
{
    if (http_version_number >= http_version_1_1 && status_code <= 0 && !http_1_0_mode
        && (expect_continue_received || wordcmp(method, "PUT") || wordcmp(method, "POST"))) {
        if (!send_response_100_continue())
            return 0;
    }
    return message_received_fn ? message_received_fn(this, callback_context) : 0;
}

int tarq_http_data_processor_oline::handle_content_body_data(const unsigned char* bytes, int count)
{
    return content_data_received_fn ? content_data_received_fn(this, callback_context, bytes, count) : 0;
}

int tarq_http_data_processor_oline::handle_content_body_completion()
{
    return content_body_received_fn ? content_body_received_fn(this, callback_context) : 0;
}

int tarq_http_data_processor_oline::run_connection_close_callback()
{
    int result = connection_close_fn ? connection_close_fn(this, callback_context) : 0;
    close_after_tx = 0;
    close_after_rx = 0;
    close_requested = 0;
    end_message_head();
    return result;
}

// Hands a piece of body bytes (1 or more) to the user: the count consumed,
// 0 when the callback set `failed`, -1 when it refused.
int tarq_http_data_processor_oline::deliver_body(const unsigned char* bytes, int count)
{
    if (!handle_content_body_data(bytes, count)) {
        failed = 1;
        return -1;
    }
    framing_bytes = 0;
    return failed ? 0 : count;
}

// RFC 9112 §7.1: chunk-size is 1*HEXDIG, followed by optional extensions.
// Blanks before the digits and a "0x" are tolerated; a sign, no digit at all
// or a size beyond int64_t make the line malformed (-1).
static int64_t parse_chunk_size(const char* line)
{
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    if (!isxdigit(static_cast<unsigned char>(*p)))
        return -1;
    int64_t size = 0;
    for (; isxdigit(static_cast<unsigned char>(*p)); ++p) {
        int digit = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
        if (size > (INT64_MAX - digit) / 16)
            return -1;
        size = size * 16 + digit;
    }
    return size;
}

// The piece of `count` bytes at hand that still belongs to `remaining`.
static int piece_of(int64_t remaining, int count)
{
    return remaining < count ? static_cast<int>(remaining) : count;
}

int tarq_http_data_processor_oline::body_step(const unsigned char* bytes, int count)
{
    if (!chunked_rx) {
        int piece = count;
        if (content_length >= 0) {
            if (content_bytes_received >= content_length)
                return complete_received_message() < 0 ? -1 : 0;
            piece = piece_of(content_length - content_bytes_received, count);
        }
        int used = deliver_body(bytes, piece);
        if (used <= 0)
            return used;
        // A body read until the close has no bound; only "some bytes
        // arrived" matters for it, so the count stops at the top.
        content_bytes_received =
            content_bytes_received > INT64_MAX - used ? INT64_MAX : content_bytes_received + used;
        if (content_length >= 0 && content_bytes_received >= content_length) {
            int result = complete_received_message();
            if (result <= 0)
                return result;
        }
        return used;
    }
    if (chunk_state == http_chunk_data) {
        int piece = piece_of(chunk_bytes_remaining, count);
        int used = deliver_body(bytes, piece);
        if (used <= 0)
            return used;
        chunk_bytes_remaining -= used;
        if (chunk_bytes_remaining == 0) {
            chunk_state = http_chunk_end;
            clear_line_state();
        }
        return used;
    }
    int used = frame_line(bytes, count);
    if (framing_bytes > http_max_head_bytes)
        return framing_too_long();
    if (!line_complete)
        return used;
    if (chunk_state == http_chunk_size_line) {
        int64_t size = line_buffer.length ? parse_chunk_size(line_buffer.data) : -1;
        clear_line_state();
        if (size < 0)
            return -1;
        if (size > 0) {
            chunk_bytes_remaining = size;
            chunk_state = http_chunk_data;
            return used;
        }
        // The last chunk: what follows up to the empty line is the trailer.
        chunk_state = http_chunk_trailer;
        int result = complete_received_message();
        return result <= 0 ? result : used;
    }
    // The empty line after a chunk's data.
    int empty = line_buffer.length == 0;
    clear_line_state();
    if (!empty)
        return -1;
    chunk_state = http_chunk_size_line;
    return used;
}

// Trailer fields after the last chunk are read and dropped.
int tarq_http_data_processor_oline::trailer_step(const unsigned char* bytes, int count)
{
    int used = frame_line(bytes, count);
    if (framing_bytes > http_max_head_bytes)
        return framing_too_long();
    if (!line_complete)
        return used;
    if (line_buffer.length == 0)
        chunk_state = 0; // the next head shares the trailer's count
    clear_line_state();
    return used;
}

int tarq_http_data_processor_oline::expecting_content_body()
{
    if (status_code > 0) {
        if ((status_code >= 100 && status_code <= 199) || status_code == 204 || status_code == 304)
            return 0;
        if (wordcmp(tx_method, "HEAD"))
            return 0;
    }
    if (http_version_number >= http_version_1_1 && transfer_encoding[0]
        && !multiword_wordcmp("identity", transfer_encoding))
        return 1;
    if (content_length > 0)
        return 1;
    if (content_length == 0)
        return 0;
    return status_code > 0;
}

int tarq_http_data_processor_oline::try_extract_http_version_number(const char* text)
{
    if (!text || strncasecmp(text, "HTTP/", 5) != 0) {
        http_report(notify_parse_warning,
                    "Warning in tarq_http_data_processor_oline::try_extract_http_version_number(), got bad http version '",
                    text, "'.");
        return http_version_other;
    }
    const char* number = text + 5;
    if (wordcmp(number, "1.0"))
        return http_version_1_0;
    if (wordcmp(number, "1.1"))
        return http_version_1_1;
    // A decimal fraction read by hand, so that the locale's decimal point
    // plays no part: only a version above 0 and below 1 is told apart.
    const char* p = number;
    while (*p == '0')
        ++p;
    if (*p >= '1' && *p <= '9')
        return http_version_other;
    if (*p != '.')
        return http_version_other;
    double value = 0;
    double scale = 0.1;
    for (++p; *p >= '0' && *p <= '9' && scale > 1e-12; ++p, scale /= 10)
        value += (*p - '0') * scale;
    if (value <= 0)
        return http_version_other;
    return value + 0.000001 < 1.0 ? http_version_0_9 : http_version_other;
}

int tarq_http_data_processor_oline::parse_request_args(const char* line)
{
    start_line.clear();
    start_line.print(line);
    http_copy_word(method, sizeof method, line);
    const char* uri = next_arg(line);
    const char* version = uri ? next_arg(uri) : nullptr;
    if (!uri || !version)
        return 0;
    while (*uri == '/')
        ++uri;
    Buffer work;
    work.print_word(uri);
    char* question = strchr(work.data, '?');
    if (question) {
        *question = 0;
        if (question[1])
            http_copy_cut(query, sizeof query, question + 1);
    }
    char* scheme_end = strstr(work.data, "://");
    if (scheme_end && scheme_end[3]) {
        char* host_start = scheme_end + 3;
        char* slash = strchr(host_start, '/');
        if (slash)
            *slash = 0;
        http_copy_cut(host, sizeof host, host_start);
        if (slash && slash[1])
            http_copy_cut(path, sizeof path, slash + 1);
    } else {
        http_copy_cut(path, sizeof path, work.data);
    }
    http_copy_word(http_version, sizeof http_version, version);
    http_version_number = try_extract_http_version_number(http_version);
    return 1;
}

int tarq_http_data_processor_oline::parse_response_args(const char* line)
{
    start_line.clear();
    start_line.print(line);
    http_copy_word(http_version, sizeof http_version, line);
    http_version_number = try_extract_http_version_number(http_version);
    const char* status = next_arg(line);
    // is_int reads like atoi but refuses a number beyond the int range.
    if (!status || !is_int(status, &status_code) || status_code < 1)
        return 0;
    const char* reason = next_arg(status);
    if (!reason)
        return 0;
    http_copy_cut(reason_phrase, sizeof reason_phrase, reason);
    return 1;
}

enum { length_read, length_bad, length_differs };

// One element of a Content-Length value, read like is_int (a digit, '-' and
// a digit, or '+' begins it; the digits end it) but into 64 bits: a number
// beyond int64_t is refused before it can wrap.  0 when it is no number.
static int read_length_element(const char* text, int64_t* value)
{
    bool negative = text[0] == '-' && text[1] >= '0' && text[1] <= '9';
    if (!negative && text[0] != '+' && !(text[0] >= '0' && text[0] <= '9'))
        return 0;
    const char* p = text[0] == '-' || text[0] == '+' ? text + 1 : text;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        if (n > (INT64_MAX - digit) / 10)
            return 0;
        n = n * 10 + digit;
    }
    *value = negative ? -n : n;
    return 1;
}

// A Content-Length value may be a list of the same number, as a field
// repeated on the way arrives (RFC 9110 section 8.6); empty elements are
// skipped (section 5.6.1).  length_read with the value when every element
// gave it, length_differs when two differ, length_bad when an element is no
// number or there is none.
static int read_content_length(const char* text, int64_t* value)
{
    int found = 0;
    for (const char* p = text; p && *p;) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        if (!*p)
            break;
        int64_t element;
        if (!read_length_element(p, &element))
            return length_bad;
        if (found && element != *value)
            return length_differs;
        *value = element;
        found = 1;
        while (*p && *p != ',')
            ++p; // what follows the digits is ignored, as atoi would
    }
    return found ? length_read : length_bad;
}

// Replaces every comma and semicolon with a blank, so that the value's
// elements and parameters read as words.
static void blank_separators(char* text)
{
    for (; *text; ++text)
        if (*text == ',' || *text == ';')
            *text = ' ';
}

static void header_warning(int bits, const char* what, const char* line, const char* tail = nullptr)
{
    http_report(bits, "Warning in tarq_http_data_processor_oline::header_line_parse(), ", what, line, tail);
}

int tarq_http_data_processor_oline::header_line_parse(const char* line)
{
    if (!in_message_head) {
        clear_message_header_fields();
        header_line_count = 1;
        in_message_head = 1;
        if (strncasecmp(line, "HTTP/", 5) == 0) {
            if (parse_response_args(line))
                return 0;
            header_warning(notify_parse_warning, "failed to parse response line '", line, "'.");
            return 1;
        }
        return parse_request_args(line) ? 0 : 1;
    }

    const char* value = next_arg(line);
    if (wordcmp(line, "Content-Length:")) {
        int64_t given = -1;
        int read = read_content_length(value, &given);
        // RFC 9112 section 6.3: lengths that differ leave the body's end to
        // each peer's choice, so they make the message malformed; a repeated
        // field must repeat the value.
        if (read == length_differs || (read == length_read && content_length >= 0 && given != content_length)) {
            header_warning(notify_parse_warning, "got differing content lengths, line: ", line);
            return 1;
        }
        if (read == length_read)
            content_length = given; // a negative value stays, and is refused below
        if (read == length_read && given >= 0)
            return 0;
        header_warning(notify_parse_warning, "got bad content length, line: ", line);
        return 1;
    }
    if (wordcmp(line, "Content-Type:")) {
        if (!value) {
            header_warning(notify_parse_warning, "got bad content type line: ", line);
            return 2;
        }
        http_copy_cut(content_type, sizeof content_type, value);
        content_type_index = try_extract_content_type_index(value);
        return 0;
    }
    if (wordcmp(line, "Connection:")) {
        if (!value) {
            header_warning(notify_parse_warning, "got bad Connection: line: ", line);
            return 2;
        }
        Buffer words;
        words.print(value);
        blank_separators(words.data);
        // An empty list element (RFC 9110 section 5.6.1) is only blanks now;
        // the blanks before the first word are skipped like those between.
        const char* word = words.data;
        while (*word == ' ' || *word == '\t')
            ++word;
        int questionable = 0;
        for (; word && *word; word = next_arg(word)) {
            if (wordcmp(word, "close")) {
                if (status_code <= 0) {
                    close_after_tx = 1;
                    close_requested = 1;
                } else {
                    close_after_rx = 1;
                }
            } else if (!wordcmp(word, "te") && !wordcmp(word, "keep-alive")) {
                questionable = 1;
            }
        }
        // Once per line: a report for each odd word would repeat the whole
        // line as often as it has words, a cost that grows with its square.
        if (questionable)
            header_warning(notify_protocol_warning, "got questionable Connection: line: ", line);
        return 0;
    }
    if (wordcmp(line, "Expect:")) {
        for (const char* word = value; word; word = next_arg(word)) {
            Buffer token;
            for (const char* p = word; *p && *p != ' ' && *p != '\t' && *p != '\n' && *p != ';'; ++p)
                token.print_char(*p);
            if (wordcmp(token.data, "100-continue")) {
                expect_continue_received = 1;
                return 0;
            }
        }
        header_warning(notify_parse_warning, "got bad Expect: line: ", line);
        return 2;
    }
    if (wordcmp(line, "Transfer-Encoding:")) {
        if (!value) {
            header_warning(notify_parse_warning, "got bad transfer encoding line: ", line);
            return 2;
        }
        http_copy_cut(transfer_encoding, sizeof transfer_encoding, value);
        blank_separators(transfer_encoding);
        if (wordcmp(transfer_encoding, "chunked")) {
            chunked_rx = 1;
            chunk_state = http_chunk_size_line;
        }
        return 0;
    }
    if (wordcmp(line, "Host:")) {
        if (!value) {
            header_warning(notify_protocol_warning, "got empty host line '", line, "'.");
            return 2;
        }
        char given[http_text_field_chars];
        http_copy_cut(given, sizeof given, value);
        if (host[0] && strcmp(host, given) != 0)
            return 2; // another host than the request line's absolute URI named
        memcpy(host, given, sizeof host);
        return 0;
    }
    if (wordcmp(line, "Cookie:"))
        extract_received_cookies(value);
    return 0;
}
