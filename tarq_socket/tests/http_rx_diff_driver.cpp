// Feeds the HTTP engine the cases of http_rx_differential.py and prints
// what it delivered, for comparison with a strict reference parser.
// Input: one case a line, "server <hex>" (the engine reads requests) or
// "client <hex>" (it sent a GET and reads responses), the bytes in
// hexadecimal.  Output: one line a case, "<in one block>\t<a byte at a
// time>", each a list of space-separated items: "M:<start line>:<body>:<1
// when complete>" for each message (start line and body in hexadecimal);
// "V:after-end" when a message was parsed after one whose head ends the
// connection; then "S:<state>", where the state is "open" (the engine would
// read on), "closed" (it reads no further message), "rejected" (a 400 was
// queued) or "error" (the engine failed).  The run a byte at a time feeds
// every byte, also after a failure: a framing error that does not end
// reading shows there as more than the run in one block delivered.

#include "../../fuzz/http_rx_fuzz.h"
#include "tarq_http_data_processor.h"
#include "tarq_notify.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct message {
    std::string start_line;
    std::string body;
    bool complete = false;
};

struct recorder {
    typedef tarq_http_data_processor<recorder> engine_type;
    std::vector<message> messages;
    bool ends = false;     // the message at hand ends the connection
    bool ended = false;    // one such message has completed
    bool after_end = false; // and a message was parsed after it

    static int on_message(engine_type* engine, recorder* self)
    {
        self->after_end = self->after_end || self->ended;
        self->ends = http_rx_fuzz::ends_connection(*engine);
        message m;
        m.start_line.assign(engine->start_line.data, engine->start_line.length);
        self->messages.push_back(m);
        return 1;
    }
    static int on_data(engine_type*, recorder* self, const unsigned char* bytes, int count)
    {
        if (self->messages.empty())
            return 0;
        self->messages.back().body.append(reinterpret_cast<const char*>(bytes), count);
        return 1;
    }
    static int on_complete(engine_type*, recorder* self)
    {
        if (self->messages.empty())
            return 0;
        self->messages.back().complete = true;
        self->ended = self->ended || self->ends;
        return 1;
    }
};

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

std::string run(bool client, const std::string& input, bool byte_by_byte)
{
    recorder r;
    recorder::engine_type engine;
    engine.set_callback_context(&r);
    engine.set_message_received_fn<&recorder::on_message>();
    engine.set_content_data_received_fn<&recorder::on_data>();
    engine.set_content_body_received_fn<&recorder::on_complete>();
    if (client) {
        engine.start_http_GET("example.org", "/");
        unsigned char request[4096];
        while (engine.get_tx_data_block(request, sizeof request) > 0) {
        }
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.data());
    int size = static_cast<int>(input.size());
    int result = 1;
    if (!byte_by_byte) {
        result = size ? engine.process_rx_data_block(bytes, size) : 1;
    } else {
        for (int i = 0; i < size; ++i) {
            int fed = engine.process_rx_data_block(bytes + i, 1);
            if (result == 1)
                result = fed;
        }
    }
    std::string out;
    for (const message& m : r.messages)
        out += "M:" + hex(m.start_line) + ":" + hex(m.body) + ":" + (m.complete ? "1" : "0") + " ";
    if (r.after_end)
        out += "V:after-end ";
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
        std::cout << run(client, input, false) << "\t" << run(client, input, true) << "\n";
    }
    return 0;
}
