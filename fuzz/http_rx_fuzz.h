#ifndef HTTP_RX_FUZZ_H
#define HTTP_RX_FUZZ_H

// Drives the HTTP engine's receive side with fuzzer input.  The first byte
// chooses the set-up; the rest is fed twice, as one block and a byte at a
// time (on past a failure, so that nothing may be parsed after one), to
// fresh engines whose callback traces must agree.  The callbacks also check
// the engine's promises on every body piece; that no message is parsed
// after one whose head ends the connection (HTTP/1.0 or older, a close,
// both a length and codings), whatever follows it; and, in the run a byte
// at a time, that no head (nor run of chunk lines) longer than
// http_max_head_bytes is ever accepted: between two callbacks no more than
// that many bytes arrive that are not body.

#include "tarq_http_data_processor.h"
#include "tarq_notify.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace http_rx_fuzz {

enum {
    setup_head_request = 0x01,  // client: the request was a HEAD
    setup_close_request = 0x02, // client: the request said Connection: close
    setup_http_1_0 = 0x04,
    setup_close_at_end = 0x08, // the transport reports the close afterwards
};

// Whether the message whose head the engine just reported ends the
// connection (a close, HTTP/1.0 or older, both a length and codings),
// judged from that head and not from what the engine did next, so that the
// check holds whatever rule the engine may lose.  The HTTP differential
// test's driver makes the same check.
inline bool ends_connection(const tarq_http_data_processor_oline& engine)
{
    if (engine.status_code >= 100 && engine.status_code <= 199)
        return false; // an interim response is followed by the final one
    bool close = engine.status_code > 0 ? engine.close_after_rx : engine.close_requested;
    return close || engine.http_version_number < http_version_1_1
           || (engine.transfer_encoding[0] && engine.content_length >= 0);
}

struct trace {
    typedef tarq_http_data_processor<trace> engine_type;
    std::string events;
    // The index of the byte being fed (-1 when fed in one block, where it is
    // unknown), and where the bytes since the last callback began.
    long long at = -1;
    long long since = 0;
    // The message at hand ends the connection, and one such has completed.
    bool ends = false;
    bool ended = false;

    // The bytes since the last callback, up to the one at hand: a line end
    // seen only at the next byte and a message end before it may each add
    // one byte to what the engine counts.
    void check_span(long long next)
    {
        if (at >= 0 && at + 1 - since > http_max_head_bytes + 2)
            abort(); // more than a head's worth of bytes passed without a callback
        since = at >= 0 ? next : 0;
    }

    static int on_message(engine_type* engine, trace* self)
    {
        self->check_span(self->at);
        if (self->ended)
            abort(); // a message parsed after the connection was to end
        self->ends = ends_connection(*engine);
        int cookies = 0;
        for (const tarq_http_cookie* c = engine->received_cookies; c; c = c->next)
            ++cookies;
        if (cookies > http_max_received_cookies)
            abort(); // the cookie records outgrew their cap
        self->events += "M" + std::to_string(engine->status_code) + "/" + std::to_string(engine->content_length) + "/"
                        + std::to_string(engine->in_content_body) + engine->method + ";";
        return 1;
    }

    static int on_data(engine_type* engine, trace* self, const unsigned char* bytes, int count)
    {
        self->check_span(self->at + 1);
        if (count < 1)
            abort(); // a zero or negative piece
        if (engine->chunked_rx && count > engine->chunk_bytes_remaining)
            abort(); // more than the rest of the chunk
        if (!engine->chunked_rx && engine->content_length >= 0
            && count > engine->content_length - engine->content_bytes_received)
            abort(); // more than the rest of the length
        // Pieces are compared as one stream: only their bytes must agree.
        if (self->events.empty() || self->events.back() != '\x01')
            self->events += "D";
        else
            self->events.pop_back();
        self->events.append(reinterpret_cast<const char*>(bytes), count);
        self->events += '\x01';
        return 1;
    }

    static int on_complete(engine_type*, trace* self)
    {
        self->check_span(self->at);
        self->ended = self->ended || self->ends;
        self->events += "C;";
        return 1;
    }

    static int on_close(engine_type*, trace* self)
    {
        self->events += "X;";
        return 1;
    }
};

inline void drain(trace::engine_type& engine)
{
    unsigned char block[4096];
    while (engine.get_tx_data_block(block, sizeof block) > 0) {
    }
}

// Feeds the bytes in pieces of `step` (0: all at once), all of them even
// after a failure, so that a framing error that does not end reading shows
// as a trace that differs from the one of a single block; the trace ends
// with the first result other than 1.  The transmit pump runs only at the
// end: a pump between blocks may run a close step at another point of the
// trace.
inline std::string run(bool server, int setup, const unsigned char* data, int size, int step)
{
    trace t;
    trace::engine_type engine;
    engine.set_callback_context(&t);
    engine.set_connection_close_fn<&trace::on_close>();
    engine.set_message_received_fn<&trace::on_message>();
    engine.set_content_body_received_fn<&trace::on_complete>();
    engine.set_content_data_received_fn<&trace::on_data>();
    engine.http_1_0_mode = (setup & setup_http_1_0) != 0;
    if (!server) {
        engine.close_requested = (setup & setup_close_request) != 0;
        if (setup & setup_head_request)
            engine.start_http_HEAD("fuzz.example", "/");
        else
            engine.start_http_GET("fuzz.example", "/");
        drain(engine);
    }
    int result = 1;
    for (int at = 0; at < size;) {
        int count = step && size - at > step ? step : size - at;
        if (step == 1)
            t.at = at;
        int fed = engine.process_rx_data_block(data + at, count);
        if (result == 1)
            result = fed;
        at += count;
    }
    if (setup & setup_close_at_end)
        engine.indicate_connection_closed();
    drain(engine);
    t.events += "R" + std::to_string(result);
    return t.events;
}

inline int fuzz_one(bool server, const uint8_t* data, size_t size)
{
    static bool quiet = (disable_library_code_notify(), true);
    (void)quiet;
    // Room for heads well past their limit.
    if (size < 1 || size > 4 * static_cast<size_t>(http_max_head_bytes))
        return 0;
    int setup = data[0];
    const unsigned char* bytes = data + 1;
    int count = static_cast<int>(size - 1);
    if (count < 1)
        return 0;
    std::string whole = run(server, setup, bytes, count, 0);
    std::string single = run(server, setup, bytes, count, 1);
    if (whole != single)
        abort(); // the split of the input changed what the callbacks saw
    return 0;
}

} // namespace http_rx_fuzz

#endif
