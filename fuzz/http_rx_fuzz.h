#ifndef HTTP_RX_FUZZ_H
#define HTTP_RX_FUZZ_H

// Drives the HTTP engine's receive side with fuzzer input, through the
// engine's test driver.  The first byte chooses the set-up; the rest is fed
// to fresh engines twice, as one block and a byte at a time, whose events
// must agree, and neither run may break a check of the driver (among them,
// in the run a byte at a time: nothing read after a message whose head ends
// the connection, judged from the head's bytes, and no more than
// http_max_head_bytes between two callbacks that are not body; a server
// reads no request before the one before it is answered, and none after an
// answer that ends the connection, judged from the bytes it sent).  A
// server answers each request as soon as it is complete, framed as the
// set-up says (empty, by length, in chunks, by the close), unless the set-up
// says it never answers: then it must read no request after the first.

#include "../tarq_socket/tests/http_rx_driver.h"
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
    setup_no_answer = 0x10,    // server: no request is answered
    // Server: two bits choose how each answer is framed (the driver's
    // answer_framing): empty, by its length, in chunks, by the close.
    setup_answer_framing_shift = 5,
    setup_answer_framing_mask = 0x60,
};

inline std::vector<std::string> run(bool server, int setup, const std::string& input, http_feed_mode mode)
{
    http_rx_options options;
    options.server = server;
    options.request_method = setup & setup_head_request ? "HEAD" : "GET";
    options.close_requested = (setup & setup_close_request) != 0;
    options.http_1_0_mode = (setup & setup_http_1_0) != 0;
    options.close_at_end = (setup & setup_close_at_end) != 0;
    options.answer = (setup & setup_no_answer) == 0;
    options.answer_framing = static_cast<http_rx_options::answer_framing_t>(
        (setup & setup_answer_framing_mask) >> setup_answer_framing_shift);
    http_rx_driver driver(options);
    driver.run(input, mode);
    if (!driver.violations.empty())
        abort(); // the engine broke a promise the driver checks
    return driver.lines();
}

inline int fuzz_one(bool server, const uint8_t* data, size_t size)
{
    static bool quiet = (disable_library_code_notify(), true);
    (void)quiet;
    // Room for heads well past their limit.
    if (size < 2 || size > 4 * static_cast<size_t>(http_max_head_bytes))
        return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (run(server, data[0], input, feed_whole_block) != run(server, data[0], input, feed_byte_by_byte))
        abort(); // the split of the input changed what the callbacks saw
    return 0;
}

} // namespace http_rx_fuzz

#endif
