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

// RFC 9110 section 5.6.2: the characters of a token (field names, methods,
// transfer codings).
static int is_token_char(unsigned char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c && strchr("!#$%&'*+-.^_`|~", c));
}

// Length of the token at the start of the text; 0 when none.
static int token_length(const char* text)
{
    int n = 0;
    while (is_token_char(static_cast<unsigned char>(text[n])))
        ++n;
    return n;
}

// Visible characters and obs-text (RFC 9110 section 5.5); no control byte.
static int is_visible_char(unsigned char c)
{
    return c > 32 && c != 127;
}

// RFC 9112 section 5: field-line = field-name ":" OWS field-value OWS, the
// name a token, the value visible characters with blanks between them.  No
// blank before the colon, and none at the start of the line (obs-fold,
// section 5.2, which this engine refuses rather than unfolds).  1 with the
// name and the value without the blanks around it; 0 when the line is no
// field line.
static int split_field_line(const char* line, Buffer& name, Buffer& value)
{
    int length = token_length(line);
    if (length == 0 || line[length] != ':')
        return 0;
    name.clear();
    for (int i = 0; i < length; ++i)
        name.print_char(line[i]);
    const char* p = line + length + 1;
    while (*p == ' ' || *p == '\t')
        ++p;
    value.clear();
    int kept = 0; // the value's length up to its last visible character
    for (; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c != ' ' && c != '\t' && !is_visible_char(c))
            return 0;
        value.print_char(*p);
        if (c != ' ' && c != '\t')
            kept = value.length;
    }
    value.length = kept;
    value.data[kept] = 0;
    return 1;
}

static void framing_warning(const char* first, const char* second = nullptr, const char* third = nullptr)
{
    http_report(notify_parse_warning, "Warning in tarq_http_data_processor_oline::process_rx_data_block(), ", first,
                second, third);
}

// A line ends with CRLF; a lone LF may stand for it in a head or a trailer
// (RFC 9112 section 2.2), never in a chunk line (section 7.1), where
// crlf_only is set.  A CR anywhere else, a control character other than
// TAB, and a line past http_max_line_chars are malformed (-1, reported):
// peers that read such bytes in another way (a CR as a line end, a cut line,
// a control byte as a blank) would see other lines than ours.  The bytes
// taken count into framing_bytes, and no more is taken once they pass
// http_max_head_bytes: every caller refuses the line then, so many lines
// cost no more than the limit.
int tarq_http_data_processor_oline::frame_line(const unsigned char* bytes, int count, int crlf_only)
{
    int room = http_max_head_bytes + 1 - framing_bytes;
    int scan = room < 1 ? 1 : (count < room ? count : room);
    for (int i = 0; i < scan; ++i) {
        int c = bytes[i];
        if (previous_char == '\r' && c != '\n') {
            framing_warning("got CR without LF in a line.");
            return -1;
        }
        if (c == '\n') {
            if (crlf_only && previous_char != '\r') {
                framing_warning("got chunk line ended without CR.");
                return -1;
            }
            line_complete = 1;
            previous_char = 0;
            framing_bytes += i + 1;
            return i + 1;
        }
        previous_char = c;
        if (c == '\r')
            continue;
        if ((c < 32 && c != '\t') || c == 127) {
            char message[80];
            snprintf(message, sizeof message, "got control character 0x%02x in a line.", c);
            framing_warning(message);
            return -1;
        }
        if (line_buffer.length >= http_max_line_chars) {
            char message[80];
            snprintf(message, sizeof message, "got line longer than %d characters.", http_max_line_chars);
            framing_warning(message);
            return -1;
        }
        line_buffer.print_char(static_cast<char>(c));
    }
    framing_bytes += scan;
    return scan;
}

int tarq_http_data_processor_oline::read_line(const unsigned char* bytes, int count)
{
    if (count < 1 || !bytes)
        return 0;
    return frame_line(bytes, count, 0);
}

