// The transmit side: the exact bytes of requests and responses, body
// framing through the pump, and the refusals.

#include "http_recorder.h"
#include "tarq_client_debug_log.h"
#include "tarq_notify.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A body source: hands out `body` in pieces no larger than asked for and no
// larger than `piece`, answers 0 `stalls` times first, then -1 at the end
// (or `end_result`).  Records every size it was asked for.
struct body_source {
    std::string body;
    int piece = 1 << 30;
    int stalls = 0;
    int end_result = -1;
    size_t sent = 0;
    std::vector<int> asked;
    int closes = 0;

    typedef tarq_http_data_processor<body_source> engine_type;

    static int give(engine_type*, body_source* self, unsigned char* buffer, int size)
    {
        self->asked.push_back(size);
        if (self->stalls > 0) {
            --self->stalls;
            return 0;
        }
        if (self->sent == self->body.size())
            return self->end_result;
        int n = static_cast<int>(std::min<size_t>({static_cast<size_t>(size), static_cast<size_t>(self->piece),
                                                   self->body.size() - self->sent}));
        memcpy(buffer, self->body.data() + self->sent, n);
        self->sent += n;
        return n;
    }

    static int close(engine_type*, body_source* self)
    {
        ++self->closes;
        return 1;
    }

    void attach(engine_type& engine)
    {
        engine.set_callback_context(this);
        engine.set_content_body_get_tx_data_fn<&body_source::give>();
        engine.set_connection_close_fn<&body_source::close>();
    }
};

// Bytes a new engine queues for one operation, with the set-up applied first.
std::string queued(const std::function<int(tarq_http_data_processor_oline&)>& operation,
                   const std::function<void(tarq_http_data_processor_oline&)>& setup = nullptr, int expect = 1)
{
    tarq_http_data_processor_oline engine;
    if (setup)
        setup(engine);
    EXPECT_EQ(operation(engine), expect);
    return drain_tx(engine);
}

// Lets only reports of the given categories through while it lives: every
// report of the transmit side is a run-time error (0x002).
struct only_categories {
    explicit only_categories(int bits) { set_library_code_notify_exclude_mask(~bits); }
    ~only_categories() { set_library_code_notify_exclude_mask(0); }
};

} // namespace

TEST(HttpTx, DownloaderGetRequest)
{
    tarq_http_data_processor_oline engine;
    engine.close_requested = 1;
    ASSERT_EQ(engine.start_http_GET("updates.example", "/downloads/file.txt.gz"), 1);
    EXPECT_EQ(drain_tx(engine), "GET /downloads/file.txt.gz HTTP/1.1\r\n"
                                "Host: updates.example\r\n"
                                "Content-Length: 0\r\n"
                                "Accept-Encoding: identity\r\n"
                                "Connection: close\r\n"
                                "\r\n");
    EXPECT_EQ(engine.close_after_rx, 1);
    EXPECT_EQ(engine.client_mode, 1);
    EXPECT_STREQ(engine.tx_method, "GET");
    // A close is pending: no further request until the response completed.
    EXPECT_EQ(engine.start_http_GET("updates.example", "/"), 0);
}

