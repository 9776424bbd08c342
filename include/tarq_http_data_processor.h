#ifndef TARQ_HTTP_DATA_PROCESSOR_H
#define TARQ_HTTP_DATA_PROCESSOR_H

// The transport-free HTTP/1.x message engine.  It never touches a socket:
// the transport hands it the bytes it received (process_rx_data_block) and
// asks it for the bytes to send (get_tx_data_block).  One engine serves one
// connection, as a client (sends requests, parses responses) or as a server
// (parses requests, sends responses).

#include "buffer.h"
#include "tarq_bounded_reports.h"
#include "tarq_socket_data_queue.h"

#include <cstdint>

// Widths of the text fields, terminating NUL included: longer texts are cut.
constexpr int http_version_chars = 32;
constexpr int http_method_chars = 32;
constexpr int http_transfer_encoding_chars = 256;
constexpr int http_content_type_chars = 64;
constexpr int http_text_field_chars = 256; // reason phrase, host, path, query
constexpr int http_auth_chars = 64;
constexpr int http_cookie_prefix_chars = 32;
constexpr int http_cookie_key_chars = 64;
constexpr int http_cookie_domain_chars = 64;
constexpr int http_cookie_value_chars = 256;

// process_rx_data_block's result when a server stopped before the next
// request: the bytes from rx_taken on wait for the answer to the one at hand.
constexpr int http_rx_waits_for_answer = 2;

// Outgoing body bytes are pulled from the user in blocks of at most this size.
constexpr int http_tx_block_bytes = 8192;

// Most bytes of a received head, counted from the end of the previous message
// (its trailer and the blank lines before the start line included) to the end
// of the empty line that closes the head; the same bound holds for the chunk
// lines between two pieces of chunk data.  So no more than this many bytes
// ever arrive between two callbacks without being body.  A head longer than
// this is malformed.  64 KiB is what common servers accept.
constexpr int http_max_head_bytes = 65536;
// Most characters of one received line (start line, field line, chunk line,
// trailer line; a folded field line counts whole), its CRLF not counted:
// what the engine's line buffer holds.  A longer field line whose field does
// not frame the message (anything but Content-Length, Transfer-Encoding,
// Connection, and Host in a request) is dropped whole with a report, as a
// CDN may add a long Set-Cookie or Link; any other longer line is malformed,
// never cut, so no part of it can be read as something else.
constexpr int http_max_line_chars = buffer_max_chars;
// Most records taken from received "Cookie:" lines; further names are
// dropped.  50 is what RFC 6265 section 6.1 asks a user agent to keep per
// domain at least; the cap keeps the lookup of each received name, which
// walks the list, a bounded cost.
constexpr int http_max_received_cookies = 50;

// Most characters of a received line (or of a name in it) that a warning
// about it quotes; the rest shows as "...".  With the first few warnings of
// each kind per message (reports_per_kind_max), a head of any lines costs a
// few KB of log.  A refusal, one per connection, quotes the line whole.
constexpr int http_report_quote_chars = 100;

// RFC 9110 section 15: a status code is three digits, from 100 to 599.
constexpr int http_status_min = 100;
constexpr int http_status_max = 599;

inline int http_status_is_valid(int status)
{
    return status >= http_status_min && status <= http_status_max;
}

// RFC 9110 section 15.2: a 1xx status is an interim response, which comes
// before the final response to the same request and has no content.
inline int http_status_is_interim(int status)
{
    return status >= 100 && status <= 199;
}

// The responses that never have content, whatever their fields say (RFC
// 9110 sections 15.2, 15.3.5 and 15.4.5; RFC 9112 section 6.3).
inline int http_status_has_no_content(int status)
{
    return http_status_is_interim(status) || status == 204 || status == 304;
}

// http_version_number values.
enum {
    http_version_0_9 = 0,  // HTTP/0.x
    http_version_1_0 = 10,
    http_version_1_1 = 11,
    http_version_other = 20, // unknown or none yet; counts as 1.1 or later
};

// Content type indices; 3 to 9 all read "binary/unknown".
enum {
    http_content_text_plain = 1,
    http_content_text_html = 2,
    http_content_form_urlencoded = 10,
    http_content_xml = 11,
    http_content_rss_xml = 12,
    http_content_json = 13,
    http_content_octet_stream = 14,
    http_content_other = 99,
};

