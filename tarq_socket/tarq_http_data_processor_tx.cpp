// The HTTP engine's transmit side: request and response heads built as text
// into tx_queue, bodies pulled from the user in blocks, and the pump through
// which the transport takes the bytes.

#include "tarq_http_data_processor.h"

#include "tarq_base64.h"
#include "tarq_http_data_processor_text.h"
#include "tarq_notify.h"
#include "tarq_string.h"

#include <cstdio>
#include <cstring>

// The size line of the last chunk and the empty line that ends its trailer.
static const char last_chunk[] = "0\r\n\r\n";

const char* tarq_http_data_processor_oline::get_http_version_string() const
{
    return http_1_0_mode ? "HTTP/1.0" : "HTTP/1.1";
}

int tarq_http_data_processor_oline::previous_message_incomplete_fail_check(const char* operation)
{
    // After the engine's own 400 (discard_rx) the connection ends with it:
    // nothing the user starts may follow.
    if (close_after_rx || failed || discard_rx)
        return 1;
    // A body still to be fetched, of known length or not: a head queued
    // now would land inside it.
    if (tx_body_remaining != 0) {
        http_report(notify_error, "Error in tarq_http_data_processor_oline, attempt to '", operation,
                    "' without completing previous message.");
        return 1;
    }
    return 0;
}

// A text that would end a head line early is refused before anything is
// queued; the report leaves the text out, so the log gets no control bytes.
static int control_text_refused(const char* operation, const char* first, const char* second = nullptr)
{
    if (!http_has_control_byte(first) && !http_has_control_byte(second))
        return 0;
    http_report(notify_error, "Error in tarq_http_data_processor_oline::", operation,
                "(), control character in a head text refused.");
    return 1;
}

int tarq_http_data_processor_oline::chunked_tx_possible() const
{
    return chunked_tx_enabled && http_version_number >= http_version_1_1 && !http_1_0_mode;
}

void tarq_http_data_processor_oline::print_global_header_fields(Buffer& head, int status, int length)
{
    char line[64];
    chunked_tx = 0;
    // RFC 9110 sections 8.6 and 15.2: an interim response has no content,
    // so no field frames it, and it never ends the connection: the final
    // response after it carries the close when one is wanted.
    if (http_status_is_interim(status))
        return;
    if (status == 204) {
        // RFC 9110 section 8.6, RFC 9112 section 6.1: neither length nor
        // codings in a 204, which has no content (a body was refused).
    } else if (length == 0) {
        head.print("Content-Length: 0\r\n");
    } else if (chunked_tx_possible()) {
        // A known length is sent in chunks as well; it only tells when the
        // body ends.
        head.print("Transfer-Encoding: chunked\r\n");
        chunked_tx = 1;
    } else if (length > 0) {
        snprintf(line, sizeof line, "Content-Length: %d\r\n", length);
        head.print(line);
    }
    if (status != 0) {
        if (close_requested || http_version_number < http_version_1_1 || http_1_0_mode || length < 0) {
            // RFC 9112 section 9.6: after a response that says close, a
            // server reads no further request.
            head.print("Connection: close\r\n");
            close_after_tx = 1;
            rx_closed = 1;
        }
        return;
    }
    if (auth_user[0] || auth_password[0]) {
        Buffer credentials;
        credentials.print(auth_user);
        credentials.print(":");
        credentials.print(auth_password);
        head.print("Authorization: Basic ");
        base64_encode(head, credentials.data);
        head.print("\r\n");
        memset(credentials.data, 0, sizeof credentials.data);
    }
    head.print("Accept-Encoding: identity\r\n");
    if (send_expect_continue)
        head.print("Expect: 100-continue\r\n");
    if (close_requested || http_version_number < http_version_1_1 || http_1_0_mode) {
        head.print("Connection: close\r\n");
        close_after_rx = 1;
    }
}

