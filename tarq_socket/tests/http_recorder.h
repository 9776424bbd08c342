#ifndef HTTP_RECORDER_H
#define HTTP_RECORDER_H

// Feeds received bytes to an HTTP engine and records what its callbacks saw,
// one event per line of text, so that whole exchanges compare as lists.

#include "tarq_http_data_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Drains the engine's transmit queue through its pump; the last call finds
// the queue empty and runs the close step, when one is due.
inline std::string drain_tx(tarq_http_data_processor_oline& engine)
{
    std::string sent;
    unsigned char block[1000];
    int n;
    while ((n = engine.get_tx_data_block(block, sizeof block)) > 0)
        sent.append(reinterpret_cast<const char*>(block), n);
    return sent;
}

enum http_feed_mode { feed_whole_block, feed_byte_by_byte };

struct http_rx_options {
    bool server = false;
    const char* request_method = "GET"; // client: the request started first
    bool close_requested = false;       // client: request sent with Connection: close
    bool close_at_end = false;          // the transport reports the close after the input
    bool http_1_0_mode = false;
    // The first callback of this kind ("message", "data", "complete") fails:
    // by returning 0, or, with refuse_by_flag, by setting `failed` itself.
    const char* refuse = nullptr;
    bool refuse_by_flag = false;
};

class http_recorder {
public:
    typedef tarq_http_data_processor<http_recorder> engine_type;

    explicit http_recorder(const http_rx_options& options = http_rx_options()) : options_(options)
    {
        engine.set_callback_context(this);
        engine.set_connection_close_fn<&http_recorder::on_close>();
        engine.set_message_received_fn<&http_recorder::on_message>();
        engine.set_content_body_received_fn<&http_recorder::on_complete>();
        engine.set_content_data_received_fn<&http_recorder::on_data>();
        engine.http_1_0_mode = options.http_1_0_mode;
        if (!options.server) {
            engine.close_requested = options.close_requested;
            if (std::string(options.request_method) == "HEAD")
                engine.start_http_HEAD("example.org", "/");
            else
                engine.start_http_GET("example.org", "/");
            drain_tx(engine); // the request itself is not what is tested here
        }
    }

    // Feeds the input in one block or a byte at a time and returns the
    // events: "response ..."/"request ..." for each head, "data:<bytes>"
    // (adjacent pieces merged), "complete", "close", then "result=<r>" (the
    // first result other than 1, else 1), then what the engine queued
    // ("sent:<bytes>") and the close of its close step, if any.
    std::vector<std::string> run(const std::string& input, http_feed_mode mode)
    {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.data());
        int result = 1;
        if (mode == feed_whole_block) {
            result = engine.process_rx_data_block(bytes, static_cast<int>(input.size()));
        } else {
            for (size_t i = 0; i < input.size() && result == 1; ++i)
                result = engine.process_rx_data_block(bytes + i, 1);
        }
        if (options_.close_at_end)
            engine.indicate_connection_closed();
        events.push_back("result=" + std::to_string(result));
        // What was sent goes before the close that draining may bring.
        size_t at = events.size();
        std::string sent = drain_tx(engine);
        if (!sent.empty())
            events.insert(events.begin() + at, "sent:" + sent);
        return events;
    }

    engine_type engine;
    std::vector<std::string> events;
    int data_calls = 0;

private:
    static int on_message(engine_type* engine, http_recorder* self)
    {
        std::string event;
        if (engine->status_code > 0) {
            event = "response " + std::to_string(engine->status_code) + " " + engine->reason_phrase;
        } else {
            event = std::string("request ") + engine->method + " path=" + engine->path;
            if (engine->query[0])
                event += std::string(" query=") + engine->query;
            if (engine->host[0])
                event += std::string(" host=") + engine->host;
        }
        event += " v" + std::to_string(engine->http_version_number);
        if (engine->content_length >= 0)
            event += " len=" + std::to_string(engine->content_length);
        if (engine->chunked_rx)
            event += " chunked";
        if (engine->content_type[0])
            event += std::string(" type=") + engine->content_type;
        event += engine->in_content_body ? " body" : " no-body";
        Buffer queued;
        if (!engine->tx_queue.is_empty() && engine->tx_queue.copy_text_without_remove(queued))
            event += std::string(" queued:") + queued.data;
        self->events.push_back(event);
        return self->answer("message");
    }

    static int on_data(engine_type* engine, http_recorder* self, const unsigned char* bytes, int count)
    {
        EXPECT_GT(count, 0);
        if (count <= 0)
            return 0;
        // Never more than the rest of the chunk or of the length.
        if (engine->chunked_rx) {
            EXPECT_LE(count, engine->chunk_bytes_remaining);
        } else if (engine->content_length >= 0) {
            EXPECT_LE(count, engine->content_length - engine->content_bytes_received);
        }
        ++self->data_calls;
        std::string piece(reinterpret_cast<const char*>(bytes), count);
        if (!self->events.empty() && self->events.back().compare(0, 5, "data:") == 0)
            self->events.back() += piece;
        else
            self->events.push_back("data:" + piece);
        return self->answer("data");
    }

    static int on_complete(engine_type*, http_recorder* self)
    {
        self->events.push_back("complete");
        return self->answer("complete");
    }

    static int on_close(engine_type*, http_recorder* self)
    {
        self->events.push_back("close");
        return 1;
    }

    int answer(const char* kind)
    {
        if (refused_ || !options_.refuse || std::string(options_.refuse) != kind)
            return 1;
        refused_ = true;
        if (!options_.refuse_by_flag)
            return 0;
        engine.failed = 1;
        return 1;
    }

    http_rx_options options_;
    bool refused_ = false;
};

// Runs the input through fresh engines in both feed modes; each must give
// the expected events.
inline void expect_rx(const std::string& input, const http_rx_options& options,
                      const std::vector<std::string>& expected)
{
    for (http_feed_mode mode : {feed_whole_block, feed_byte_by_byte}) {
        SCOPED_TRACE(mode == feed_whole_block ? "one block" : "byte by byte");
        http_recorder recorder(options);
        EXPECT_EQ(recorder.run(input, mode), expected);
    }
}

#endif