// States of the incoming chunk decoder (chunk_state).
enum {
    http_chunk_size_line = 1,
    http_chunk_data = 2,
    http_chunk_end = 3,
    // After the last chunk: trailer lines are read and dropped up to the
    // empty line that ends the chunked body.
    http_chunk_trailer = 4,
};

class tarq_http_cookie {
public:
    tarq_http_cookie* next;
    int secure;
    int max_age;
    char key[http_cookie_key_chars];
    char domain[http_cookie_domain_chars];
    char value[http_cookie_value_chars];

    tarq_http_cookie();

    // 1 when stored; 0 for a text that is too long or holds a control
    // character, which leaves the field as it was.  NULL stores empty.
    int set_key(const char* text);
    int set_domain(const char* text);
    int set_value(const char* text);
};

class tarq_http_data_processor_oline;

// A report about received bytes, assembled where the fault is found and
// written through one of the engine's two doors: the refusal that ends
// reading, or the warning that the per-message bound counts.
struct http_rx_report {
    int bits = 0;
    const char* where = nullptr; // "Warning in ...(), "; NULL while there is nothing to report
    const char* what = "";       // the fixed text after it: with `where`, the report's kind
    Buffer quote;                // what it names of the received bytes
    const char* tail = "";

    void set(int bits, const char* where, const char* what, const char* quote = nullptr, const char* tail = "");
};

typedef int (*tarq_http_event_fn)(tarq_http_data_processor_oline* engine, void* context);
typedef int (*tarq_http_rx_data_fn)(tarq_http_data_processor_oline* engine, void* context,
                                    const unsigned char* bytes, int count);
typedef int (*tarq_http_tx_data_fn)(tarq_http_data_processor_oline* engine, void* context,
                                    unsigned char* buffer, int size);

class tarq_http_data_processor_oline {
public:
    // Options (0 after construction and reset).
    int send_expect_continue;
    int http_1_0_mode;
    int chunked_tx_enabled;

    // Connection and framing state.
    int failed;
    int discard_rx;
    // The message after which the connection ends (a request that asked for
    // the close, a response whose close step ran) has been received, or a
    // server has answered with the close: later bytes are taken and ignored
    // (but for the rest of the request at hand), so nothing sent behind it
    // is ever read as a further message (RFC 9112 section 9.6).
    int rx_closed;
    // Server: a request's head has been received and no final response to
    // it has been started yet.
    int answer_pending;
    int rx_taken; // bytes the last process_rx_data_block call took
    int client_mode;
    int tx_body_remaining; // < 0: until the body callback reports the end
    int close_after_tx;
    int close_after_rx;
    int close_requested;
    int chunked_tx;
    int chunked_rx;
    int chunk_state;
    int64_t chunk_bytes_remaining;
    int in_content_body;
    int64_t content_bytes_received;
    char tx_method[http_method_chars];

    // The received line being assembled, without its CR and LF.
    Buffer line_buffer;
    int line_complete;
    // The last byte the line framer took; 0 after a line has been completed.
    // An LF here marks a field line of a response that has ended but may yet
    // be folded (the next byte tells, RFC 9112 section 5.2).
    int previous_char;
    // The line is past http_max_line_chars and is being dropped whole.
    int line_dropped;
    // Bytes the line framer took since the last body piece or message
    // boundary; bounded by http_max_head_bytes.
    int framing_bytes;

    // The received message head (cleared for every start line).
    char http_version[http_version_chars];
    int http_version_number;
    int expect_continue_received;
    // The codings of all Transfer-Encoding fields of the head, as one list
    // (RFC 9110 section 5.3), every comma a blank.
    char transfer_encoding[http_transfer_encoding_chars];
    char content_type[http_content_type_chars];
    int content_type_index;
    int status_code;
    char reason_phrase[http_text_field_chars];
    char method[http_method_chars];
    char host[http_text_field_chars];
    char path[http_text_field_chars];
    char query[http_text_field_chars];
    int64_t content_length; // -1 when none was given
    int host_field_count;   // Host lines of a received request
    int header_line_count;
    int in_message_head;
    Buffer start_line;