TEST(HttpTx, RequestHeads)
{
    struct head_case {
        const char* name;
        std::function<void(tarq_http_data_processor_oline&)> setup;
        std::function<int(tarq_http_data_processor_oline&)> operation;
        std::string bytes;
    } cases[] = {
        {"GET escapes blanks, DEL and high bytes", nullptr,
         [](tarq_http_data_processor_oline& e) { return e.start_http_GET("h", "/a b\x7f\xe9%?#\t/x"); },
         "GET /a%20b%7f%e9%?#%09/x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
        {"GET of an empty path and a NULL host", nullptr,
         [](tarq_http_data_processor_oline& e) { return e.start_http_GET(nullptr, ""); },
         "GET / HTTP/1.1\r\nHost: (null)\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
        {"HEAD sends the path as it is", nullptr,
         [](tarq_http_data_processor_oline& e) { return e.start_http_HEAD("h", "/a b\xe9"); },
         "HEAD /a b\xe9 HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
        {"Expect and HTTP/1.0 mode", [](tarq_http_data_processor_oline& e) { e.send_expect_continue = e.http_1_0_mode = 1; },
         [](tarq_http_data_processor_oline& e) { return e.start_http_GET("h", "/"); },
         "GET / HTTP/1.0\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nExpect: 100-continue\r\n"
         "Connection: close\r\n\r\n"},
        {"a peer that spoke HTTP/1.0 gets Connection: close",
         [](tarq_http_data_processor_oline& e) { e.http_version_number = http_version_1_0; },
         [](tarq_http_data_processor_oline& e) { return e.start_http_GET("h", "/"); },
         "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n"},
        {"credentials", [](tarq_http_data_processor_oline& e) { e.set_basic_authenticaion_credentials("Aladdin", "open sesame"); },
         [](tarq_http_data_processor_oline& e) { return e.start_http_GET("h", "/"); },
         "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
         "Accept-Encoding: identity\r\n\r\n"},
        {"password only", [](tarq_http_data_processor_oline& e) { e.set_basic_authenticaion_credentials(nullptr, "pw"); },
         [](tarq_http_data_processor_oline& e) { return e.start_http_GET("h", "/"); },
         "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAuthorization: Basic OnB3\r\nAccept-Encoding: identity\r\n\r\n"},
        {"cookies follow the global fields",
         [](tarq_http_data_processor_oline& e) { e.create_outgoing_cookie("id", "42", "example.org", 60, 1); },
         [](tarq_http_data_processor_oline& e) { return e.start_http_GET("h", "/"); },
         "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n"
         "Set-Cookie: id=42; Domain=example.org; Path=/; Max-Age=60; HttpOnly; Secure\r\n\r\n"},
    };
    for (const head_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(queued(c.operation, c.setup), c.bytes);
    }
}

TEST(HttpTx, PostBodies)
{
    struct post_case {
        const char* name;
        int chunked_enabled;
        int length;
        std::string body;
        int piece;
        std::string bytes;
    } cases[] = {
        {"chunked, known length", 1, 10, "0123456789", 1 << 30,
         "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: application/json; charset=utf-8\r\n"
         "Transfer-Encoding: chunked\r\nAccept-Encoding: identity\r\n\r\na\r\n0123456789\r\n0\r\n\r\n"},
        {"chunked, unknown length, two pieces", 1, -1, "abcdefghijklmnopq", 16,
         "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: application/json; charset=utf-8\r\n"
         "Transfer-Encoding: chunked\r\nAccept-Encoding: identity\r\n\r\n10\r\nabcdefghijklmnop\r\n1\r\nq\r\n0\r\n\r\n"},
        {"fixed length", 0, 5, "hello", 2,
         "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: application/json; charset=utf-8\r\n"
         "Content-Length: 5\r\nAccept-Encoding: identity\r\n\r\nhello"},
    };
    for (const post_case& c : cases) {
        SCOPED_TRACE(c.name);
        body_source source;
        source.body = c.body;
        source.piece = c.piece;
        body_source::engine_type engine;
        source.attach(engine);
        engine.chunked_tx_enabled = c.chunked_enabled;
        EXPECT_EQ(engine.start_http_POST("h", "/up", http_content_json, c.length), 1);
        EXPECT_EQ(drain_tx(engine), c.bytes);
        EXPECT_EQ(engine.tx_body_remaining, 0);
    }
}

// A request body cannot be ended by closing the connection.
TEST(HttpTx, PostOfUnknownLengthNeedsChunks)
{
    struct refusal {
        const char* name;
        std::function<void(tarq_http_data_processor_oline&)> setup;
    } cases[] = {
        {"chunks not enabled", nullptr},
        {"HTTP/1.0 mode", [](tarq_http_data_processor_oline& e) { e.chunked_tx_enabled = e.http_1_0_mode = 1; }},
        {"HTTP/1.0 peer", [](tarq_http_data_processor_oline& e) { e.chunked_tx_enabled = 1; e.http_version_number = 10; }},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log(debug_level_errors);
        only_categories errors(notify_error);
        EXPECT_EQ(queued([](tarq_http_data_processor_oline& e) { return e.start_http_POST("h", "/", 1, -1); }, c.setup, 0),
                  "");
        EXPECT_EQ(log.text(), "Error in tarq_http_data_processor_oline::start_http_POST(), a body of unknown length "
                              "needs chunked transfer.\n");
    }
}

TEST(HttpTx, Responses)
{
    struct response_case {
        const char* name;
        std::function<void(tarq_http_data_processor_oline&)> setup;
        std::function<int(tarq_http_data_processor_oline&)> operation;
        std::string bytes;
    } cases[] = {
        {"plain response", nullptr,
         [](tarq_http_data_processor_oline& e) { return e.send_response(404, 3, 0, "Not Found"); },
         "HTTP/1.1 404 Not Found\r\nContent-Type: binary/unknown; charset=utf-8\r\nContent-Length: 0\r\n\r\n"},
        {"NULL reason, close requested, cookies newest first",
         [](tarq_http_data_processor_oline& e) {
             e.close_requested = 1;
             e.create_outgoing_cookie("a", "1", "", 10, 0);
             e.create_outgoing_cookie("b", "2", "d.example", 20, 1);
         },
         [](tarq_http_data_processor_oline& e) { return e.send_response(200, 1, 0, nullptr); },
         "HTTP/1.1 200 (null)\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n"
         "Set-Cookie: b=2; Domain=d.example; Path=/; Max-Age=20; HttpOnly; Secure\r\n"
         "Set-Cookie: a=1; Domain=; Path=/; Max-Age=10; HttpOnly\r\n\r\n"},
        {"answer to HEAD announces the length and sends no body",
         [](tarq_http_data_processor_oline& e) { e.header_line_parse("head /x HTTP/1.1"); },
         [](tarq_http_data_processor_oline& e) { return e.send_response(200, 2, 100, "OK"); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 100\r\n\r\n"},
        // RFC 9110 sections 8.6 and 15.2: no framing in an interim head,
        // and no close, which the final response carries.
        {"100 continue", nullptr, [](tarq_http_data_processor_oline& e) { return e.send_response_100_continue(); },
         "HTTP/1.1 100 continue\r\n\r\n"},
        {"100 continue when the close was asked for", [](tarq_http_data_processor_oline& e) { e.close_requested = 1; },
         [](tarq_http_data_processor_oline& e) { return e.send_response_100_continue() + e.close_after_tx; },
         "HTTP/1.1 100 continue\r\n\r\n"},
        {"an interim response of the caller's", [](tarq_http_data_processor_oline& e) { e.close_requested = 1; },
         [](tarq_http_data_processor_oline& e) { return e.send_response(103, 1, 0, "Early Hints") + e.close_after_tx; },
         "HTTP/1.1 103 Early Hints\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"},
        // RFC 9110 section 8.6: no Content-Length in a 204, and no codings
        // either; the close still goes with it.
        {"204 carries no framing", [](tarq_http_data_processor_oline& e) { e.chunked_tx_enabled = e.close_requested = 1; },
         [](tarq_http_data_processor_oline& e) { return e.send_response(204, 1, 0, "No Content"); },
         "HTTP/1.1 204 No Content\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"},
        {"304 carries the length of no body", nullptr,
         [](tarq_http_data_processor_oline& e) { return e.send_response(304, 1, 0, "Not Modified"); },
         "HTTP/1.1 304 Not Modified\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n\r\n"},
        {"301", nullptr,
         [](tarq_http_data_processor_oline& e) { return e.send_response_301_moved_permanently("http://n.example/"); },
         "HTTP/1.1 301 Moved Permanently\r\nLocation: http://n.example/\r\nContent-Length: 0\r\n\r\n"},
        {"301 without location", nullptr,
         [](tarq_http_data_processor_oline& e) { return e.send_response_301_moved_permanently(nullptr); },
         "HTTP/1.1 301 Moved Permanently\r\nLocation: (null)\r\nContent-Length: 0\r\n\r\n"},
        {"400 default reason always closes", nullptr,
         [](tarq_http_data_processor_oline& e) { return e.send_response_400_bad_request(""); },
         "HTTP/1.1 400 Bad request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"400 own reason", nullptr,
         [](tarq_http_data_processor_oline& e) { return e.send_response_400_bad_request("No"); },
         "HTTP/1.1 400 No\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"413", nullptr, [](tarq_http_data_processor_oline& e) { return e.send_response_413_content_too_large(nullptr); },
         "HTTP/1.1 413 Content Body Too Large\r\nContent-Length: 0\r\n\r\n"},
        {"415", nullptr, [](tarq_http_data_processor_oline& e) { return e.send_response_415_bad_content_type(nullptr); },
         "HTTP/1.1 415 Content Body in Unsupported Format\r\nContent-Length: 0\r\n\r\n"},
        {"501 in HTTP/1.0 mode, no cookies", [](tarq_http_data_processor_oline& e) {
             e.http_1_0_mode = 1;
             e.create_outgoing_cookie("a", "1", "", 10, 0);
         },
         [](tarq_http_data_processor_oline& e) { return e.send_response_501_unimplemented(); },
         "HTTP/1.0 501 Unimplemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    for (const response_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(queued(c.operation, c.setup), c.bytes);
    }
}

// A response the peer would frame otherwise than the caller meant is a
// usage error, refused before anything is queued: a body on a status that
// has none (its bytes would be read as the next response), a status that
// is no code of RFC 9110 section 15.
TEST(HttpTx, ResponsesAPeerWouldMisreadAreRefused)
{
    const std::string error = "Error in tarq_http_data_processor_oline::send_response(), ";
    struct refusal {
        int status;
        int length;
        std::string report;
    } cases[] = {
        {103, 5, "an interim response has no body."},
        {100, -1, "an interim response has no body."},
        {204, 5, "a 204 or 304 response has no body."},
        {204, -1, "a 204 or 304 response has no body."},
        {304, 5, "a 204 or 304 response has no body."},
        {99, 0, "status 99 outside 100 to 599 refused."},
        {600, 0, "status 600 outside 100 to 599 refused."},
        {1000, 0, "status 1000 outside 100 to 599 refused."},
        {-200, 0, "status -200 outside 100 to 599 refused."},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.status);
        log_capture log(debug_level_errors);
        only_categories usage(notify_usage_error);
        body_source source;
        source.body = "EVIL!";
        body_source::engine_type engine;
        source.attach(engine);
        engine.answer_pending = 1;
        EXPECT_EQ(engine.send_response(c.status, 1, c.length, "X"), 0);
        EXPECT_EQ(drain_tx(engine), "");
        EXPECT_EQ(engine.answer_pending, 1); // the request is still to be answered
        EXPECT_EQ(source.asked, std::vector<int>());
        EXPECT_EQ(log.text(), error + c.report + "\n");
    }
}

// A head queued while a body is still to be fetched would land inside it,
// whether its length is known or not.
TEST(HttpTx, NoMessageStartsInsideAnOpenBody)
{
    for (int chunked : {0, 1}) {
        SCOPED_TRACE(chunked ? "in chunks" : "ended by the close");
        log_capture log(debug_level_errors);
        only_categories errors(notify_error);
        body_source source;
        source.body = "BBBBB";
        source.stalls = 3; // the body is not ready at the start nor while the head is drained
        body_source::engine_type engine;
        source.attach(engine);
        engine.chunked_tx_enabled = chunked;
        ASSERT_EQ(engine.send_response(200, 1, -1, "OK"), 1);
        std::string sent = drain_tx(engine);
        EXPECT_EQ(engine.send_response_413_content_too_large(nullptr), 0);
        EXPECT_EQ(log.text(), "Error in tarq_http_data_processor_oline, attempt to 'send_response_413' without "
                              "completing previous message.\n");
        sent += drain_tx(engine);
        EXPECT_EQ(sent, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            + std::string(chunked ? "Transfer-Encoding: chunked\r\n" : "")
                            + "Connection: close\r\n\r\n" + (chunked ? "5\r\nBBBBB\r\n0\r\n\r\n" : "BBBBB"));
    }
}

// A body of unknown length without chunks ends with the connection: the
// close step must wait until the whole body has gone out.
TEST(HttpTx, ResponseOfUnknownLengthClosesAfterItsBody)
{
    body_source source;
    source.body = "streamed";
    source.stalls = 3; // the start and two pumps find nothing ready
    body_source::engine_type engine;
    source.attach(engine);
    ASSERT_EQ(engine.send_response(200, 1, -1, "OK"), 1);
    unsigned char block[100];
    int n = engine.get_tx_data_block(block, sizeof block);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), n),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
    // The source has nothing ready: nothing to send, and no close yet.
    EXPECT_EQ(engine.get_tx_data_block(block, sizeof block), 0);
    EXPECT_EQ(source.closes, 0);
    EXPECT_EQ(drain_tx(engine), "streamed");
    EXPECT_EQ(source.closes, 1);
    EXPECT_EQ(engine.close_after_tx, 0);
    EXPECT_EQ(engine.get_tx_data_block(block, sizeof block), 0);
    EXPECT_EQ(source.closes, 1);
}

TEST(HttpTx, BodyIsAskedForInBlocks)
{
    body_source source;
    source.body = std::string(20000, 'x');
    body_source::engine_type engine;
    source.attach(engine);
    ASSERT_EQ(engine.start_http_POST("h", "/", 14, 20000), 1);
    EXPECT_EQ(source.asked, std::vector<int>({8192, 8192, 3616}));
    std::string sent = drain_tx(engine);
    EXPECT_EQ(sent.substr(sent.size() - 20000), source.body);
}

TEST(HttpTx, BodyFailures)
{
    log_capture log(debug_level_errors);
    only_categories errors(notify_error);
    {
        // The source fails: the head stays queued, the pump fails.
        body_source source;
        source.body = "abc";
        source.end_result = -2;
        body_source::engine_type engine;
        source.attach(engine);
        EXPECT_EQ(engine.start_http_POST("h", "/", 1, 10), 0);
        unsigned char block[200];
        EXPECT_FALSE(engine.tx_queue.is_empty());
        EXPECT_EQ(engine.get_tx_data_block(block, sizeof block), -1);
        EXPECT_EQ(engine.failed, 0);
    }
    {
        // A fixed length ended early keeps the missing count and refuses
        // the next message with a report.
        body_source source;
        source.body = "abc";
        body_source::engine_type engine;
        source.attach(engine);
        EXPECT_EQ(engine.start_http_POST("h", "/", 1, 10), 0);
        EXPECT_EQ(engine.tx_body_remaining, 7);
        EXPECT_EQ(engine.start_http_GET("h", "/"), 0);
    }
    {
        // No body callback at all.
        tarq_http_data_processor_oline engine;
        EXPECT_EQ(engine.send_response(200, 1, 5, "OK"), 0);
    }
    EXPECT_EQ(log.text(),
              "Error in tarq_http_data_processor_oline, attempt to 'start_http_GET' without completing previous message.\n"
              "Error in tarq_http_data_processor_oline::fill_content_body(), tx callback function was NULL.\n");
}

TEST(HttpTx, PumpEdges)
{
    body_source source;
    body_source::engine_type engine;
    source.attach(engine);
    unsigned char block[8];
    EXPECT_EQ(engine.get_tx_data_block(block, 0), -1);
    engine.close_after_tx = 1;
    EXPECT_EQ(engine.get_tx_data_block(block, sizeof block), 0);
    EXPECT_EQ(source.closes, 1);
    EXPECT_EQ(engine.get_tx_data_block(block, sizeof block), 0);
    EXPECT_EQ(source.closes, 1);
}

// Header injection: a text with a control byte never reaches a head.
TEST(HttpTx, ControlBytesAreRefused)
{
    struct injection {
        const char* name;
        std::function<int(tarq_http_data_processor_oline&)> operation;
        const char* operation_name;
    } cases[] = {
        {"GET host", [](tarq_http_data_processor_oline& e) { return e.start_http_GET("h\r\nX-Evil: 1", "/"); },
         "start_http_GET"},
        {"HEAD path", [](tarq_http_data_processor_oline& e) { return e.start_http_HEAD("h", "/a\nX: 1"); },
         "start_http_HEAD"},
        {"POST path", [](tarq_http_data_processor_oline& e) { return e.start_http_POST("h", "/a\x01", 1, 0); },
         "start_http_POST"},
        {"response reason", [](tarq_http_data_processor_oline& e) { return e.send_response(200, 1, 0, "OK\r\nX: 1"); },
         "send_response"},
        {"301 location",
         [](tarq_http_data_processor_oline& e) { return e.send_response_301_moved_permanently("/x\r\nSet-Cookie: a=b"); },
         "send_response_301"},
        {"400 reason", [](tarq_http_data_processor_oline& e) { return e.send_response_400_bad_request("x\ry"); },
         "send_response_400"},
        {"413 reason", [](tarq_http_data_processor_oline& e) { return e.send_response_413_content_too_large("\x7f"); },
         "send_response_413"},
        {"415 reason", [](tarq_http_data_processor_oline& e) { return e.send_response_415_bad_content_type("\n"); },
         "send_response_415"},
    };
    for (const injection& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log(debug_level_errors);
        only_categories errors(notify_error);
        tarq_http_data_processor_oline engine;
        EXPECT_EQ(c.operation(engine), 0);
        EXPECT_EQ(drain_tx(engine), "");
        EXPECT_EQ(engine.close_requested, 0);
        EXPECT_EQ(log.text(), std::string("Error in tarq_http_data_processor_oline::") + c.operation_name
                                  + "(), control character in a head text refused.\n");
    }
}

// A head that does not fit is refused rather than sent without its end.
TEST(HttpTx, OverlongHeadIsRefused)
{
    log_capture log(debug_level_errors);
    only_categories errors(notify_error);
    tarq_http_data_processor_oline engine;
    engine.close_requested = 1;
    std::string path(6000, 'p');
    EXPECT_EQ(engine.start_http_GET("h", path.c_str()), 0);
    EXPECT_EQ(drain_tx(engine), "");
    // Refused whole: no close pending, no method, the engine still usable.
    EXPECT_EQ(engine.close_after_rx, 0);
    EXPECT_STREQ(engine.tx_method, "");
    EXPECT_EQ(engine.client_mode, 0);
    // The request line and fields around the path take 91 chars: one more
    // path char than fits is refused, the longest path that fits goes out
    // whole.
    std::string one_over(buffer_max_chars - 90, 'p');
    EXPECT_EQ(engine.start_http_GET("h", one_over.c_str()), 0);
    std::string fits(buffer_max_chars - 91, 'p');
    EXPECT_EQ(engine.start_http_GET("h", fits.c_str()), 1);
    std::string sent = drain_tx(engine);
    EXPECT_EQ(sent.size(), static_cast<size_t>(buffer_max_chars));
    EXPECT_EQ(sent.substr(sent.size() - 4), "\r\n\r\n");
    EXPECT_EQ(log.text(), "Error in tarq_http_data_processor_oline::start_http_GET(), message head too long.\n"
                          "Error in tarq_http_data_processor_oline::start_http_GET(), message head too long.\n");
}

// The close report leaves the outgoing body alone: a last chunk went with
// the end of every chunked body already, an answer to HEAD has none, and a
// body still open ends when its source says so (after a half-close the
// peer still reads, and a last chunk would show it a cut body as whole).
TEST(HttpTx, ConnectionClosedOwesNoLastChunk)
{
    const std::string get_a = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string get_b = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string chunked_head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n";
    http_rx_options server;
    server.server = true;
    struct close_case {
        const char* name;
        std::function<void(http_recorder&)> steps; // the close is reported between the two pumps
        std::string wire;
    } cases[] = {
        {"a chunked answer already complete",
         [&](http_recorder& r) {
             r.feed(reinterpret_cast<const unsigned char*>(get_a.data()), get_a.size(), 0);
             r.respond(5, "hello");
         },
         chunked_head + "\r\n5\r\nhello\r\n0\r\n\r\n"},
        {"the answer to HEAD",
         [&](http_recorder& r) {
             const std::string head_a = "HEAD /a HTTP/1.1\r\nHost: h\r\n\r\n";
             r.feed(reinterpret_cast<const unsigned char*>(head_a.data()), head_a.size(), 0);
             r.respond(5, "hello");
         },
         chunked_head + "\r\n"},
        {"a body still open",
         [&](http_recorder& r) {
             r.feed(reinterpret_cast<const unsigned char*>(get_a.data()), get_a.size(), 0);
             r.respond(-1, "hello", false);
         },
         chunked_head + "Connection: close\r\n\r\n5\r\nhello\r\n3\r\nbye\r\n0\r\n\r\n"},
    };
    for (const close_case& c : cases) {
        SCOPED_TRACE(c.name);
        http_recorder recorder(server);
        recorder.engine.chunked_tx_enabled = 1;
        c.steps(recorder);
        std::string wire = recorder.pump();
        recorder.engine.indicate_connection_closed();
        recorder.more_body("bye", true);
        wire += recorder.pump();
        EXPECT_EQ(wire, c.wire);
    }

    // The answer to /a complete, /b waiting for it, then the close (the
    // peer's half-close) before /b is answered: one last chunk each.
    http_recorder recorder(server);
    recorder.engine.chunked_tx_enabled = 1;
    const std::string both = get_a + get_b;
    recorder.feed(reinterpret_cast<const unsigned char*>(both.data()), both.size(), 0);
    recorder.respond(5, "hello");
    std::string wire = recorder.pump();
    recorder.engine.indicate_connection_closed();
    recorder.respond(3, "bye");
    wire += recorder.pump();
    EXPECT_EQ(wire, chunked_head + "\r\n5\r\nhello\r\n0\r\n\r\n" + chunked_head + "\r\n3\r\nbye\r\n0\r\n\r\n");
}

TEST(HttpTx, ConnectionClosedCompletesOnlyCloseFramedBodies)
{
    // The tables of the receive side cover the bodies; a second report of
    // the close must not complete the body twice.
    http_rx_options options;
    http_recorder recorder(options);
    const std::string response = "HTTP/1.1 200 OK\r\n\r\nabc";
    recorder.engine.process_rx_data_block(reinterpret_cast<const unsigned char*>(response.data()),
                                          static_cast<int>(response.size()));
    recorder.engine.indicate_connection_closed();
    recorder.engine.indicate_connection_closed();
    EXPECT_EQ(recorder.lines(), std::vector<std::string>({"response 200 OK v11 body", "data:abc", "complete"}));
}
