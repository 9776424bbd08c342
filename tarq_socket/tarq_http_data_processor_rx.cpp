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
#include <initializer_list>
#include <strings.h>

int tarq_http_data_processor_oline::process_rx_data_block(const unsigned char* bytes, int count)
{
    rx_taken = 0;
    if (count < 1 || !bytes)
        return -1;
    while (count > 0) {
        // Checked before every step, so that no byte of the next request
        // is taken, not even a blank line, until the answer is complete.
        if (rx_waits_for_answer())
            return http_rx_waits_for_answer;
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
        rx_taken += used;
    }
    return 1;
}

// RFC 9112 section 9.3.2: responses go in the order of the requests, so a
// server takes up the next request only once the answer to the one at hand
// is complete: its final head queued and no body bytes of it still to be
// fetched.  Until then the automatic 100 continue, the close a request asks
// for and the method an answer reads (HEAD) would all belong to the wrong
// exchange.  The rest of the request at hand (its body, its trailer) is
// read meanwhile.
int tarq_http_data_processor_oline::rx_waits_for_answer() const
{
    if (client_mode || failed || discard_rx || rx_closed)
        return 0;
    if (in_content_body || in_message_head || chunk_state == http_chunk_trailer)
        return 0;
    return answer_pending || tx_body_remaining != 0;
}

