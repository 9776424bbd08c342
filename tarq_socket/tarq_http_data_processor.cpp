// The HTTP engine's data model and lifecycle: construction, reset, the
// received-head fields and the content type table.  The receive side, the
// transmit side and the cookies live in the units beside this one.

#include "tarq_http_data_processor.h"

#include "tarq_http_data_processor_text.h"
#include "tarq_notify.h"
#include "tarq_string.h"

#include <cstring>
#include <initializer_list>

// Copies at most size - 1 characters and always ends the result with a NUL, so size must be at
// least 1. A null text gives an empty string; for example, size 4 with "hello" stores "hel".
void http_copy_cut(char* dest, int size, const char* text)
{
    int n = 0;
    if (text) {
        while (n < size - 1 && text[n]) {
            dest[n] = text[n];
            ++n;
        }
    }
    dest[n] = 0;
}

// Works like http_copy_cut but also stops at the first space, TAB or LF, so "text/html x" gives
// "text/html". A CR does not stop the copy.
void http_copy_word(char* dest, int size, const char* text)
{
    int n = 0;
    if (text) {
        while (n < size - 1 && text[n] && text[n] != ' ' && text[n] != '\t' && text[n] != '\n') {
            dest[n] = text[n];
            ++n;
        }
    }
    dest[n] = 0;
}

// Any byte below 32 counts, TAB included, and so does 127. Bytes of 128 and up pass, because they
// are read as unsigned. A null text gives 0.
int http_has_control_byte(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p)
        if (*p < 32 || *p == 127)
            return 1;
    return 0;
}

// The pieces are printed in order into one message; a null second, third or fourth piece is
// skipped, but first is always printed.
void http_report(int bits, const char* first, const char* second, const char* third, const char* fourth)
{
    Buffer message;
    message.print(first);
    for (const char* piece : {second, third, fourth})
        if (piece)
            message.print(piece);
    library_code_notify(message.data, bits, module_http);
}

// The callbacks and both cookie list heads must be null before init_state runs, because init_state
// deletes whatever lists it finds.
tarq_http_data_processor_oline::tarq_http_data_processor_oline() : rx_warnings(notify_parse_warning, module_http)
{
    callback_context = nullptr;
    connection_close_fn = nullptr;
    message_received_fn = nullptr;
    content_body_received_fn = nullptr;
    content_data_received_fn = nullptr;
    content_body_get_tx_data_fn = nullptr;
    cookie_prefix[0] = 0;
    received_cookies = nullptr;
    outgoing_cookies = nullptr;
    init_state();
}

tarq_http_data_processor_oline::~tarq_http_data_processor_oline()
{
    // Each list is freed record by record through its next links, and the head is left null.
    delete_cookie_list(&received_cookies);
    delete_cookie_list(&outgoing_cookies);
}

// Everything but the context, the callbacks and the cookie prefix.
void tarq_http_data_processor_oline::init_state()
{
    send_expect_continue = 0;
    http_1_0_mode = 0;
    chunked_tx_enabled = 0;
    failed = 0;
    discard_rx = 0;
    rx_closed = 0;
    answer_pending = 0;
    rx_taken = 0;
    client_mode = 0;
    tx_body_remaining = 0;
    close_after_tx = 0;
    close_after_rx = 0;
    close_requested = 0;
    chunked_tx = 0;
    in_content_body = 0;
    content_bytes_received = 0;
    tx_method[0] = 0;
    rx_warnings.flush();
    clear_line_state();
    // Zeroed so that the head and chunk-line size limit counts afresh from the next message.
    framing_bytes = 0;
    clear_message_header_fields();
    // Whole arrays, so that no part of an old password stays in the object.
    memset(auth_user, 0, sizeof auth_user);
    memset(auth_password, 0, sizeof auth_password);
    // Cookies from the previous exchange are dropped on every reset, but cookie_prefix is kept.
    delete_cookie_list(&received_cookies);
    delete_cookie_list(&outgoing_cookies);
    tx_queue.clear();
}

void tarq_http_data_processor_oline::reset()
{
    // Keeps the callback context, the callbacks and the cookie prefix, so an engine can be reused
    // for a new connection without being set up again.
    init_state();
}

void tarq_http_data_processor_oline::clear_line_state()
{
    line_buffer.clear();
    line_complete = 0;
    previous_char = 0;
    line_dropped = 0;
}

void tarq_http_data_processor_oline::end_message_head()
{
    in_message_head = 0;
    header_line_count = 0;
}

void tarq_http_data_processor_oline::clear_message_header_fields()
{
    chunked_rx = 0;
    chunk_state = 0;
    chunk_bytes_remaining = 0;
    http_version[0] = 0;
    http_version_number = http_version_other;
    expect_continue_received = 0;
    transfer_encoding[0] = 0;
    content_type[0] = 0;
    content_type_index = 0;
    // -1 means no Content-Length line was seen. parse_head_line treats a value of 0 or more as
    // already given when it checks a repeated field, and expecting_content_body reads -1 in a
    // response as a body that runs until the close.
    content_length = -1;
    status_code = 0;
    reason_phrase[0] = 0;
    method[0] = 0;
    host[0] = 0;
    host_field_count = 0;
    path[0] = 0;
    query[0] = 0;
    header_line_count = 0;
    in_message_head = 0;
    start_line.clear();
    cookies_dropped = 0;
}

namespace {
struct content_type_entry {
    int index;
    const char* text;
};

// In the order in which a received value is matched.
const content_type_entry content_types[] = {
    {http_content_text_plain, "text/plain"},
    {http_content_text_html, "text/html"},
    {http_content_form_urlencoded, "application/x-www-form-urlencoded"},
    {http_content_xml, "application/xml"},
    {http_content_rss_xml, "application/rss+xml"},
    {http_content_json, "application/json"},
    {http_content_octet_stream, "application/octet-stream"},
};
} // namespace

const char* tarq_http_data_processor_oline::lookup_content_type_string(int index)
{
    // A linear search over the table; an index that is not in it, such as http_content_other,
    // falls through to "binary/unknown".
    for (const content_type_entry& entry : content_types)
        if (entry.index == index)
            return entry.text;
    return "binary/unknown";
}

int tarq_http_data_processor_oline::try_extract_content_type_index(const char* text)
{
    // The token ends at ';' as well as at a word end, so "text/html;
    // charset=utf-8" and "text/html;charset=utf-8" both name text/html.
    Buffer token;
    for (const char* p = text; p && *p && *p != ' ' && *p != '\t' && *p != ';'; ++p)
        token.print_char(*p);
    // The first table entry whose text matches the token wins. For example, "application/json;
    // charset=utf-8" is cut to "application/json" and gives http_content_json.
    for (const content_type_entry& entry : content_types)
        if (wordcmp(token.data, entry.text))
            return entry.index;
    return http_content_other;
}