namespace {
// The state a head's global fields set, put back when the head is refused.
struct head_flags {
    explicit head_flags(const tarq_http_data_processor_oline& engine)
        : chunked_tx(engine.chunked_tx), close_after_tx(engine.close_after_tx), close_after_rx(engine.close_after_rx),
          rx_closed(engine.rx_closed)
    {
    }
    void restore(tarq_http_data_processor_oline& engine) const
    {
        engine.chunked_tx = chunked_tx;
        engine.close_after_tx = close_after_tx;
        engine.close_after_rx = close_after_rx;
        engine.rx_closed = rx_closed;
    }
    int chunked_tx;
    int close_after_tx;
    int close_after_rx;
    int rx_closed;
};
} // namespace

// Every head ends with a print of its empty line, so a head that did not fit
// ends with `length` at buffer_capacity (Buffer's cut mark).  A cut head
// would reach the peer without its end, so it is refused instead, and the
// engine is left as before the call.
static int store_head(tarq_http_data_processor_oline& engine, const Buffer& head, const char* operation,
                      const head_flags& before)
{
    if (head.length > buffer_max_chars) {
        before.restore(engine);
        http_report(notify_error, "Error in tarq_http_data_processor_oline::", operation,
                    "(), message head too long.");
        return 0;
    }
    engine.tx_queue.store(head.data);
    return 1;
}

int tarq_http_data_processor_oline::start_request(const char* operation, const char* request_method,
                                                  const char* to_host, const char* to_path, int type,
                                                  int length)
{
    if (previous_message_incomplete_fail_check(operation))
        return 0;
    if (!to_path || !*to_path)
        to_path = "/";
    int is_get = strcmp(request_method, "GET") == 0;
    int is_post = strcmp(request_method, "POST") == 0;
    // A GET path is escaped, so only the host can carry a control byte there.
    if (control_text_refused(operation, to_host, is_get ? nullptr : to_path))
        return 0;
    if (is_post && length < 0 && !chunked_tx_possible()) {
        // A request body cannot be ended by closing the connection, so
        // without chunks the server could never tell where it ends.
        http_report(notify_error, "Error in tarq_http_data_processor_oline::", operation,
                    "(), a body of unknown length needs chunked transfer.");
        return 0;
    }

    head_flags before(*this);
    Buffer head;
    head.print(request_method);
    head.print(" ");
    if (is_get) {
        for (const char* p = to_path; *p; ++p) {
            signed char c = static_cast<signed char>(*p);
            if (c >= 33 && c != 127) {
                head.print_char(c);
            } else {
                char escaped[4];
                snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned char>(c));
                head.print(escaped);
            }
        }
    } else {
        head.print(to_path);
    }
    head.print(" ");
    head.print(get_http_version_string());
    head.print("\r\nHost: ");
    head.print(to_host);
    head.print("\r\n");
    if (is_post) {
        head.print("Content-Type: ");
        head.print(lookup_content_type_string(type));
        head.print("; charset=utf-8\r\n");
    }
    print_global_header_fields(head, 0, is_post ? length : 0);
    print_outgoing_cookies(head);
    head.print("\r\n");
    if (!store_head(*this, head, operation, before))
        return 0;
    http_copy_cut(tx_method, sizeof tx_method, request_method);
    client_mode = 1;
    if (!is_post)
        return 1;
    tx_body_remaining = length;
    return fill_content_body();
}

int tarq_http_data_processor_oline::start_http_GET(const char* to_host, const char* to_path)
{
    return start_request("start_http_GET", "GET", to_host, to_path, 0, 0);
}

int tarq_http_data_processor_oline::start_http_HEAD(const char* to_host, const char* to_path)
{
    return start_request("start_http_HEAD", "HEAD", to_host, to_path, 0, 0);
}

int tarq_http_data_processor_oline::start_http_POST(const char* to_host, const char* to_path, int type,
                                                    int length)
{
    return start_request("start_http_POST", "POST", to_host, to_path, type, length);
}