int tarq_http_data_processor_oline::process_rx_data_block_internal(const unsigned char* bytes, int count)
{
    if (count < 1 || failed)
        return -1;
    if (discard_rx)
        return count;
    // A server may answer with the close before the request at hand is
    // complete: its body is still read to the end, and nothing after it.
    if (in_content_body)
        return body_step(bytes, count);
    if (rx_closed)
        return count;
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
// blank before the colon, and none at the start of the line (an obs-fold
// that was not unfolded, section 5.2).  1 with the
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

// Where the receive side's reports say they come from: the receive loop
// (framing) and the head line reader (fields).
static const char framing_where[] = "Warning in tarq_http_data_processor_oline::process_rx_data_block(), ";
static const char field_where[] = "Warning in tarq_http_data_processor_oline::header_line_parse(), ";

void http_rx_report::set(int report_bits, const char* report_where, const char* report_what, const char* report_quote,
                         const char* report_tail)
{
    bits = report_bits;
    where = report_where;
    what = report_what;
    quote.clear();
    if (report_quote)
        quote.print(report_quote);
    tail = report_tail;
}

// A framing fault: the report of the receive loop.
static void framing_fault(http_rx_report& report, const char* what, const char* quote = nullptr,
                          const char* tail = "")
{
    report.set(notify_parse_warning, framing_where, what, quote, tail);
}

// The same with a number in place of the quote.
static void framing_fault(http_rx_report& report, const char* what, long long number, const char* tail)
{
    char text[32];
    snprintf(text, sizeof text, "%lld", number);
    framing_fault(report, what, text, tail);
}

// The fixed part of a report, which names its kind: the text up to the
// quote, without the punctuation that leads into it.
static void report_kind(const http_rx_report& report, Buffer& kind)
{
    kind.clear();
    kind.print(report.where);
    kind.print(report.what);
    while (kind.length > 0 && strchr(" ':", kind.data[kind.length - 1]))
        kind.data[--kind.length] = 0;
}

// One door for the reports that do not end reading: as a manifest's
// reports are bounded, the first few of each kind in a message are written
// and the rest only counted, so that a head of thousands of such lines (or
// cookies) costs a few KB of log.  Each quotes little of what it names.
void tarq_http_data_processor_oline::warn(const http_rx_report& report)
{
    Buffer kind;
    report_kind(report, kind);
    if (!rx_warnings.admit(kind.data))
        return;
    char quote[http_report_quote_chars + sizeof "..."];
    http_copy_cut(quote, http_report_quote_chars + 1, report.quote.data);
    if (report.quote.length > http_report_quote_chars)
        strcat(quote, "...");
    http_report(report.bits, report.where, report.what, quote, report.tail);
}

// What the line framer is reading.
enum { line_in_head, line_in_trailer, line_in_chunk };

// previous_char inside the blanks that begin a folded line: they are part
// of the obs-fold, which has become one SP already.
static const int previous_fold_blanks = 256;

// RFC 9112 section 5.2: a user agent replaces each obs-fold (a line end and
// the blanks that begin the next line) in a response with SP before it reads
// the field; a server may refuse it instead, and does (the blank line is
// then its own, malformed, line).  Only a field line folds: never a start
// line (section 2.2), never a chunk line.
int tarq_http_data_processor_oline::line_may_fold(int kind) const
{
    return client_mode && kind != line_in_chunk && (kind == line_in_trailer || in_message_head)
           && (line_buffer.length > 0 || line_dropped);
}

// The fields that frame a message, or that a server routes by: a line of
// theirs is never cut nor dropped, since a peer that reads it whole would
// frame the message otherwise.
static int frames_the_message(const char* name, int length, int request)
{
    for (const char* framing : {"Content-Length", "Transfer-Encoding", "Connection", "Host"})
        if (length == static_cast<int>(strlen(framing)) && strncasecmp(name, framing, length) == 0)
            return request || framing[0] != 'H';
    return 0;
}

// A line past the buffer may be dropped whole when it is a field line of
// a field that frames nothing; `name` then holds its name.
int tarq_http_data_processor_oline::long_line_droppable(int kind, Buffer& name) const
{
    if (kind == line_in_chunk || (kind == line_in_head && !in_message_head))
        return 0;
    int length = token_length(line_buffer.data);
    if (length == 0 || line_buffer.data[length] != ':' || frames_the_message(line_buffer.data, length, !client_mode))
        return 0;
    name.clear();
    for (int i = 0; i < length; ++i)
        name.print_char(line_buffer.data[i]);
    return 1;
}

// Appends one character to the line; 0 (with the fault) when the line is
// too long to hold and may not be dropped.
int tarq_http_data_processor_oline::take_line_char(int c, int kind, http_rx_report& fault)
{
    if (line_dropped)
        return 1;
    if (line_buffer.length < http_max_line_chars) {
        line_buffer.print_char(static_cast<char>(c));
        return 1;
    }
    Buffer name;
    if (!long_line_droppable(kind, name)) {
        framing_fault(fault, "got line longer than ", http_max_line_chars, " characters.");
        return 0;
    }
    char limit[64];
    snprintf(limit, sizeof limit, "%d characters: ", http_max_line_chars);
    http_rx_report dropped;
    framing_fault(dropped, "dropped field line longer than ", limit);
    dropped.quote.print(name.data);
    warn(dropped);
    line_dropped = 1;
    return 1;
}

// A line ends with CRLF; a lone LF may stand for it in a head or a trailer
// (RFC 9112 section 2.2), never in a chunk line (section 7.1).  A CR
// anywhere else, a control character other than TAB, and a line past
// http_max_line_chars that may not be dropped are malformed (-1, with the
// fault for the caller to refuse):
// peers that read such bytes in another way (a CR as a line end, a cut line,
// a control byte as a blank) would see other lines than ours.  A field line
// that may fold is complete only at the first byte after its LF, which
// stays unread when it is no blank.  The bytes taken count into
// framing_bytes, and no more is taken once they pass http_max_head_bytes:
// every caller refuses the line then, so many lines cost no more than the
// limit.
int tarq_http_data_processor_oline::frame_line(const unsigned char* bytes, int count, int kind,
                                               http_rx_report& fault)
{
    int room = http_max_head_bytes + 1 - framing_bytes;
    int scan = room < 1 ? 1 : (count < room ? count : room);
    for (int i = 0; i < scan; ++i) {
        int c = bytes[i];
        if (previous_char == '\n') {
            if (c != ' ' && c != '\t') {
                line_complete = 1;
                previous_char = 0;
                framing_bytes += i;
                return i;
            }
            // An obs-fold: the line end and its blanks become one SP.
            previous_char = previous_fold_blanks;
            if (!take_line_char(' ', kind, fault))
                return -1;
            continue;
        }
        if (previous_char == previous_fold_blanks && (c == ' ' || c == '\t'))
            continue;
        if (previous_char == '\r' && c != '\n') {
            framing_fault(fault, "got CR without LF in a line.");
            return -1;
        }
        if (c == '\n') {
            if (kind == line_in_chunk && previous_char != '\r') {
                framing_fault(fault, "got chunk line ended without CR.");
                return -1;
            }
            if (line_may_fold(kind)) {
                previous_char = c;
                continue;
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
            char code[8];
            snprintf(code, sizeof code, "0x%02x", c);
            framing_fault(fault, "got control character ", code, " in a line.");
            return -1;
        }
        if (!take_line_char(c, kind, fault))
            return -1;
    }
    framing_bytes += scan;
    return scan;
}

int tarq_http_data_processor_oline::read_line(const unsigned char* bytes, int count)
{
    if (count < 1 || !bytes)
        return 0;
    http_rx_report fault;
    int used = frame_line(bytes, count, line_in_head, fault);
    if (used < 0)
        warn(fault);
    return used;
}

int tarq_http_data_processor_oline::head_step(const unsigned char* bytes, int count)
{
    http_rx_report fault;
    int used = frame_line(bytes, count, line_in_head, fault);
    if (used < 0)
        return refuse_framing(fault);
    if (framing_bytes > http_max_head_bytes) {
        framing_fault(fault, "message head longer than ", http_max_head_bytes, " bytes.");
        return refuse_framing(fault);
    }
    if (!line_complete)
        return used;
    if (line_dropped) {
        ++header_line_count;
        clear_line_state();
        return used;
    }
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
    int result = parse_head_line(line_buffer.data, fault);
    clear_line_state();
    if (result == 0 || (result == 2 && client_mode)) {
        // A rejected field is ignored by a client.
        if (fault.where)
            warn(fault);
        return used;
    }
    return refuse_framing(fault);
}

// Every framing error ends reading here, with its report, so that nothing
// behind it is ever parsed as a message and no refusal is silent.  A server
// queues a 400 response, closes after it and ignores the rest (0) wherever
// no answer to the request at hand has begun: in its head, and in its body
// or trailer while its final response is still to come (a 100 continue is
// no answer).  Once the user has started that response, a 400 could only
// follow it as a second answer to the same request; so there, and in a
// client, the engine fails (-1) and stays failed, and the transport ends
// the connection.
int tarq_http_data_processor_oline::refuse_framing(const http_rx_report& reason)
{
    // The message's warnings end here, before the refusal that ends them.
    rx_warnings.flush();
    if (reason.where)
        http_report(reason.bits, reason.where, reason.what, reason.quote.data, reason.tail);
    else
        http_report(notify_parse_warning, framing_where, "refused the input without a reason.");
    clear_line_state();
    int answered = (in_content_body || chunk_state == http_chunk_trailer) && !answer_pending;
    if (client_mode || answered || !send_response_400_bad_request("Bad Request")) {
        failed = 1;
        return -1;
    }
    // The rest of a request's body is never read, and the close step that
    // follows the 400 waits for no body.
    in_content_body = 0;
    chunk_state = 0;
    close_after_tx = 1;
    discard_rx = 1;
    return 0;
}

// Chunk lines or a trailer past the limit: a framing error like any other
// in a chunked body.
int tarq_http_data_processor_oline::framing_too_long()
{
    http_rx_report fault;
    framing_fault(fault, "chunk lines or trailer longer than ", http_max_head_bytes, " bytes.");
    return refuse_framing(fault);
}

// The empty line that ends a head.  1 the step goes on, 0 a callback set
// `failed` or a 400 response was queued, -1 failure.
int tarq_http_data_processor_oline::head_complete()
{
    ++header_line_count;
    framing_bytes = 0;
    // The warnings of a head end with it; an interim head's run on into the
    // final response's, or a server could buy a fresh share with each 1xx.
    if (!http_status_is_interim(status_code))
        rx_warnings.flush();
    http_rx_report fault;
    if (client_mode && status_code <= 0) {
        framing_fault(fault, "got a request where a response belongs: ", start_line.data);
        return refuse_framing(fault);
    }
    if (!client_mode && status_code > 0) {
        framing_fault(fault, "got a response where a request belongs: ", start_line.data);
        return refuse_framing(fault);
    }
    // RFC 9110 section 15.2.2: a server switches protocols only when the
    // request asked for it with Upgrade, which no request of this engine
    // does; what follows a 101 is no HTTP/1.1 to read.
    if (status_code == 101) {
        framing_fault(fault, "got 101 Switching Protocols without asking for an upgrade: ", start_line.data);
        return refuse_framing(fault);
    }
    if (head_framing_refused(fault))
        return refuse_framing(fault);
    // RFC 9112 sections 6.1 and 6.3: with both fields the chunks frame the
    // body here, while a peer on the way may have framed it by the length.
    // The connection ends after this message, so that the bytes one of them
    // took for body can never be read as a message of their own.  (A
    // server closes once its answer, which then says close, has been sent.)
    if (transfer_encoding[0] && content_length >= 0) {
        if (status_code > 0)
            close_after_rx = 1;
        else
            close_requested = 1;
    }
    // RFC 9112 section 9.3: an HTTP/1.0 connection persists only by a
    // keep-alive, which this engine never asks for, so a response of 1.0 or
    // older is the last one read.  (A request of 1.0 is the last one read
    // too: the answer to it says close.)
    if (status_code > 0 && http_version_number < http_version_1_1)
        close_after_rx = 1;
    // Set before the callbacks, which may answer at once.
    if (!client_mode)
        answer_pending = 1;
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
// the head is malformed (with the fault), else chunked_rx and chunk_state
// are set.
int tarq_http_data_processor_oline::head_framing_refused(http_rx_report& fault)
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
        // the body only as the last coding.  Only chunked is decoded here:
        // a request body in another coding is refused, as the section asks
        // of a server, and so is a response body, since the requests sent
        // here offer no other coding (no TE field, RFC 9110 section 10.1.4)
        // and its bytes would reach the user still coded.  A response that
        // has no body (to HEAD, 1xx, 204, 304) may name the codings the body
        // would have had.
        int decoded = codings == 1 && last_chunked;
        if (chunked > 1 || (!decoded && expecting_content_body())) {
            framing_fault(fault, "refused transfer codings '", transfer_encoding, "'.");
            return 1;
        }
        chunked_rx = last_chunked;
        if (chunked_rx)
            chunk_state = http_chunk_size_line;
    }
    // RFC 9112 section 3.2: a server answers 400 to an HTTP/1.1 request
    // without a Host line (one with two is refused at the second).
    if (status_code <= 0 && http_version_number >= http_version_1_1 && host_field_count == 0) {
        framing_fault(fault, "got HTTP/1.1 request without Host line.");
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
    if (close_after_rx && !http_status_is_interim(status_code)) {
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

static const char* skip_blanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// RFC 9110 section 5.6.4: quoted-string = DQUOTE *( qdtext / quoted-pair )
// DQUOTE; the text after it, or NULL when it does not end.  The framer let
// no control character into the line.
static const char* skip_quoted_string(const char* p)
{
    for (++p; *p != '"'; ++p) {
        if (!*p || (*p == '\\' && !*++p))
            return nullptr;
    }
    return p + 1;
}

// RFC 9112 section 7.1: chunk-size is 1*HEXDIG, then the chunk extensions
// of section 7.1.1, each BWS ";" BWS name [ BWS "=" BWS ( token /
// quoted-string ) ], the name a token; blanks at the end are let pass.
// Anything else (a sign, "0x", blanks before the digits, a second number, an
// extension without name or value, a quoted string without end) or a size
// beyond int64_t makes the line malformed (-1): a peer on the way could read
// it as another size, or take the rest of the line for data.
static int64_t parse_chunk_size(const char* line)
{
    const char* p = line;
    int64_t size;
    if (!read_digits(&p, 16, &size))
        return -1;
    for (p = skip_blanks(p); *p; p = skip_blanks(p)) {
        if (*p != ';')
            return -1;
        p = skip_blanks(p + 1);
        int name = token_length(p);
        if (!name)
            return -1;
        p = skip_blanks(p + name);
        if (*p != '=')
            continue;
        p = skip_blanks(p + 1);
        if (*p == '"') {
            p = skip_quoted_string(p);
            if (!p)
                return -1;
        } else {
            int value = token_length(p);
            if (!value)
                return -1;
            p += value;
        }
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
    http_rx_report fault;
    int used = frame_line(bytes, count, line_in_chunk, fault);
    if (used < 0)
        return refuse_framing(fault);
    if (framing_bytes > http_max_head_bytes)
        return framing_too_long();
    if (!line_complete)
        return used;
    if (chunk_state == http_chunk_size_line) {
        int64_t size = parse_chunk_size(line_buffer.data);
        if (size < 0) {
            framing_fault(fault, "got bad chunk size line: ", line_buffer.data);
            return refuse_framing(fault);
        }
        clear_line_state();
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
    if (line_buffer.length != 0) {
        framing_fault(fault, "got text after chunk data: ", line_buffer.data);
        return refuse_framing(fault);
    }
    clear_line_state();
    chunk_state = http_chunk_size_line;
    return used;
}

// Trailer fields after the last chunk are read and dropped; each must be a
// field line all the same, since a peer on the way reads them as such.
int tarq_http_data_processor_oline::trailer_step(const unsigned char* bytes, int count)
{
    http_rx_report fault;
    int used = frame_line(bytes, count, line_in_trailer, fault);
    if (used < 0)
        return refuse_framing(fault);
    if (framing_bytes > http_max_head_bytes)
        return framing_too_long();
    if (!line_complete)
        return used;
    if (line_dropped) {
        // a field line too long to hold, of a field that frames nothing
    } else if (line_buffer.length == 0) {
        chunk_state = 0; // the next head shares the trailer's count
        rx_warnings.flush(); // the message's last warnings come from its trailer
    } else {
        Buffer name;
        Buffer value;
        if (!split_field_line(line_buffer.data, name, value)) {
            framing_fault(fault, "got malformed trailer line: ", line_buffer.data);
            return refuse_framing(fault);
        }
    }
    clear_line_state();
    return used;
}

int tarq_http_data_processor_oline::expecting_content_body()
{
    if (status_code > 0) {
        if (http_status_has_no_content(status_code))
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
    // plays no part: only a version below 1 is told apart, and a major
    // version 0 (HTTP/0.0 too) is never read as 1.1.
    const char* p = number;
    int digits = 0;
    for (; *p == '0'; ++p)
        ++digits;
    if (*p >= '1' && *p <= '9')
        return http_version_other;
    double value = 0;
    if (*p == '.') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9' && scale > 1e-12; ++p, scale /= 10, ++digits)
            value += (*p - '0') * scale;
    }
    if (digits == 0)
        return http_version_other; // no number at all
    return value + 0.000001 < 1.0 ? http_version_0_9 : http_version_other;
}

namespace {
// The pieces of a valid start line, pointing into it.
struct start_line_pieces {
    int response;
    const char* method; // a request's: method SP target SP version
    int method_length;
    const char* target;
    int target_length;
    const char* version; // "HTTP/" DIGIT "." DIGIT, 8 characters
    int version_number;
    int status; // a response's: version SP status SP [ reason ]
    const char* reason;
};
} // namespace

static const int version_chars = 8;

// RFC 9112 section 2.3: HTTP-version = "HTTP/" DIGIT "." DIGIT, the name in
// upper case.  1 with its number (the http_version_number table) when the
// text begins with one.
static int read_version(const char* text, int* number)
{
    if (strncmp(text, "HTTP/", 5) != 0 || !isdigit(static_cast<unsigned char>(text[5])) || text[6] != '.'
        || !isdigit(static_cast<unsigned char>(text[7])))
        return 0;
    char major = text[5];
    char minor = text[7];
    // A major version 0 is older than 1.0 whatever its minor, HTTP/0.0
    // included: never read as 1.1, so the connection ends after it.
    if (major == '1' && (minor == '0' || minor == '1'))
        *number = minor == '0' ? http_version_1_0 : http_version_1_1;
    else
        *number = major == '0' ? http_version_0_9 : http_version_other;
    return 1;
}

// The one reader of start lines.  A line that begins with "HTTP/" in any
// case is read as a status line (RFC 9112 section 4: HTTP-version SP
// status-code SP [ reason-phrase ], the status three digits from 100 to 599
// as RFC 9110 section 15 defines them, the reason possibly empty), any
// other as a request line (section 3: method
// SP request-target SP HTTP-version, the method a token, the target
// visible characters).  One space each and nothing around them: a peer that
// splits the line another way would see another target or version.  1 with
// the pieces; 0 when the line is not whole, with `response` telling which
// it was read as.
static int read_start_line(const char* line, start_line_pieces* pieces)
{
    start_line_pieces found = {};
    found.response = strncasecmp(line, "HTTP/", 5) == 0;
    pieces->response = found.response;
    if (found.response) {
        if (!read_version(line, &found.version_number) || line[version_chars] != ' ')
            return 0;
        const char* status = line + version_chars + 1;
        for (int i = 0; i < 3; ++i) {
            if (!isdigit(static_cast<unsigned char>(status[i])))
                return 0;
            found.status = found.status * 10 + (status[i] - '0');
        }
        if (!http_status_is_valid(found.status) || status[3] != ' ')
            return 0;
        found.version = line;
        found.reason = status + 4;
        while (*found.reason == ' ' || *found.reason == '\t')
            ++found.reason;
    } else {
        found.method = line;
        found.method_length = token_length(line);
        const char* p = line + found.method_length;
        if (found.method_length == 0 || *p != ' ')
            return 0;
        found.target = ++p;
        while (*p > 32 && *p < 127)
            ++p;
        found.target_length = static_cast<int>(p - found.target);
        if (found.target_length == 0 || *p != ' ')
            return 0;
        found.version = p + 1;
        if (!read_version(found.version, &found.version_number) || found.version[version_chars] != 0)
            return 0;
    }
    *pieces = found;
    return 1;
}

// Copies `length` characters of the text into an array of `size`, cut at
// size - 1.
static void copy_piece(char* dest, int size, const char* text, int length)
{
    int n = length < size - 1 ? length : size - 1;
    memcpy(dest, text, n);
    dest[n] = 0;
}

// Writes the fields of a start line that read_start_line found whole: a
// request gives method, host, path and query (the target without its
// leading '/' characters, an absolute URI split into host and path), a
// response its status and reason; both the version and the copy of the line.
static void store_start_line(tarq_http_data_processor_oline& engine, const char* line,
                             const start_line_pieces& pieces)
{
    engine.start_line.clear();
    engine.start_line.print(line);
    copy_piece(engine.http_version, sizeof engine.http_version, pieces.version, version_chars);
    engine.http_version_number = pieces.version_number;
    engine.status_code = pieces.response ? pieces.status : 0;
    http_copy_cut(engine.reason_phrase, sizeof engine.reason_phrase, pieces.response ? pieces.reason : nullptr);
    engine.method[0] = engine.host[0] = engine.path[0] = engine.query[0] = 0;
    if (pieces.response)
        return;
    copy_piece(engine.method, sizeof engine.method, pieces.method, pieces.method_length);
    const char* uri = pieces.target;
    const char* end = pieces.target + pieces.target_length;
    while (uri < end && *uri == '/')
        ++uri;
    Buffer work;
    for (; uri < end; ++uri)
        work.print_char(*uri);
    char* question = strchr(work.data, '?');
    if (question) {
        *question = 0;
        http_copy_cut(engine.query, sizeof engine.query, question + 1);
    }
    char* scheme_end = strstr(work.data, "://");
    if (scheme_end && scheme_end[3]) {
        char* host_start = scheme_end + 3;
        char* slash = strchr(host_start, '/');
        if (slash)
            *slash = 0;
        http_copy_cut(engine.host, sizeof engine.host, host_start);
        if (slash)
            http_copy_cut(engine.path, sizeof engine.path, slash + 1);
    } else {
        http_copy_cut(engine.path, sizeof engine.path, work.data);
    }
}

int tarq_http_data_processor_oline::parse_request_args(const char* line)
{
    start_line_pieces pieces;
    if (!read_start_line(line, &pieces) || pieces.response)
        return 0;
    store_start_line(*this, line, pieces);
    return 1;
}

int tarq_http_data_processor_oline::parse_response_args(const char* line)
{
    start_line_pieces pieces;
    if (!read_start_line(line, &pieces) || !pieces.response)
        return 0;
    store_start_line(*this, line, pieces);
    return 1;
}

enum { length_read, length_bad, length_differs };

// A Content-Length value is 1*DIGIT (RFC 9110 section 8.6), or a list of
// that one number repeated, as a field that was joined on the way arrives
// ("42, 42"), which the section lets a recipient read as the number.  Each
// element is a number with blanks around it: an empty element, a sign, a
// second number, a suffix are what peers read differently (a front end that
// reads ",5" as 0 frames the message otherwise).  length_read with the value
// when every element gave it, length_differs when two differ, length_bad
// when an element is no number (or beyond int64_t) or there is none.
static int read_content_length(const char* text, int64_t* value)
{
    if (!text)
        return length_bad;
    int found = 0;
    for (const char* p = text;; ++p) {
        p = skip_blanks(p);
        int64_t element;
        if (!read_digits(&p, 10, &element))
            return length_bad;
        p = skip_blanks(p);
        if (*p && *p != ',')
            return length_bad;
        if (found && element != *value)
            return length_differs;
        *value = element;
        found = 1;
        if (!*p)
            return length_read;
    }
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
// around them; empty elements are skipped (RFC 9110 section 5.6.1), but at
// least one coding is named: a field that names none would still count as
// present and override a Content-Length.
static int transfer_coding_list_ok(const char* text)
{
    int codings = 0;
    for (const char* p = text; *p;) {
        p = skip_blanks(p);
        int length = token_length(p);
        codings += length > 0;
        p = skip_blanks(p + length);
        if (*p && *p != ',')
            return 0;
        if (*p)
            ++p;
    }
    return codings > 0;
}

// A fault of a head line, which quotes the line.
static void field_fault(http_rx_report& report, int bits, const char* what, const char* line, const char* tail = "")
{
    report.set(bits, field_where, what, line, tail);
}

int tarq_http_data_processor_oline::header_line_parse(const char* line)
{
    http_rx_report report;
    int result = parse_head_line(line, report);
    if (report.where)
        warn(report);
    return result;
}

// The one reader of head lines: header_line_parse's results, with the
// report of a line refused (1, 2) or questionable (0) in `report`, for the
// caller to refuse the message or to warn.
int tarq_http_data_processor_oline::parse_head_line(const char* line, http_rx_report& report)
{
    if (!in_message_head) {
        clear_message_header_fields();
        header_line_count = 1;
        in_message_head = 1;
        start_line_pieces pieces;
        if (read_start_line(line, &pieces)) {
            store_start_line(*this, line, pieces);
            return 0;
        }
        field_fault(report, notify_parse_warning,
                    pieces.response ? "failed to parse response line '" : "failed to parse request line '", line, "'.");
        return 1;
    }

    Buffer name;
    Buffer text;
    if (!split_field_line(line, name, text)) {
        field_fault(report, notify_parse_warning, "got malformed field line: ", line);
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
            field_fault(report, notify_parse_warning, "got differing content lengths, line: ", line);
            return 1;
        }
        if (read == length_read) {
            content_length = given;
            return 0;
        }
        field_fault(report, notify_parse_warning, "got bad content length, line: ", line);
        return 1;
    }
    if (strcasecmp(name.data, "Content-Type") == 0) {
        if (!value) {
            field_fault(report, notify_parse_warning, "got bad content type line: ", line);
            return 2;
        }
        http_copy_cut(content_type, sizeof content_type, value);
        content_type_index = try_extract_content_type_index(value);
        return 0;
    }
    if (strcasecmp(name.data, "Connection") == 0) {
        if (!value) {
            field_fault(report, notify_parse_warning, "got bad Connection: line: ", line);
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
                // A server closes only after its answer, which then says
                // close: the close step armed here would run as soon as an
                // interim 100 continue had been sent.  A response's close
                // is a client's to keep: a server refuses the response,
                // and the close would hold back its 400.
                if (status_code <= 0)
                    close_requested = 1;
                else if (client_mode)
                    close_after_rx = 1;
            } else if (!wordcmp(word, "te") && !wordcmp(word, "keep-alive")) {
                questionable = 1;
            }
        }
        // Once per line: a report for each odd word would repeat the whole
        // line as often as it has words, a cost that grows with its square.
        if (questionable)
            field_fault(report, notify_protocol_warning, "got questionable Connection: line: ", line);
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
        field_fault(report, notify_parse_warning, "got bad Expect: line: ", line);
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
            field_fault(report, notify_parse_warning, "got bad transfer encoding line: ", line);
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
            field_fault(report, notify_protocol_warning, "got empty host line '", line, "'.");
            return 2;
        }
        // RFC 9112 section 3.2: one Host line, never two, whatever they say.
        if (++host_field_count > 1) {
            field_fault(report, notify_parse_warning, "got second host line: ", line);
            return 2;
        }
        char given[http_text_field_chars];
        http_copy_cut(given, sizeof given, value);
        if (host[0] && strcmp(host, given) != 0) {
            field_fault(report, notify_parse_warning, "got host line naming another host than the request line: ",
                        line);
            return 2;
        }
        memcpy(host, given, sizeof host);
        return 0;
    }
    if (strcasecmp(name.data, "Cookie") == 0)
        extract_received_cookies(value);
    return 0;
}