    // User context and callbacks (kept by reset).  Only connection_close_fn
    // may be NULL; a missing rx callback fails the engine where it is due.
    //
    // Each received message gives message_received_fn once its head is
    // complete, content_data_received_fn for each piece of its body, and
    // content_body_received_fn once it is complete; a body framed by the
    // close completes when the transport reports the close
    // (indicate_connection_closed), empty or not.
    //
    // A client may get interim (1xx) responses before the final one (RFC
    // 9110 section 15.2): each gives message_received_fn with its status
    // and in_content_body 0, then at once content_body_received_fn, which
    // there completes no body, and never the close; the final response
    // follows on the same connection.  received_interim_response() tells
    // the two apart in either callback, so that a caller counts only the
    // final response's body.  A 101 is refused, since no request of this
    // engine asks for an upgrade.
    void* callback_context;
    tarq_http_event_fn connection_close_fn;
    tarq_http_event_fn message_received_fn;
    tarq_http_event_fn content_body_received_fn;
    tarq_http_rx_data_fn content_data_received_fn;
    tarq_http_tx_data_fn content_body_get_tx_data_fn;

    // Credentials (cleared by reset) and cookies.
    char auth_user[http_auth_chars];
    char auth_password[http_auth_chars];
    char cookie_prefix[http_cookie_prefix_chars];
    tarq_http_cookie* received_cookies;
    tarq_http_cookie* outgoing_cookies;
    int cookies_dropped; // the current head lost cookies to the cap (reported once)

    tarq_socket_data_queue tx_queue;

    tarq_http_data_processor_oline();
    ~tarq_http_data_processor_oline();
    tarq_http_data_processor_oline(const tarq_http_data_processor_oline&) = delete;
    tarq_http_data_processor_oline& operator=(const tarq_http_data_processor_oline&) = delete;

    void reset();
    void clear_message_header_fields();

    static const char* lookup_content_type_string(int index);
    static int try_extract_content_type_index(const char* text);

    // Receive side.  process_rx_data_block: 1 all bytes taken, 0 a 400
    // response was queued (server: a malformed request, in its head, body
    // or trailer, to which no final answer had begun; the rest is dropped
    // and nothing can be sent after the 400), -1 failure (a client; a
    // server whose answer to the malformed request had begun), or
    // http_rx_waits_for_answer (server): the first rx_taken bytes were
    // taken, and the rest begins a further request, which waits until the
    // answer to the request at hand is complete (rx_waits_for_answer()
    // says 0 again: its final head queued and its body all fetched, by
    // send_response or by get_tx_data_block).  The transport keeps the
    // bytes not taken and hands them in again, before any it reads later;
    // meanwhile it may stop reading, as the engine holds no received bytes.
    // A server whose answer is complete once the request is (given inside
    // the callbacks, its body at hand) never waits.
    int process_rx_data_block(const unsigned char* bytes, int count);
    int process_rx_data_block_internal(const unsigned char* bytes, int count);
    int read_line(const unsigned char* bytes, int count);
    int header_line_parse(const char* line); // 0 ok, 1 malformed, 2 rejected
    int parse_request_args(const char* line);
    int parse_response_args(const char* line);
    int try_extract_http_version_number(const char* text);
    int expecting_content_body();
    int handle_message_header_completion();
    int handle_content_body_data(const unsigned char* bytes, int count);
    int handle_content_body_completion();
    int run_connection_close_callback();
    // 1 while the message at hand is an interim (1xx) response.
    int received_interim_response() const { return http_status_is_interim(status_code); }
    // 1 while a server holds off reading the next request (RFC 9112
    // section 9.3.2), since the answer to the one at hand is not complete.
    int rx_waits_for_answer() const;

    // Cookies and credentials.
    int set_cookie_prefix(const char* text);
    void create_cookie_internal(tarq_http_cookie** list, const char* key, const char* value,
                                const char* domain, int max_age, int secure);
    void create_outgoing_cookie(const char* key, const char* value, const char* domain, int max_age,
                                int secure);
    void create_received_cookie(const char* key, const char* value);
    void destroy_outgoing_cookie(const char* key, const char* domain);
    void destroy_received_cookie(const char* key);
    const char* get_received_cookie_value(const char* key) const;
    const char* get_outgoing_cookie_value(const char* key) const;
    void print_outgoing_cookies(Buffer& head);
    int extract_received_cookies(const char* text);
    int set_basic_authenticaion_credentials(const char* user, const char* password);