// The one maker of response heads, for send_response and the fixed
// responses (`fixed`: no Content-Type and no cookies).  What would make a
// head the peer frames otherwise than the sender is refused before anything
// is queued: a status that is no three-digit code of RFC 9110 section 15,
// and a body on a status that has none (1xx, 204, 304: RFC 9110 sections
// 15.2, 15.3.5, 15.4.5), whose bytes the peer would read as the next
// response.
int tarq_http_data_processor_oline::start_response(const char* operation, int fixed, int status, const char* reason,
                                                   const char* location, int type, int length)
{
    if (previous_message_incomplete_fail_check(operation))
        return 0;
    if (control_text_refused(operation, reason, location))
        return 0;
    if (!http_status_is_valid(status)) {
        char text[64];
        snprintf(text, sizeof text, "(), status %d outside %d to %d refused.", status, http_status_min,
                 http_status_max);
        http_report(notify_usage_error, "Error in tarq_http_data_processor_oline::", operation, text);
        return 0;
    }
    if (length != 0 && http_status_has_no_content(status)) {
        http_report(notify_usage_error, "Error in tarq_http_data_processor_oline::", operation,
                    http_status_is_interim(status) ? "(), an interim response has no body."
                                                   : "(), a 204 or 304 response has no body.");
        return 0;
    }
    char status_text[32];
    snprintf(status_text, sizeof status_text, " %d ", status);
    head_flags before(*this);
    Buffer head;
    head.print(get_http_version_string());
    head.print(status_text);
    head.print(reason);
    head.print("\r\n");
    if (location) {
        head.print("Location: ");
        head.print(location);
        head.print("\r\n");
    }
    if (!fixed) {
        head.print("Content-Type: ");
        head.print(lookup_content_type_string(type));
        head.print("; charset=utf-8\r\n");
    }
    print_global_header_fields(head, status, length);
    if (!fixed)
        print_outgoing_cookies(head);
    head.print("\r\n");
    if (!store_head(*this, head, operation, before))
        return 0;
    // A final response answers the request at hand; the next one is taken
    // up once this one's body is complete as well.
    if (!http_status_is_interim(status))
        answer_pending = 0;
    // The answer to HEAD announces its length and sends no body.
    tx_body_remaining = wordcmp(method, "HEAD") ? 0 : length;
    return fill_content_body();
}

int tarq_http_data_processor_oline::send_response(int status, int type, int length, const char* reason)
{
    return start_response("send_response", 0, status, reason, nullptr, type, length);
}

// The fixed responses: a status line, for 301 a Location line, and the
// global fields of an empty body.
int tarq_http_data_processor_oline::send_fixed_response(const char* operation, int status, const char* reason,
                                                        const char* location)
{
    return start_response(operation, 1, status, reason, location, 0, 0);
}

// The reason given, or the default one for a NULL or empty reason.
static const char* reason_or(const char* reason, const char* fallback)
{
    return reason && *reason ? reason : fallback;
}

int tarq_http_data_processor_oline::send_response_100_continue()
{
    return send_fixed_response("send_response_100", 100, "continue", nullptr);
}

int tarq_http_data_processor_oline::send_response_301_moved_permanently(const char* location)
{
    return send_fixed_response("send_response_301", 301, "Moved Permanently", location ? location : "(null)");
}

int tarq_http_data_processor_oline::send_response_400_bad_request(const char* reason)
{
    // Checked here as well, so that a refused 400 leaves close_requested.
    if (previous_message_incomplete_fail_check("send_response_400"))
        return 0;
    int saved = close_requested;
    close_requested = 1; // after a malformed request the connection ends
    int result = send_fixed_response("send_response_400", 400, reason_or(reason, "Bad request"), nullptr);
    if (!result)
        close_requested = saved;
    return result;
}

int tarq_http_data_processor_oline::send_response_413_content_too_large(const char* reason)
{
    return send_fixed_response("send_response_413", 413, reason_or(reason, "Content Body Too Large"), nullptr);
}