int tarq_http_data_processor_oline::head_step(const unsigned char* bytes, int count)
{
    int used = frame_line(bytes, count, 0);
    if (used < 0) {
        clear_line_state();
        return refuse_head();
    }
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
    if (head_framing_refused())
        return refuse_head();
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
    // RFC 9112 section 9.3: an HTTP/1.0 connection persists only by a
    // keep-alive, which this engine never asks for, so a response of 1.0 or
    // older is the last one read.  (A request of 1.0 is the last one read
    // too: the answer to it says close.)
    if (status_code > 0 && http_version_number < http_version_1_1)
        close_after_rx = 1;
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

// The framing a complete head announces, decided in this one place: 1 when
// the head is malformed (reported), else chunked_rx and chunk_state are set.
int tarq_http_data_processor_oline::head_framing_refused()
{
    if (transfer_encoding[0]) {
        int codings = 0;
        int chunked = 0;
        int last_chunked = 0;
        for (const char* p = transfer_encoding;;) {
            while (*p == ' ' || *p == '\t')
                ++p;
            if (!*p)
                break;
            const char* word = p;
            while (*p && *p != ' ' && *p != '\t')
                ++p;
            last_chunked = p - word == 7 && strncasecmp(word, "chunked", 7) == 0;
            chunked += last_chunked;
            ++codings;
        }
        // RFC 9112 section 6.1: chunked is never applied twice, and it ends
        // the body only as the last coding.  A request body in any other
        // coding could not be decoded here (the section asks a server to
        // refuse it), so a request may carry chunked alone.
        if (chunked > 1 || (status_code <= 0 && !(codings == 1 && last_chunked))) {
            framing_warning("refused transfer codings '", transfer_encoding, "'.");
            return 1;
        }
        chunked_rx = last_chunked;
        if (chunked_rx)
            chunk_state = http_chunk_size_line;
        else
            content_length = -1; // section 6.3: the codings override a length; read until the close
    }
    // RFC 9112 section 3.2: a server answers 400 to an HTTP/1.1 request
    // without a Host line (one with two is refused at the second).
    if (status_code <= 0 && http_version_number >= http_version_1_1 && host_field_count == 0) {
        framing_warning("got HTTP/1.1 request without Host line.");
        return 1;
    }
    return 0;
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
    // A request that asked for the close, or one of HTTP/1.0 or older, is
    // the last one read.
    if (status_code <= 0 && (close_requested || http_version_number < http_version_1_1))
        rx_closed = 1;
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

// Reads the digits (base 10 or 16) at *text into *value and moves *text
// past them; 0 when there is none, or when the number is beyond int64_t,
// refused before it can wrap.
static int read_digits(const char** text, int base, int64_t* value)
{
    const char* p = *text;
    int64_t n = 0;
    for (;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        int digit = c >= '0' && c <= '9' ? c - '0' : -1;
        if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            digit = (c | 0x20) - 'a' + 10;
        if (digit < 0)
            break;
        if (n > (INT64_MAX - digit) / base)
            return 0;
        n = n * base + digit;
    }
    if (p == *text)
        return 0;
    *text = p;
    *value = n;
    return 1;
}

// RFC 9112 section 7.1: chunk-size is 1*HEXDIG, then extensions, each
// after a ';' with optional blanks (BWS) before it; blanks at the end are
// let pass.  Anything else (a sign, "0x", blanks before the digits, a second
// number) or a size beyond int64_t makes the line malformed (-1).  The
// extensions hold no control character: the line framer refused those.
static int64_t parse_chunk_size(const char* line)
{
    const char* p = line;
    int64_t size;
    if (!read_digits(&p, 16, &size))
        return -1;
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == 0 || *p == ';' ? size : -1;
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
    int used = frame_line(bytes, count, 1);
    if (used < 0) {
        clear_line_state();
        return -1;
    }
    if (framing_bytes > http_max_head_bytes)
        return framing_too_long();
    if (!line_complete)
        return used;
    if (chunk_state == http_chunk_size_line) {
        int64_t size = parse_chunk_size(line_buffer.data);
        if (size < 0)
            framing_warning("got bad chunk size line: ", line_buffer.data);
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
    if (!empty)
        framing_warning("got text after chunk data: ", line_buffer.data);
    clear_line_state();
    if (!empty)
        return -1;
    chunk_state = http_chunk_size_line;
    return used;
}

// Trailer fields after the last chunk are read and dropped; each must be a
// field line all the same, since a peer on the way reads them as such.
int tarq_http_data_processor_oline::trailer_step(const unsigned char* bytes, int count)
{
    int used = frame_line(bytes, count, 0);
    if (used < 0) {
        clear_line_state();
        return -1;
    }
    if (framing_bytes > http_max_head_bytes)
        return framing_too_long();
    if (!line_complete)
        return used;
    if (line_buffer.length == 0) {
        chunk_state = 0; // the next head shares the trailer's count
    } else {
        Buffer name;
        Buffer value;
        if (!split_field_line(line_buffer.data, name, value)) {
            framing_warning("got malformed trailer line: ", line_buffer.data);
            clear_line_state();
            return -1;
        }
    }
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
    // Transfer codings frame the body in every version (RFC 9112 section
    // 6.1); the head checks refused those that cannot.
    if (transfer_encoding[0])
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

// RFC 9112 section 2.3: HTTP-version = "HTTP/" DIGIT "." DIGIT, the name in
// upper case; the length of such a version at the start of the text, else 0.
static int version_length(const char* text)
{
    if (strncmp(text, "HTTP/", 5) != 0 || !isdigit(static_cast<unsigned char>(text[5])) || text[6] != '.'
        || !isdigit(static_cast<unsigned char>(text[7])))
        return 0;
    return 8;
}

// RFC 9112 section 3: request-line = method SP request-target SP
// HTTP-version, with one space each and nothing around them; the method a
// token and the target visible characters.  A peer that splits the line
// another way would see another target or version.
static int request_line_ok(const char* line)
{
    const char* p = line + token_length(line);
    if (p == line || *p != ' ')
        return 0;
    const char* target = ++p;
    while (*p > 32 && *p < 127)
        ++p;
    if (p == target || *p != ' ')
        return 0;
    ++p;
    int length = version_length(p);
    return length && p[length] == 0;
}

int tarq_http_data_processor_oline::parse_request_args(const char* line)
{
    start_line.clear();
    start_line.print(line);
    http_copy_word(method, sizeof method, line);
    const char* uri = next_arg(line);
    const char* version = uri ? next_arg(uri) : nullptr;
    if (!uri || !version || !request_line_ok(line))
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
    // RFC 9112 section 4: status-line = HTTP-version SP status-code SP
    // reason-phrase, the status three digits.
    int length = version_length(line);
    const char* status = line + length + 1;
    if (!length || line[length] != ' ' || !isdigit(static_cast<unsigned char>(status[0]))
        || !isdigit(static_cast<unsigned char>(status[1])) || !isdigit(static_cast<unsigned char>(status[2]))
        || status[3] != ' ')
        return 0;
    status_code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    if (status_code < 1)
        return 0;
    const char* reason = next_arg(status);
    if (!reason)
        return 0;
    http_copy_cut(reason_phrase, sizeof reason_phrase, reason);
    return 1;
}

enum { length_read, length_bad, length_differs };

// A Content-Length value is 1*DIGIT (RFC 9110 section 8.6), or a list of
// the same number, as a field repeated on the way arrives; blanks may stand
// around the elements and empty elements are skipped (section 5.6.1).
// Nothing else: a sign, a second number, a suffix are what peers read
// differently.  length_read with the value when every element gave it,
// length_differs when two differ, length_bad when an element is no number
// (or beyond int64_t) or there is none.
static int read_content_length(const char* text, int64_t* value)
{
    int found = 0;
    for (const char* p = text; p && *p;) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        if (!*p)
            break;
        int64_t element;
        if (!read_digits(&p, 10, &element))
            return length_bad;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p && *p != ',')
            return length_bad;
        if (found && element != *value)
            return length_differs;
        *value = element;
        found = 1;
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

// A Transfer-Encoding value: tokens separated by commas, with blanks
// around them; empty elements are skipped (RFC 9110 section 5.6.1).
static int transfer_coding_list_ok(const char* text)
{
    for (const char* p = text; *p;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        p += token_length(p);
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p && *p != ',')
            return 0;
        if (*p)
            ++p;
    }
    return 1;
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
        if (parse_request_args(line))
            return 0;
        header_warning(notify_parse_warning, "failed to parse request line '", line, "'.");
        return 1;
    }

    Buffer name;
    Buffer text;
    if (!split_field_line(line, name, text)) {
        header_warning(notify_parse_warning, "got malformed field line: ", line);
        return 1;
    }
    const char* value = text.length ? text.data : nullptr;
    if (strcasecmp(name.data, "Content-Length") == 0) {
        int64_t given = -1;
        int read = read_content_length(value, &given);
        // RFC 9112 section 6.3: lengths that differ leave the body's end to
        // each peer's choice, so they make the message malformed; a repeated
        // field must repeat the value.
        if (read == length_differs || (read == length_read && content_length >= 0 && given != content_length)) {
            header_warning(notify_parse_warning, "got differing content lengths, line: ", line);
            return 1;
        }
        if (read == length_read) {
            content_length = given;
            return 0;
        }
        header_warning(notify_parse_warning, "got bad content length, line: ", line);
        return 1;
    }
    if (strcasecmp(name.data, "Content-Type") == 0) {
        if (!value) {
            header_warning(notify_parse_warning, "got bad content type line: ", line);
            return 2;
        }
        http_copy_cut(content_type, sizeof content_type, value);
        content_type_index = try_extract_content_type_index(value);
        return 0;
    }
    if (strcasecmp(name.data, "Connection") == 0) {
        if (!value) {
            header_warning(notify_parse_warning, "got bad Connection: line: ", line);
            return 2;
        }
        blank_separators(text.data);
        // An empty list element (RFC 9110 section 5.6.1) is only blanks now;
        // the blanks before the first word are skipped like those between.
        const char* word = text.data;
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
    if (strcasecmp(name.data, "Expect") == 0) {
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
    if (strcasecmp(name.data, "Transfer-Encoding") == 0) {
        // All the fields form one list (RFC 9110 section 5.3), decided on
        // when the head is complete.  Each element is a bare coding name:
        // parameters are defined for none that a peer may send here, and a
        // list that no longer fits could not be decided on.
        int joined = static_cast<int>(strlen(transfer_encoding));
        if (!value || !transfer_coding_list_ok(value)
            || joined + 1 + text.length >= static_cast<int>(sizeof transfer_encoding)) {
            header_warning(notify_parse_warning, "got bad transfer encoding line: ", line);
            return 1;
        }
        if (joined)
            transfer_encoding[joined++] = ' ';
        http_copy_cut(transfer_encoding + joined, static_cast<int>(sizeof transfer_encoding) - joined, value);
        blank_separators(transfer_encoding);
        return 0;
    }
    if (strcasecmp(name.data, "Host") == 0) {
        if (!value) {
            header_warning(notify_protocol_warning, "got empty host line '", line, "'.");
            return 2;
        }
        // RFC 9112 section 3.2: one Host line, never two, whatever they say.
        if (++host_field_count > 1) {
            header_warning(notify_parse_warning, "got second host line: ", line);
            return 2;
        }
        char given[http_text_field_chars];
        http_copy_cut(given, sizeof given, value);
        if (host[0] && strcmp(host, given) != 0)
            return 2; // another host than the request line's absolute URI named
        memcpy(host, given, sizeof host);
        return 0;
    }
    if (strcasecmp(name.data, "Cookie") == 0)
        extract_received_cookies(value);
    return 0;
}