    // Transmit side.
    int start_http_GET(const char* host, const char* path);
    int start_http_HEAD(const char* host, const char* path);
    int start_http_POST(const char* host, const char* path, int content_type, int content_length);
    int send_response(int status, int content_type, int content_length, const char* reason);
    int send_response_100_continue();
    int send_response_301_moved_permanently(const char* location);
    int send_response_400_bad_request(const char* reason);
    int send_response_413_content_too_large(const char* reason);
    int send_response_415_bad_content_type(const char* reason);
    int send_response_501_unimplemented();
    int get_tx_data_block(unsigned char* buffer, int size);
    void indicate_connection_closed();
    // The framing and connection lines of a head: status is the response's,
    // 0 for a request.  An interim response gets none of them.
    void print_global_header_fields(Buffer& head, int status, int content_length);
    int fill_content_body();
    int previous_message_incomplete_fail_check(const char* operation);
    const char* get_http_version_string() const;

private:
    // The warnings about what was received, bounded per message (interim
    // heads counted with the final response they precede): flushed where a
    // final head or a trailer ends and where reading is refused.
    bounded_reports rx_warnings;

    void init_state();
    void clear_line_state();
    void end_message_head();
    void delete_cookie_list(tarq_http_cookie** list);
    int frame_line(const unsigned char* bytes, int count, int kind, http_rx_report& fault);
    int line_may_fold(int kind) const;
    int take_line_char(int c, int kind, http_rx_report& fault);
    int long_line_droppable(int kind, Buffer& name) const;
    int head_step(const unsigned char* bytes, int count);
    int body_step(const unsigned char* bytes, int count);
    int trailer_step(const unsigned char* bytes, int count);
    int head_complete();
    int head_framing_refused(http_rx_report& fault);
    int parse_head_line(const char* line, http_rx_report& report);
    int refuse_framing(const http_rx_report& reason);
    void warn(const http_rx_report& report);
    int framing_too_long();
    int deliver_body(const unsigned char* bytes, int count);
    int complete_received_message();
    int chunked_tx_possible() const;
    int start_request(const char* name, const char* method, const char* host, const char* path,
                      int content_type, int content_length);
    int start_response(const char* name, int fixed, int status, const char* reason, const char* location, int type,
                       int content_length);
    int send_fixed_response(const char* name, int status, const char* reason, const char* location);
    void store_last_chunk();
};

// The typed face of the engine for a user class T: the context is a T*, and
// every callback receives the engine as tarq_http_data_processor<T>* and the
// context as T*.  Typed callbacks are attached through static trampolines
// chosen at compile time, so no function is ever called through a pointer
// of another type and the template adds no data:
//
//     engine.set_message_received_fn<&my_class::on_message>();
template <class T>
class tarq_http_data_processor : public tarq_http_data_processor_oline {
public:
    typedef tarq_http_data_processor<T> engine_type;
    typedef int (*event_fn)(engine_type* engine, T* context);
    typedef int (*rx_data_fn)(engine_type* engine, T* context, const unsigned char* bytes, int count);
    typedef int (*tx_data_fn)(engine_type* engine, T* context, unsigned char* buffer, int size);

    void set_callback_context(T* context) { callback_context = context; }
    T* get_callback_context() const { return static_cast<T*>(callback_context); }

    template <event_fn F>
    void set_connection_close_fn() { connection_close_fn = &event_trampoline<F>; }
    template <event_fn F>
    void set_message_received_fn() { message_received_fn = &event_trampoline<F>; }
    template <event_fn F>
    void set_content_body_received_fn() { content_body_received_fn = &event_trampoline<F>; }
    template <rx_data_fn F>
    void set_content_data_received_fn() { content_data_received_fn = &rx_data_trampoline<F>; }
    template <tx_data_fn F>
    void set_content_body_get_tx_data_fn() { content_body_get_tx_data_fn = &tx_data_trampoline<F>; }

private:
    // Installed only by this class, so the engine really is an engine_type.
    template <event_fn F>
    static int event_trampoline(tarq_http_data_processor_oline* engine, void* context)
    {
        return F(static_cast<engine_type*>(engine), static_cast<T*>(context));
    }
    template <rx_data_fn F>
    static int rx_data_trampoline(tarq_http_data_processor_oline* engine, void* context,
                                  const unsigned char* bytes, int count)
    {
        return F(static_cast<engine_type*>(engine), static_cast<T*>(context), bytes, count);
    }
    template <tx_data_fn F>
    static int tx_data_trampoline(tarq_http_data_processor_oline* engine, void* context,
                                  unsigned char* buffer, int size)
    {
        return F(static_cast<engine_type*>(engine), static_cast<T*>(context), buffer, size);
    }
};

#endif