int tarq_http_data_processor_oline::send_response_415_bad_content_type(const char* reason)
{
    return send_fixed_response("send_response_415", 415, reason_or(reason, "Content Body in Unsupported Format"),
                               nullptr);
}

int tarq_http_data_processor_oline::send_response_501_unimplemented()
{
    return send_fixed_response("send_response_501", 501, "Unimplemented", nullptr);
}

void tarq_http_data_processor_oline::store_last_chunk()
{
    tx_queue.store(last_chunk);
}

int tarq_http_data_processor_oline::fill_content_body()
{
    if (tx_body_remaining == 0)
        return 1;
    if (!content_body_get_tx_data_fn) {
        http_report(notify_error, "Error in tarq_http_data_processor_oline::fill_content_body(), tx callback function was NULL.");
        return 0;
    }
    unsigned char block[http_tx_block_bytes];
    for (;;) {
        int size = tx_body_remaining >= 1 && tx_body_remaining < http_tx_block_bytes ? tx_body_remaining
                                                                                    : http_tx_block_bytes;
        int n = content_body_get_tx_data_fn(this, callback_context, block, size);
        if (n < -1)
            return 0;
        if (n > size) {
            http_report(notify_error, "Error in tarq_http_data_processor_oline::fill_content_body(), tx callback returned more bytes than asked for.");
            return 0;
        }
        if (n == 0)
            return 1;
        if (n == -1) {
            if (chunked_tx) {
                store_last_chunk();
                tx_body_remaining = 0;
                return 1;
            }
            if (tx_body_remaining > 0)
                return 0; // a fixed length still misses bytes
            // A body of unknown length has ended: nothing is pending any
            // more, so the close step may run.
            tx_body_remaining = 0;
            return 1;
        }
        if (chunked_tx) {
            char size_line[16];
            snprintf(size_line, sizeof size_line, "%x\r\n", n);
            tx_queue.store(size_line);
        }
        tx_queue.store(reinterpret_cast<const char*>(block), n);
        if (tx_body_remaining > 0)
            tx_body_remaining -= n;
        if (chunked_tx) {
            tx_queue.store("\r\n");
            if (tx_body_remaining == 0) {
                store_last_chunk();
                return 1;
            }
        } else if (tx_body_remaining == 0) {
            return 1;
        }
    }
}

int tarq_http_data_processor_oline::get_tx_data_block(unsigned char* buffer, int size)
{
    if (size < 1 || !buffer || failed)
        return -1;
    if (tx_body_remaining != 0 && !fill_content_body())
        return -1;
    if (!in_content_body && tx_queue.is_empty() && tx_body_remaining == 0) {
        // The close step waits for the whole body: a body still pending
        // must not be cut off by closing the connection.
        if (close_after_tx) {
            if (connection_close_fn)
                connection_close_fn(this, callback_context);
            close_after_tx = 0;
            close_after_rx = 0;
            close_requested = 0;
            end_message_head();
        }
        if (discard_rx)
            failed = 1;
        return 0;
    }
    return tx_queue.read_block(reinterpret_cast<char*>(buffer), size);
}

void tarq_http_data_processor_oline::indicate_connection_closed()
{
    if (failed)
        return;
    // The outgoing body is left as it is: its last chunk went with its end
    // (a complete answer, or one to HEAD, owes none), and one still open
    // ends when its source says so.  After a half-close the peer still
    // reads, and a last chunk now would show it a cut body as whole.
    //
    // Only a body framed by the close ends with it, empty or not (RFC 9112
    // section 6.3, item 8: the octets received before the close); a
    // Content-Length or chunked body cut short by the close is not complete.
    if (in_content_body && !chunked_rx && content_length < 0) {
        in_content_body = 0;
        end_message_head();
        if (content_body_received_fn)
            content_body_received_fn(this, callback_context);
    }
}
