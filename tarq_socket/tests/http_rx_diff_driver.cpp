// Feeds the HTTP engine the cases of http_rx_differential.py, through the
// engine's test driver, and prints what it delivered, for comparison with a
// strict reference parser.  Input: one case a line, "server <hex>" (the
// engine reads requests) or "client <hex>" (it sent a GET and reads
// responses), the bytes in hexadecimal.  Output: one line a case, "<in one
// block>\t<a byte at a time>", each a list of space-separated items:
// "M:<start line>:<body>:<1 when complete>" for each message (start line
// and body in hexadecimal); "V:<name>" for each check of the driver that
// failed (such as "V:after-end": a message parsed after one whose head ends
// the connection, judged from the bytes in the run a byte at a time); then
// "S:<state>", where the state is "open" (the engine would read on),
// "closed" (it reads no further message), "rejected" (a 400 was queued) or
// "error" (the engine failed).  The run a byte at a time feeds every byte,
// also after a failure: a framing error that does not end reading shows
// there as more than the run in one block delivered.

#include "http_rx_driver.h"
#include "tarq_notify.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool unhex(const std::string& text, std::string* bytes)
{
    if (text.size() % 2)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        if (sscanf(text.c_str() + i, "%2x", &value) != 1)
            return false;
        bytes->push_back(static_cast<char>(value));
    }
    return true;
}

std::string run(bool client, const std::string& input, http_feed_mode mode)
{
    http_rx_options options;
    options.server = !client;
    options.answer = true; // as the reference answers every request
    http_rx_driver driver(options);
    // The feed alone: the engine's state is read before any pump, which
    // would run a close step.
    int result = driver.feed(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                             mode == feed_byte_by_byte ? 1 : 0);
    std::string out;
    for (const http_rx_message& m : driver.messages)
        out += "M:" + hex(m.head.start_line) + ":" + hex(m.body) + ":" + (m.complete ? "1" : "0") + " ";
    for (const std::string& violation : driver.violations)
        out += "V:" + violation + " ";
    const tarq_http_data_processor_oline& engine = driver.engine;
    const char* state = "open";
    if (result < 0 || engine.failed)
        state = "error";
    else if (result == 0 || engine.discard_rx)
        state = "rejected";
    else if (engine.rx_closed)
        state = "closed";
    return out + "S:" + state;
}

} // namespace

int main()
{
    disable_library_code_notify();
    std::string line;
    std::string input;
    while (std::getline(std::cin, line)) {
        size_t space = line.find(' ');
        std::string role = line.substr(0, space);
        if (space == std::string::npos || (role != "server" && role != "client")
            || !unhex(line.substr(space + 1), &input)) {
            std::cerr << "bad case line\n";
            return 2;
        }
        bool client = role == "client";
        std::cout << run(client, input, feed_whole_block) << "\t" << run(client, input, feed_byte_by_byte) << "\n";
    }
    return 0;
}
