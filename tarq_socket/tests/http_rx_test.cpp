// The receive side: every exchange is fed once as one block and once a byte
// at a time, and must give the same callbacks both ways.

#include "http_recorder.h"
#include "tarq_bounded_reports.h"
#include "tarq_client_debug_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the receive side of tarq_http_data_processor_oline by feeding it byte streams, through
// http_recorder or http_rx_driver, and comparing callbacks, results, sent bytes and log reports as
// lists of text lines. Table tests go through run_table, which hands each row to expect_rx, or
// through expect_rx_reporting, which also compares the report text. Both build a fresh recorder
// for each row, so no engine state passes from one row to the next. Other tests call the engine's
// parsers (header_line_parse, parse_request_args, parse_response_args, read_line) directly and
// read its fields afterwards. The cases cover framing by length, chunks and close, interim
// responses, the server's own 400 answers, pipelining, obs-fold, line and head limits, and
// warnings bounded per message.
struct rx_case {
    const char* name;
    std::string input;
    std::vector<std::string> expect;
};

// Default-constructed options, used for every client-role row; only server_options and explicit
// assignments set server.
http_rx_options client()
{
    return http_rx_options();
}

// Server role: per the expectations below, the engine then reads requests, queues a 100 continue
// where due, and answers a bad request with a 400 of its own followed by close.
http_rx_options server_options()
{
    http_rx_options options;
    options.server = true;
    return options;
}

// As expect_rx, and what the engine reported on the way must be `report`.
void expect_rx_reporting(const std::string& input, const http_rx_options& options,
                         const std::vector<std::string>& expected, const std::string& report)
{
    // Every check is made once per feed mode. The log capture and the recorder are built inside
    // the loop, so the byte-by-byte run starts with an empty log and a new engine rather than
    // whatever the one-block run left.
    for (http_feed_mode mode : {feed_whole_block, feed_byte_by_byte}) {
        SCOPED_TRACE(mode == feed_whole_block ? "one block" : "byte by byte");
        log_capture log(debug_level_errors);
        http_recorder recorder(options);
        EXPECT_EQ(recorder.run(input, mode), expected);
        // This is an exact comparison: an expected empty report means nothing at all was logged at
        // debug_level_errors, not just nothing that matches.
        EXPECT_EQ(log.text(), report);
    }
}

void run_table(const std::vector<rx_case>& cases, const http_rx_options& options)
{
    // All rows share the options. SCOPED_TRACE puts the row's name on any failure, so a mismatch
    // points at its row.
    for (const rx_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rx(c.input, options, c.expect);
    }
}

// Only the status line, with no blank line, so each row appends its own fields and the empty line
// that ends the head.
const char ok_head[] = "HTTP/1.1 200 OK\r\n";
// What the driver answers a request with.
const std::string ok_answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n\r\n";
// A complete head ending in its empty line, so chunk-size lines follow it directly.
const char chunked_head[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

} // namespace

// Every row ends in result=1, and a 'len=N body' head is followed by complete once N body bytes
// have been seen. Lone LF line ends, a case-insensitive name, no blank or tabs around the value,
// and leading empty lines are all accepted. In the third row the length-5 head is fed without its
// body, so there is no complete line.
TEST(HttpRx, ResponsesWithContentLength)
{
    // In 'bytes beyond the length', Content-Length 2 takes 'ab', and the engine goes straight on
    // to read 'HTTP/1.1 404 Not Found' as a second response. An HTTP/2.0 status line is read as
    // well, shown as v20.
    run_table({
        {"all in one", std::string(ok_head) + "Content-Length: 5\r\n\r\nhello",
         {"response 200 OK v11 len=5 body", "data:hello", "complete", "result=1"}},
        {"lone LF line ends", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello",
         {"response 200 OK v11 len=5 body", "data:hello", "complete", "result=1"}},
        {"lone LF ends the head at once", "HTTP/1.1 200 OK\nContent-Length: 5\n\n",
         {"response 200 OK v11 len=5 body", "result=1"}},
        {"no blank after the colon", std::string(ok_head) + "Content-Length:5\r\n\r\nhello",
         {"response 200 OK v11 len=5 body", "data:hello", "complete", "result=1"}},
        {"blanks around the value", std::string(ok_head) + "content-LENGTH:\t 5 \t\r\n\r\nhello",
         {"response 200 OK v11 len=5 body", "data:hello", "complete", "result=1"}},
        {"length zero", std::string(ok_head) + "Content-Length: 0\r\n\r\n",
         {"response 200 OK v11 len=0 no-body", "complete", "result=1"}},
        {"blank lines before and between messages",
         std::string("\r\n\n") + ok_head + "Content-Length: 2\r\n\r\nab\r\n\r\n" + ok_head
             + "Content-Length: 1\r\n\r\nc",
         {"response 200 OK v11 len=2 body", "data:ab", "complete", "response 200 OK v11 len=1 body", "data:c",
          "complete", "result=1"}},
        {"bytes beyond the length are the next message",
         std::string(ok_head) + "Content-Length: 2\r\n\r\nabHTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nz",
         {"response 200 OK v11 len=2 body", "data:ab", "complete", "response 404 Not Found v11 len=1 body",
          "data:z", "complete", "result=1"}},
        // RFC 9112 section 4: SP [ reason-phrase ].
        {"empty reason phrase", "HTTP/1.1 200 \r\nContent-Length: 1\r\n\r\nq",
         {"response 200  v11 len=1 body", "data:q", "complete", "result=1"}},
        {"an unknown version counts as 1.1",
         "HTTP/2.0 200 B\r\nContent-Length: 0\r\n\r\n" + std::string(ok_head) + "Content-Length: 0\r\n\r\n",
         {"response 200 B v20 len=0 no-body", "complete", "response 200 OK v11 len=0 no-body", "complete",
          "result=1"}},
        {"unknown fields are ignored", std::string(ok_head) + "X-Thing: 1\r\nx-empty:\r\nContent-Length: 1\r\n\r\nq",
         {"response 200 OK v11 len=1 body", "data:q", "complete", "result=1"}},
    }, client());
}

// '1a' is hexadecimal 26, the letters a to z, and '00A' is 10, the ten digits, so one data line
// holds all 36 bytes. Extensions and blanks before ';' or after the size are skipped.
TEST(HttpRx, ChunkedResponses)
{
    // Trailer fields are read and dropped, even one that looks like a status line, and the
    // response behind them is then parsed. The HTTP/1.0 row ends in close, and the ok_head after
    // its last chunk yields nothing.
    run_table({
        {"one chunk", std::string(chunked_head) + "5\r\nhello\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:hello", "complete", "result=1"}},
        {"extension, upper case and leading zeros",
         std::string(chunked_head) + "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n00A\r\n0123456789\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:abcdefghijklmnopqrstuvwxyz0123456789", "complete",
          "result=1"}},
        {"blanks before an extension and at the end", std::string(chunked_head) + "3 ;x\r\nabc\r\n0\t\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:abc", "complete", "result=1"}},
        {"trailer fields are dropped, the next message is read",
         std::string(chunked_head) + "3\r\nabc\r\n0\r\nX-Check: 1\r\nX-Fake: HTTP/1.1 500 Fake\r\n\r\n" + ok_head
             + "Content-Length: 1\r\n\r\nz",
         {"response 200 OK v11 chunked body", "data:abc", "complete", "response 200 OK v11 len=1 body", "data:z",
          "complete", "result=1"}},
        {"last chunk without its empty line yet", std::string(chunked_head) + "3\r\nabc\r\n0\r\n",
         {"response 200 OK v11 chunked body", "data:abc", "complete", "result=1"}},
        {"no blank after the colon", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:abc", "complete", "result=1"}},
        // The connection ends after it, so nothing read as its body can be
        // read as a message of its own.
        {"HTTP/1.0 is framed by chunks too",
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + std::string(ok_head)
             + "\r\n",
         {"response 200 OK v10 chunked body", "data:abc", "complete", "close", "result=1"}},
    }, client());
}

TEST(HttpRx, ChunkedResponseClosesOnceAtTheLastChunk)
{
    // close_requested stands for a request sent with Connection: close. The single close is
    // expected only after the trailer's empty line has completed the message, not at the 0 line.
    http_rx_options options;
    options.close_requested = true;
    expect_rx(std::string(chunked_head) + "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", options,
              {"response 200 OK v11 chunked body", "data:hello", "complete", "close", "result=1"});
}

TEST(HttpRx, CloseFramedBodies)
{
    // close_at_end has the recorder end the stream with a close. That close completes a body with
    // neither length nor chunks, even an empty one. A length or chunked body still short at the
    // close gets its data but no complete.
    http_rx_options options;
    options.close_at_end = true;
    run_table({
        {"no length: the close completes it", std::string(ok_head) + "\r\nabc",
         {"response 200 OK v11 body", "data:abc", "complete", "result=1"}},
        {"HTTP/1.0 without length", "HTTP/1.0 200 OK\r\n\r\nabc",
         {"response 200 OK v10 body", "data:abc", "complete", "result=1"}},
        // RFC 9112 section 6.3: the body is what came before the close,
        // which may be nothing.
        {"an empty body", std::string(ok_head) + "\r\n", {"response 200 OK v11 body", "complete", "result=1"}},
        {"an empty HTTP/1.0 body", "HTTP/1.0 200 OK\r\n\r\n", {"response 200 OK v10 body", "complete", "result=1"}},
        {"Content-Length body cut short is not complete", std::string(ok_head) + "Content-Length: 10\r\n\r\nabc",
         {"response 200 OK v11 len=10 body", "data:abc", "result=1"}},
        {"chunked body cut short is not complete", std::string(chunked_head) + "5\r\nhel",
         {"response 200 OK v11 chunked body", "data:hel", "result=1"}},
    }, options);
}

TEST(HttpRx, ResponsesWithoutBody)
{
    // 204 and 304 heads give no-body whatever framing field they carry, so the engine expects no
    // body bytes after them.
    run_table({
        {"204 ignores its length", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n",
         {"response 204 No Content v11 len=10 no-body", "complete", "result=1"}},
        {"304", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
         {"response 304 Not Modified v11 chunked no-body", "complete", "result=1"}},
    }, client());

    // request_method tells the engine the response answers a HEAD. Content-Length 100 then
    // describes a body that never comes, and the head completes at once.
    http_rx_options head;
    head.request_method = "HEAD";
    expect_rx(std::string(ok_head) + "Content-Length: 100\r\n\r\n", head,
              {"response 200 OK v11 len=100 no-body", "complete", "result=1"});
}

// RFC 9110 section 15.2: interim responses come before the final one.  Each
// completes at once, and received_interim_response() tells that completion
// ("complete interim") from the final response's, so a caller counts only
// the final body: after a 100, a 200 cut short by the close is incomplete.
TEST(HttpRx, InterimResponses)
{
    // The stream is closed after each row's bytes. So in 'a final body cut short', the 200 after
    // the 100 gets its data but no plain complete; only the interim head completed.
    http_rx_options closed;
    closed.close_at_end = true;
    // A 103 head with one Link field, reused before a chunked response below and in the
    // close_requested check.
    const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
    run_table({
        {"100 then the final response",
         std::string("HTTP/1.1 100 Continue\r\n\r\n") + ok_head + "Content-Length: 2\r\n\r\nok",
         {"response 100 Continue v11 no-body", "complete interim", "response 200 OK v11 len=2 body", "data:ok",
          "complete", "result=1"}},
        {"103 with a Link", hints + ok_head + "Content-Length: 2\r\n\r\nok",
         {"response 103 Early Hints v11 no-body", "complete interim", "response 200 OK v11 len=2 body", "data:ok",
          "complete", "result=1"}},
        {"two before a chunked body",
         "HTTP/1.1 100 Continue\r\n\r\n" + hints + chunked_head + "2\r\nok\r\n0\r\n\r\n",
         {"response 100 Continue v11 no-body", "complete interim", "response 103 Early Hints v11 no-body",
          "complete interim", "response 200 OK v11 chunked body", "data:ok", "complete", "result=1"}},
        {"a final body cut short",
         std::string("HTTP/1.1 100 Continue\r\n\r\n") + ok_head + "Content-Length: 10\r\n\r\nabc",
         {"response 100 Continue v11 no-body", "complete interim", "response 200 OK v11 len=10 body", "data:abc",
          "result=1"}},
        {"cut after the interim head", "HTTP/1.1 100 Continue\r\n\r\n",
         {"response 100 Continue v11 no-body", "complete interim", "result=1"}},
    }, closed);

    // The close after a request sent with Connection: close waits for the
    // final response.
    http_rx_options closing;
    // With close_requested, the close line must follow the final 200's complete, never the 103's
    // complete interim.
    closing.close_requested = true;
    expect_rx(hints + ok_head + "Content-Length: 0\r\n\r\n", closing,
              {"response 103 Early Hints v11 no-body", "complete interim", "response 200 OK v11 len=0 no-body",
               "complete", "close", "result=1"});
}

// Each row fails the engine with result=-1, and any event before the failure still appears, such
// as the chunked head line before a bad chunk size. For the bounds: 9223372036854775808 is
// INT64_MAX plus one, and chunk size 8000000000000000 in hexadecimal is 2 to the 63rd, also one
// past INT64_MAX.
TEST(HttpRx, ClientFailures)
{
    // Prefix for the Content-Length rows; each appends its value, a line end and the empty line.
    const std::string cl = std::string(ok_head) + "Content-Length: ";
    run_table({
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", {"result=-1"}},
        {"status zero", "HTTP/1.1 0 Zero\r\n\r\n", {"result=-1"}},
        {"status below 100", "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n", {"result=-1"}},
        {"status above 599", "HTTP/1.1 600 High\r\nContent-Length: 0\r\n\r\n", {"result=-1"}},
        {"status beyond int", "HTTP/1.1 99999999999 Big\r\n\r\n", {"result=-1"}},
        {"Content-Length not a number", cl + "abc\r\n\r\n", {"result=-1"}},
        {"Content-Length negative", cl + "-5\r\n\r\n", {"result=-1"}},
        {"Content-Length with a sign", cl + "+5\r\n\r\nhello", {"result=-1"}},
        {"Content-Length in hexadecimal", cl + "0x10\r\n\r\n", {"result=-1"}},
        {"Content-Length with a suffix", cl + "5x\r\n\r\nhello", {"result=-1"}},
        {"Content-Length of two numbers", cl + "5 6\r\n\r\nhello", {"result=-1"}},
        {"Content-Length missing", cl + "\r\n\r\n", {"result=-1"}},
        {"Content-Length beyond int64", cl + "9223372036854775808\r\n\r\n", {"result=-1"}},
        {"Content-Length far beyond int64", cl + "99999999999999999999\r\n\r\n", {"result=-1"}},
        {"differing Content-Length fields", cl + "5\r\nContent-Length: 6\r\n\r\nhello!", {"result=-1"}},
        {"differing Content-Length list", cl + "5, 6\r\n\r\nhello!", {"result=-1"}},
        {"negative chunk size", std::string(chunked_head) + "-1\r\n", {"response 200 OK v11 chunked body", "result=-1"}},
        {"signed chunk size", std::string(chunked_head) + "+5\r\nhello\r\n",
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"chunk size beyond int64", std::string(chunked_head) + "8000000000000000\r\n",
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"chunk size far beyond int", std::string(chunked_head) + "1000000000000000000000000000001\r\n",
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"chunk size not hexadecimal", std::string(chunked_head) + "zz\r\n",
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"chunk size after 0x", std::string(chunked_head) + "0x5\r\nhello\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"chunk size after a blank", std::string(chunked_head) + " 5\r\nhello\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"chunk size of two numbers", std::string(chunked_head) + "5 6\r\nhello\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"chunk size with a suffix", std::string(chunked_head) + "5g\r\nhello\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"chunk size with a NUL", std::string(chunked_head) + std::string("5\0\r\nhello\r\n0\r\n\r\n", 16),
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"last chunk after 0x", std::string(chunked_head) + "5\r\nhello\r\n0x\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:hello", "result=-1"}},
        {"last chunk of two numbers", std::string(chunked_head) + "5\r\nhello\r\n0 1\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:hello", "result=-1"}},
        {"chunk size line ended by LF", std::string(chunked_head) + "5\nhello\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "result=-1"}},
        {"chunk data ended by LF", std::string(chunked_head) + "5\r\nhello\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:hello", "result=-1"}},
        {"chunk data ended by CR", std::string(chunked_head) + "5\r\nhello\r0\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:hello", "result=-1"}},
        {"trailer line without colon", std::string(chunked_head) + "5\r\nhello\r\n0\r\nX-Check 1\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:hello", "complete", "result=-1"}},
        {"chunked twice", std::string(ok_head) + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         {"result=-1"}},
        {"a coding with a parameter", std::string(ok_head) + "Transfer-Encoding: chunked;x=1\r\n\r\n", {"result=-1"}},
        // Cut, the list could lose the coding that decides the framing.
        {"codings past the field's width", std::string(ok_head) + "Transfer-Encoding: " + [] {
             // Appends 'gzip, ' until the list is at least http_transfer_encoding_chars long, so
             // the chunked that follows lies past the field's width. The row expects a failure,
             // not a list read with chunked cut off.
             std::string list;
             while (list.size() < http_transfer_encoding_chars)
                 list += "gzip, ";
             return list;
         }() + "chunked\r\n\r\n", {"result=-1"}},
        {"empty chunk size line", std::string(chunked_head) + "\r\n", {"response 200 OK v11 chunked body", "result=-1"}},
        {"text after chunk data", std::string(chunked_head) + "5\r\nhelloX\r\n",
         {"response 200 OK v11 chunked body", "data:hello", "result=-1"}},
    }, client());
}

// A client reads responses to what it asked: a request line, or a 101
// when no request asked for an upgrade, fails the engine with a report and
// nothing behind it is read.
TEST(HttpRx, ClientRefusesWhatNoRequestAskedFor)
{
    // Prefix of each report written by process_rx_data_block; the expected report ends with the
    // refused start line.
    const std::string rx = "Warning in tarq_http_data_processor_oline::process_rx_data_block(), ";
    // A valid response and a second head behind the refused one. Only result=-1 is expected, so
    // neither reaches a callback.
    const std::string next = std::string(ok_head) + "Content-Length: 0\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n";
    expect_rx_reporting("GET / HTTP/1.1\r\nHost: h\r\n\r\n" + next, client(), {"result=-1"},
                        rx + "got a request where a response belongs: GET / HTTP/1.1\n");
    // A 101 with Upgrade is refused the same way, since client() asks for no upgrade.
    expect_rx_reporting("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + next, client(), {"result=-1"},
                        rx + "got 101 Switching Protocols without asking for an upgrade: HTTP/1.1 101 Switching "
                             "Protocols\n");
}

TEST(HttpRx, CallbackFailures)
{
    // refuse names the callback in which the recorder refuses ('message', 'data' or 'complete').
    // by_flag picks, per the trace text, setting failed instead of returning 0. Both ways must
    // give the same events and fail the engine.
    struct failure {
        const char* refuse;
        bool by_flag;
        std::vector<std::string> expect;
    } cases[] = {
        {"message", false, {"response 200 OK v11 len=5 body", "result=-1"}},
        {"message", true, {"response 200 OK v11 len=5 body", "result=-1"}},
        {"data", false, {"response 200 OK v11 len=5 body", "data:h", "result=-1"}},
        {"data", true, {"response 200 OK v11 len=5 body", "data:h", "result=-1"}},
        {"complete", false, {"response 200 OK v11 len=5 body", "data:hello", "complete", "result=-1"}},
        {"complete", true, {"response 200 OK v11 len=5 body", "data:hello", "complete", "result=-1"}},
    };
    // The body arrives in two pieces in both modes: the first data call
    // refuses before the second piece.
    const std::string head = std::string(ok_head) + "Content-Length: 5\r\n\r\n";
    // Events stop at the refusing callback: a data refusal shows only 'data:h', while a complete
    // refusal shows complete and then -1.
    for (const failure& c : cases) {
        SCOPED_TRACE(std::string(c.refuse) + (c.by_flag ? " sets failed" : " returns 0"));
        http_rx_options options;
        options.close_requested = true; // no close after a failure
        options.refuse = c.refuse;
        options.refuse_by_flag = c.by_flag;
        http_recorder recorder(options);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(head.data());
        // The engine is driven directly rather than through run, so in every row the blocks are
        // exactly the head, 'h' and 'ello', whatever the feed modes would do.
        int first = recorder.engine.process_rx_data_block(bytes, static_cast<int>(head.size()));
        int second = recorder.engine.process_rx_data_block(reinterpret_cast<const unsigned char*>("h"), 1);
        int third = recorder.engine.process_rx_data_block(reinterpret_cast<const unsigned char*>("ello"), 4);
        // Reports the first result other than 1. A message refusal fails the first block, so its
        // value is used; a complete refusal fails only at 'ello', so third is used.
        int result = first != 1 ? first : (second != 1 ? second : third);
        std::vector<std::string> got = recorder.lines();
        got.push_back("result=" + std::to_string(result));
        EXPECT_EQ(got, c.expect);
        // failed must end at 1 in all six rows, however the callback refused.
        EXPECT_EQ(recorder.engine.failed, 1);
    }
}

TEST(HttpRx, MissingCallbackFailsTheEngine)
{
    // A one-byte body makes the engine call all three callbacks, so clearing any one of them must
    // be noticed.
    const std::string response = std::string(ok_head) + "Content-Length: 1\r\n\r\nx";
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(response.data());
    // Each pass uses a fresh recorder and clears one pointer: message_received_fn,
    // content_data_received_fn or content_body_received_fn.
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        http_recorder recorder;
        if (missing == 0)
            recorder.engine.message_received_fn = nullptr;
        if (missing == 1)
            recorder.engine.content_data_received_fn = nullptr;
        if (missing == 2)
            recorder.engine.content_body_received_fn = nullptr;
        // A null callback gives -1 for the whole block and sets failed; the callback is not simply
        // skipped.
        EXPECT_EQ(recorder.engine.process_rx_data_block(bytes, static_cast<int>(response.size())), -1);
        EXPECT_EQ(recorder.engine.failed, 1);
    }
}

TEST(HttpRx, FailedEngineRefusesEverything)
{
    http_recorder recorder;
    // 'HTTP/1.1 200' has no blank and no reason phrase, which ClientFailures shows fails a client.
    const std::string bad = "HTTP/1.1 200\r\n";
    const std::string good = std::string(ok_head) + "Content-Length: 0\r\n\r\n";
    auto feed = [&](const std::string& text) {
        return recorder.engine.process_rx_data_block(reinterpret_cast<const unsigned char*>(text.data()),
                                                     static_cast<int>(text.size()));
    };
    EXPECT_EQ(feed(bad), -1);
    // A good response after the failure is refused too. recorder.lines() stays empty, so it was
    // never parsed.
    EXPECT_EQ(feed(good), -1);
    EXPECT_TRUE(recorder.lines().empty());
    // Starting a request on the failed engine returns 0, and get_tx_data_block then returns -1.
    EXPECT_EQ(recorder.engine.start_http_GET("h", "/"), 0);
    unsigned char block[16];
    EXPECT_EQ(recorder.engine.get_tx_data_block(block, sizeof block), -1);
    // Even a block of zero bytes is refused with -1.
    EXPECT_EQ(recorder.engine.process_rx_data_block(block, 0), -1);
}

TEST(HttpRx, ReportsNameTheLine)
{
    // Each row holds one line and the exact report it must cause. The empty report for
    // 'Connection: , close' shows that an empty list element before close is accepted without
    // warning.
    struct report_case {
        std::string line;
        const char* report;
    } cases[] = {
        {"HTTP/1.1 200", "Warning in tarq_http_data_processor_oline::header_line_parse(), failed to parse response line 'HTTP/1.1 200'.\n"},
        {"Content-Length: x1",
         "Warning in tarq_http_data_processor_oline::header_line_parse(), got bad content length, line: Content-Length: x1\n"},
        {"Connection: keep-alive, Upgrade",
         "Warning in tarq_http_data_processor_oline::header_line_parse(), got questionable Connection: line: Connection: keep-alive, Upgrade\n"},
        // Once for the line, however many odd words it has.
        {"Connection: a, b, c",
         "Warning in tarq_http_data_processor_oline::header_line_parse(), got questionable Connection: line: Connection: a, b, c\n"},
        {"Connection: , close", ""},
        {"Content-Type:", "Warning in tarq_http_data_processor_oline::header_line_parse(), got bad content type line: Content-Type:\n"},
        {"Expect: 200-ok", "Warning in tarq_http_data_processor_oline::header_line_parse(), got bad Expect: line: Expect: 200-ok\n"},
        {"Transfer-Encoding:",
         "Warning in tarq_http_data_processor_oline::header_line_parse(), got bad transfer encoding line: Transfer-Encoding:\n"},
        {"Connection:", "Warning in tarq_http_data_processor_oline::header_line_parse(), got bad Connection: line: Connection:\n"},
        {"Host:", "Warning in tarq_http_data_processor_oline::header_line_parse(), got empty host line 'Host:'.\n"},
        {"GET / FTP/1.1",
         "Warning in tarq_http_data_processor_oline::header_line_parse(), failed to parse request line 'GET / FTP/1.1'.\n"},
        {"Content-Length 5", "Warning in tarq_http_data_processor_oline::header_line_parse(), got malformed field line: "
                             "Content-Length 5\n"},
        {"Transfer-Encoding: chunked;x=1", "Warning in tarq_http_data_processor_oline::header_line_parse(), got bad "
                                           "transfer encoding line: Transfer-Encoding: chunked;x=1\n"},
    };
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.line);
        log_capture log(debug_level_errors);
        // A fresh engine per row, so no report count or head state carries over.
        tarq_http_data_processor_oline engine;
        // A field line needs a head in progress. So a response start line is parsed first, unless
        // the row is itself a start line beginning with HTTP or GET.
        if (c.line.compare(0, 4, "HTTP") != 0 && c.line.compare(0, 3, "GET") != 0)
            engine.header_line_parse("HTTP/1.1 200 OK");
        engine.header_line_parse(c.line.c_str());
        EXPECT_EQ(log.text(), c.report);
    }
}

// Header fields change the received head; results: 0 accepted, 1
// malformed, 2 rejected.
TEST(HttpRx, HeaderFields)
{
    // Each row gives the result of one field line parsed after a response start line, and the
    // fields it leaves: content_type without its trailing blank, content_type_index as the engine
    // sets it, transfer_encoding with commas turned to blanks ('gzip,chunked' gives 'gzip
    // chunked'), close_after_rx and expect_continue_received. A coding parameter, a blank before
    // the colon, a control byte, a leading blank or no colon gives 1; 'Expect: 200-ok' and an
    // empty Host give 2.
    struct field_case {
        const char* line;
        int result;
        const char* content_type;
        int content_type_index;
        const char* transfer_encoding;
        int close_after_rx;
        int expect_continue;
    } cases[] = {
        {"Content-Type: Text/HTML; charset=utf-8 ", 0, "Text/HTML; charset=utf-8", 2, "", 0, 0},
        {"content-type:application/jsonp", 0, "application/jsonp", 99, "", 0, 0},
        // The codings are decided on when the head is complete.
        {"Transfer-Encoding: Chunked", 0, "", 0, "Chunked", 0, 0},
        {"Transfer-Encoding:gzip,chunked\t", 0, "", 0, "gzip chunked", 0, 0},
        {"Transfer-Encoding: gzip, chunked;q=1", 1, "", 0, "", 0, 0},
        {"Connection: Keep-Alive, close", 0, "", 0, "", 1, 0},
        {"Connection: te", 0, "", 0, "", 0, 0},
        {"Connection: , close", 0, "", 0, "", 1, 0}, // an empty list element hides nothing
        {"Connection:close", 0, "", 0, "", 1, 0},
        {"Expect: foo 100-Continue;x=1", 0, "", 0, "", 0, 1},
        {"Expect: 200-ok", 2, "", 0, "", 0, 0},
        {"Host:", 2, "", 0, "", 0, 0},
        {"Content-Length: 12abc", 1, "", 0, "", 0, 0},
        {"Connection : close", 1, "", 0, "", 0, 0},
        {"Connection: close\x01", 1, "", 0, "", 0, 0},
        {" Connection: close", 1, "", 0, "", 0, 0},
        {"Connection", 1, "", 0, "", 0, 0},
    };
    for (const field_case& c : cases) {
        SCOPED_TRACE(c.line);
        tarq_http_data_processor_oline engine;
        engine.client_mode = 1; // a response's close is a client's
        // ASSERT rather than EXPECT, since every later check assumes a head in progress.
        ASSERT_EQ(engine.header_line_parse("HTTP/1.1 200 OK"), 0);
        EXPECT_EQ(engine.header_line_parse(c.line), c.result);
        EXPECT_STREQ(engine.content_type, c.content_type);
        EXPECT_EQ(engine.content_type_index, c.content_type_index);
        EXPECT_STREQ(engine.transfer_encoding, c.transfer_encoding);
        EXPECT_EQ(engine.close_after_rx, c.close_after_rx);
        EXPECT_EQ(engine.expect_continue_received, c.expect_continue);
    }
}

// Content-Length lines of one head, one after the other: the result of the
// last, the length it leaves and the reports.
TEST(HttpRx, ContentLengthValues)
{
    // Prefix of a bad single value's report; each report ends with the refused line.
    const std::string bad = "Warning in tarq_http_data_processor_oline::header_line_parse(), got bad content length, line: ";
    const std::string differ =
        "Warning in tarq_http_data_processor_oline::header_line_parse(), got differing content lengths, line: ";
    // values are parsed as separate Content-Length lines of one head, and content_length is what
    // the engine keeps after the last. A bad first value leaves -1. '5' then '6' leaves 5: the
    // differing line fails without replacing the value already taken. 2147483648, 2684354560 and
    // 3000000000 lie above the 32-bit range; INT64_MAX is the largest value taken.
    struct length_case {
        std::vector<std::string> values;
        int result;
        int64_t content_length;
        std::string report;
    } cases[] = {
        {{"2147483648"}, 0, 2147483648LL, ""},
        {{"2684354560"}, 0, 2684354560LL, ""},
        {{"9223372036854775807"}, 0, INT64_MAX, ""},
        {{"9223372036854775808"}, 1, -1, bad + "Content-Length: 9223372036854775808\n"},
        {{"-7"}, 1, -1, bad + "Content-Length: -7\n"},
        {{"+7"}, 1, -1, bad + "Content-Length: +7\n"},
        {{"12abc"}, 1, -1, bad + "Content-Length: 12abc\n"},
        {{"0x10"}, 1, -1, bad + "Content-Length: 0x10\n"},
        {{"5 6"}, 1, -1, bad + "Content-Length: 5 6\n"},
        {{"5.0"}, 1, -1, bad + "Content-Length: 5.0\n"},
        {{"007"}, 0, 7, ""},
        {{"x"}, 1, -1, bad + "Content-Length: x\n"},
        // Lists and repeated fields: the same value is one value.
        {{"5, 5"}, 0, 5, ""},
        {{" 5 ,\t5 "}, 0, 5, ""},
        // RFC 9110 section 8.6: 1*DIGIT, or one number repeated; an empty
        // element is neither.
        {{",5"}, 1, -1, bad + "Content-Length: ,5\n"},
        {{"5,"}, 1, -1, bad + "Content-Length: 5,\n"},
        {{"5,,5"}, 1, -1, bad + "Content-Length: 5,,5\n"},
        {{"5, ,5"}, 1, -1, bad + "Content-Length: 5, ,5\n"},
        {{","}, 1, -1, bad + "Content-Length: ,\n"},
        {{"3000000000", "3000000000"}, 0, 3000000000LL, ""},
        {{"5, 6"}, 1, -1, differ + "Content-Length: 5, 6\n"},
        {{"5", "6"}, 1, 5, differ + "Content-Length: 6\n"},
        {{"0", "0, 10"}, 1, 0, differ + "Content-Length: 0, 10\n"},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.values.back());
        log_capture log(debug_level_errors);
        tarq_http_data_processor_oline engine;
        engine.header_line_parse("HTTP/1.1 200 OK");
        // Overwritten by the first value, since every row has at least one.
        int result = -1;
        for (const std::string& value : c.values)
            result = engine.header_line_parse(("Content-Length: " + value).c_str());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(engine.content_length, c.content_length);
        EXPECT_EQ(log.text(), c.report);
    }
}

TEST(HttpRx, ServerRequestLines)
{
    http_rx_options server;
    server.server = true;
    // The chunked PUT queues a 100 continue at its head and sends it after result=1. Two pipelined
    // GETs give result=2 with only the first taken, since nothing answers it.
    run_table({
        {"path and query", "GET /dir/file.txt?x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
         {"request GET path=dir/file.txt query=x=1 host=h v11 no-body", "complete", "result=1"}},
        {"root", "GET / HTTP/1.0\r\n\r\n", {"request GET path= v10 no-body", "complete", "result=1"}},
        {"leading slashes and empty query", "GET ///a/b? HTTP/1.1\r\nHost: h\r\n\r\n",
         {"request GET path=a/b host=h v11 no-body", "complete", "result=1"}},
        {"absolute URI", "GET http://example.org/a HTTP/1.1\r\nHost: example.org\r\n\r\n",
         {"request GET path=a host=example.org v11 no-body", "complete", "result=1"}},
        {"absolute URI without path", "GET http://example.org HTTP/1.0\r\n\r\n",
         {"request GET path= host=example.org v10 no-body", "complete", "result=1"}},
        {"scheme with nothing after it", "GET http:// HTTP/1.0\r\n\r\n",
         {"request GET path=http:// v10 no-body", "complete", "result=1"}},
        {"Host line", "GET /x HTTP/1.1\r\nhost:h.example\r\n\r\n",
         {"request GET path=x host=h.example v11 no-body", "complete", "result=1"}},
        {"body by length", "PUT /up HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
         {"request PUT path=up v10 len=3 body", "data:abc", "complete", "result=1"}},
        {"chunked body", "PUT /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         {"request PUT path=up host=h v11 chunked body queued:HTTP/1.1 100 continue\r\n\r\n",
          "data:ab", "complete", "result=1", "sent:HTTP/1.1 100 continue\r\n\r\n"}},
        // The second waits for the answer to the first, which no one gives.
        {"two pipelined requests", "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n",
         {"request GET path=a host=h v11 no-body", "complete", "result=2"}},
    }, server);
}

// A request a peer could read in another way is answered with 400, the
// connection closes after it and nothing behind it is read.
TEST(HttpRx, ServerAnswersBadInputWith400)
{
    // The 400 every row must send, with Connection: close. The same three lines are expected for
    // each row; only the report differs.
    const std::string bad_request =
        "sent:HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string parse = "Warning in tarq_http_data_processor_oline::header_line_parse(), ";
    const std::string rx = "Warning in tarq_http_data_processor_oline::process_rx_data_block(), ";
    const std::string next = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
    // Control bytes are quoted as escapes, so a tab shows as \x09. A refused coding list is quoted
    // with each comma turned to a blank, so 'chunked, identity' shows as 'chunked  identity' with
    // two blanks.
    struct bad_case {
        const char* name;
        std::string input;
        std::string report;
    } cases[] = {
        {"request line without version", "GET /\r\n\r\n", parse + "failed to parse request line 'GET /'.\n"},
        {"version of two digits", "GET / HTTP/1.10\r\nHost: h\r\n\r\n",
         parse + "failed to parse request line 'GET / HTTP/1.10'.\n"},
        {"version with a leading zero", "GET / HTTP/01.1\r\nHost: h\r\n\r\n",
         parse + "failed to parse request line 'GET / HTTP/01.1'.\n"},
        {"version without minor", "GET / HTTP/1\r\nHost: h\r\n\r\n", parse + "failed to parse request line 'GET / HTTP/1'.\n"},
        {"version in lower case", "GET / http/1.1\r\nHost: h\r\n\r\n",
         parse + "failed to parse request line 'GET / http/1.1'.\n"},
        {"two spaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", parse + "failed to parse request line 'GET  / HTTP/1.1'.\n"},
        {"tab between the parts", "GET\t/ HTTP/1.1\r\nHost: h\r\n\r\n",
         parse + "failed to parse request line 'GET\\x09/ HTTP/1.1'.\n"},
        {"space in the target", "GET /fi rst HTTP/1.1\r\nHost: h\r\n\r\n",
         parse + "failed to parse request line 'GET /fi rst HTTP/1.1'.\n"},
        {"bad Content-Length", "POST /a HTTP/1.0\r\nContent-Length: x\r\n\r\n",
         parse + "got bad content length, line: Content-Length: x\n"},
        {"Content-Length beyond int64", "POST /a HTTP/1.0\r\nContent-Length: 9223372036854775808\r\n\r\n",
         parse + "got bad content length, line: Content-Length: 9223372036854775808\n"},
        {"second host", "GET http://a.example/x HTTP/1.1\r\nHost: b.example\r\n\r\n",
         parse + "got host line naming another host than the request line: Host: b.example\n"},
        {"a response", "HTTP/1.1 200 OK\r\n\r\n" + next, rx + "got a response where a request belongs: HTTP/1.1 200 OK\n"},
        {"a response that asks for the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + next,
         rx + "got a response where a request belongs: HTTP/1.1 200 OK\n"},
        {"no Host in HTTP/1.1", "GET /a HTTP/1.1\r\n\r\n" + next, rx + "got HTTP/1.1 request without Host line.\n"},
        {"two Host lines", "GET /a HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n", parse + "got second host line: Host: h\n"},
        {"bad Expect", "GET /a HTTP/1.1\r\nHost: h\r\nExpect: 200-ok\r\n\r\n", parse + "got bad Expect: line: Expect: 200-ok\n"},
        {"empty Host", "GET /a HTTP/1.1\r\nHost:\r\n\r\n", parse + "got empty host line 'Host:'.\n"},
        // A request body can only be in chunks, once and last.
        {"codings not ending in chunked", "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, identity\r\n\r\n" + next,
         rx + "refused transfer codings 'chunked  identity'.\n"},
        {"another coding before chunked", "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         rx + "refused transfer codings 'gzip  chunked'.\n"},
        {"codings over two fields", "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
         rx + "refused transfer codings 'chunked gzip'.\n"},
        {"chunked twice", "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         rx + "refused transfer codings 'chunked chunked'.\n"},
        {"HTTP/1.0 with another coding", "POST /a HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n",
         rx + "refused transfer codings 'gzip'.\n"},
        {"empty Transfer-Encoding", "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:\r\n\r\n",
         parse + "got bad transfer encoding line: Transfer-Encoding:\n"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        // result=0 means the engine took the request on itself and answers it. The sent 400 and
        // the close follow, and nothing behind the bad part, such as next, is read.
        expect_rx_reporting(c.input, server_options(), {"result=0", bad_request, "close"}, c.report);
    }
}

// A framing error in a request's body or trailer comes after its head went
// to the user.  While no answer to it has begun (a 100 continue is none),
// the 400 is the engine's to send, as for a bad head, and the user can
// start nothing after it; once the user has started the answer, a 400
// could only follow it as a second one, so the engine fails and the
// transport ends the connection.
TEST(HttpRx, BadRequestBodyGets400UnlessItsAnswerHasBegun)
{
    // A POST framed by chunks; each row appends a bad chunk line, bad data or a bad trailer.
    const std::string post = "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The head line as recorded: the 100 continue is already queued when the message callback
    // runs.
    const std::string head = "request POST path=a host=h v11 chunked body queued:HTTP/1.1 100 continue\r\n\r\n";
    const std::string bad_request = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The queued 100 continue and the 400 are both sent after the result, in that order, in one
    // run of bytes.
    const std::string after_100 = "sent:HTTP/1.1 100 continue\r\n\r\n" + bad_request;
    const std::string next = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
    // In the last row, an HTTP/1.0 request with both chunked and Content-Length 1 is framed by
    // chunks, so 'xyz' is read as a bad size line. HTTP/1.0 gets no 100, so only the 400 is sent.
    run_table({
        {"a bad chunk size", post + "zz\r\nhello\r\n0\r\n\r\n" + next, {head, "result=0", after_100, "close"}},
        {"a bad chunk extension", post + "5;\r\nhello\r\n0\r\n\r\n" + next, {head, "result=0", after_100, "close"}},
        {"text after chunk data", post + "5\r\nhelloX\r\n0\r\n\r\n" + next,
         {head, "data:hello", "result=0", after_100, "close"}},
        {"a malformed trailer, the request complete", post + "5\r\nhello\r\n0\r\nbad trailer line\r\n\r\n" + next,
         {head, "data:hello", "complete", "result=0", after_100, "close"}},
        {"HTTP/1.0, which gets no 100 continue",
         "PUT /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\nxyz\r\n",
         {"request PUT path=a v10 len=1 chunked body", "result=0", "sent:" + bad_request, "close"}},
    }, server_options());

    // The trailer is part of the request, read and refused even where the
    // request ends the connection (every answer of HTTP/1.0 mode says close).
    http_rx_options one_zero = server_options();
    // With http_1_0_mode no 100 continue is queued, and the engine's 400 starts with HTTP/1.0.
    one_zero.http_1_0_mode = true;
    expect_rx(post + "5\r\nhello\r\n0\r\nbad trailer line\r\n\r\n" + next, one_zero,
              {"request POST path=a host=h v11 chunked body", "data:hello", "complete", "result=0",
               "sent:HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "close"});

    // The answer begun at the request's completion, before its trailer.
    http_rx_options answering = server_options();
    // answer has the recorder begin its answer when the request completes. The trailer error then
    // finds the answer begun: the result is -1 and no 400 is sent.
    answering.answer = true;
    expect_rx(post + "5\r\nhello\r\n0\r\nbad trailer line\r\n\r\n" + next, answering,
              {head, "data:hello", "complete", "result=-1"});

    // The same bad chunk size is fed after the head alone, once with an answer begun from the head
    // and once with none.
    for (bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "the answer begun at the head" : "nothing answered");
        http_recorder recorder(server_options());
        auto feed = [&](const std::string& text) {
            return recorder.feed(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0);
        };
        EXPECT_EQ(feed(post), 1);
        if (begun) {
            // Begins an answer with length 5 and body 'hello' right after the head.
            EXPECT_EQ(recorder.respond(5, "hello"), 1);
        }
        // Unanswered, the engine takes the error on itself (0); with the answer begun it can only
        // fail (-1).
        EXPECT_EQ(feed("zz\r\n"), begun ? -1 : 0);
        // Nothing the user starts follows the engine's 400.
        EXPECT_EQ(recorder.engine.send_response_400_bad_request("Mine"), 0);
        // With no answer begun, drain gives the queued 100 continue, then the engine's 400, and
        // nothing of the user's. With one begun, drain gives no bytes.
        EXPECT_EQ(recorder.drain(), begun ? "" : "HTTP/1.1 100 continue\r\n\r\n" + bad_request);
        EXPECT_EQ(recorder.engine.failed, 1);
    }
}

// Lines that peers could read in more than one way make the head malformed
// in both roles: a server answers 400 and closes, a client fails.
TEST(HttpRx, MalformedHeads)
{
    // Prefix for reports from header_line_parse; field lines add 'got malformed field line: ' to
    // it.
    const std::string parse = "Warning in tarq_http_data_processor_oline::header_line_parse(), ";
    const std::string field = parse + "got malformed field line: ";
    const std::string rx = "Warning in tarq_http_data_processor_oline::process_rx_data_block(), ";
    // Report for a line past the line buffer, such as the Content-Length row with 6000 zeros
    // before 36.
    const std::string too_long = rx + "got line longer than 5999 characters.\n";
    const std::string bad_request =
        "sent:HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Each fields text goes into both a server request and a client response. The server must
    // answer 400 and close, and the client must fail, with the same report in both roles. Control
    // bytes are reported by hex value. A lone CR, LF followed by CR, and CR CR as the head's end
    // are all reported as CR without LF.
    struct malformed_case {
        const char* name;
        std::string fields; // the head's lines after the start line and Host
        std::string report;
    } cases[] = {
        {"blank before the colon", "Content-Length : 5\r\n", field + "Content-Length : 5\n"},
        {"tab before the colon", "Transfer-Encoding\t: chunked\r\n", field + "Transfer-Encoding\\x09: chunked\n"},
        {"no colon", "Transfer-Encoding chunked\r\n", field + "Transfer-Encoding chunked\n"},
        {"empty name", ": 5\r\n", field + ": 5\n"},
        {"VT after the value", "Connection: close\x0b\r\n", rx + "got control character 0x0b in a line.\n"},
        {"FF before the value", "Content-Length:\x0c" "5\r\n", rx + "got control character 0x0c in a line.\n"},
        {"NUL in the value", std::string("Content-Length: \0" "5\r\n", 20), rx + "got control character 0x00 in a line.\n"},
        {"DEL in the value", "X-Note: a\x7f\r\n", rx + "got control character 0x7f in a line.\n"},
        {"lone CR in a line", "X-Note: a\rContent-Length: 5\r\n", rx + "got CR without LF in a line.\n"},
        {"LF CR as a line end", "X-Note: a\n\rContent-Length: 5\r\n", rx + "got CR without LF in a line.\n"},
        {"CR CR as the head's end", "Content-Length: 0\r\r", rx + "got CR without LF in a line.\n"},
        {"a length of 6000 zeros and 36", "Content-Length: " + std::string(6000, '0') + "36\r\n", too_long},
        // Counted as present, it would override a Content-Length.
        {"Transfer-Encoding naming no coding", "Transfer-Encoding: ,\r\nContent-Length: 0\r\n",
         parse + "got bad transfer encoding line: Transfer-Encoding: ,\n"},
        {"Transfer-Encoding of empty elements", "Transfer-Encoding: , ,\r\n",
         parse + "got bad transfer encoding line: Transfer-Encoding: , ,\n"},
    };
    for (const malformed_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both roles run for each row, each with its own options and trace.
        for (bool server : {true, false}) {
            SCOPED_TRACE(server ? "server" : "client");
            http_rx_options options;
            options.server = server;
            // The server input carries Host, so only the row's fields can make it malformed; the
            // appended CRLF ends the head.
            std::string input = (server ? "GET / HTTP/1.1\r\nHost: h\r\n" : ok_head) + c.fields + "\r\n";
            std::vector<std::string> expect = server ? std::vector<std::string>{"result=0", bad_request, "close"}
                                                     : std::vector<std::string>{"result=-1"};
            expect_rx_reporting(input, options, expect, c.report);
        }
    }
}

// RFC 9112 section 5.2: a client replaces each obs-fold of a response with
// one SP before it reads the field; a server refuses it.  A fold right
// after the start line is refused by both (section 2.2).
TEST(HttpRx, ObsFold)
{
    // Prefix for header_line_parse reports, which quote a continuation line with its leading
    // blank.
    const std::string parse = "Warning in tarq_http_data_processor_oline::header_line_parse(), ";
    const std::string bad_request =
        "sent:HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // client holds the client's events and client_report its report; server_report is what the
    // server logs before its 400. The server reports the continuation line itself; the client
    // reports only an unfolded line that is bad, as 'Content-Length: 2 2'. 'a folded length'
    // unfolds to 'Content-Length: 2', so the client reads 'ok' as the body.
    struct fold_case {
        const char* name;
        std::string fields; // after the start line and Host
        std::vector<std::string> client;
        std::string client_report;
        std::string server_report;
    } cases[] = {
        {"a fold in a field that frames nothing", "X-A: a\r\n b\r\nContent-Length: 0\r\n",
         {"response 200 OK v11 len=0 no-body", "complete", "result=1"}, "", parse + "got malformed field line:  b\n"},
        {"the fold and its blanks become one SP", "Content-Type: text/html;\r\n \t charset=x\r\nContent-Length: 0\r\n",
         {"response 200 OK v11 len=0 type=text/html; charset=x no-body", "complete", "result=1"}, "",
         parse + "got malformed field line:  \\x09 charset=x\n"},
        {"lines folded twice with lone LF", "Content-Type: a\n\tb\n c\nContent-Length: 0\n",
         {"response 200 OK v11 len=0 type=a b c no-body", "complete", "result=1"}, "",
         parse + "got malformed field line: \\x09b\n"},
        {"a folded length", "Content-Length:\r\n 2\r\n",
         {"response 200 OK v11 len=2 body", "data:ok", "complete", "result=1"}, "",
         parse + "got bad content length, line: Content-Length:\n"},
        {"a fold that adds a second length", "Content-Length: 2\r\n 2\r\n", {"result=-1"},
         parse + "got bad content length, line: Content-Length: 2 2\n", parse + "got malformed field line:  2\n"},
        {"a folded close", "Connection: keep-alive,\r\n close\r\nContent-Length: 2\r\n",
         {"response 200 OK v11 len=2 body", "data:ok", "complete", "close", "result=1"}, "",
         parse + "got malformed field line:  close\n"},
    };
    for (const fold_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body "ok" follows every head.
        expect_rx_reporting(std::string(ok_head) + "Host: h\r\n" + c.fields + "\r\nok", client(), c.client,
                            c.client_report);
        // The server gets the same fields in a GET and must refuse every fold with its 400 and
        // close.
        expect_rx_reporting("GET / HTTP/1.1\r\nHost: h\r\n" + c.fields + "\r\n", server_options(),
                            {"result=0", bad_request, "close"}, c.server_report);
    }
    // A fold right after the start line makes the client fail too, quoting the line with its
    // leading blank.
    expect_rx_reporting(std::string(ok_head) + " X-A: a\r\nContent-Length: 0\r\n\r\n", client(), {"result=-1"},
                        parse + "got malformed field line:  X-A: a\n");
    // In a trailer too: read, unfolded and dropped, and the next message read.
    expect_rx(std::string(chunked_head) + "1\r\nx\r\n0\r\nX-T: a\r\n b\r\n\r\n" + ok_head + "Content-Length: 0\r\n\r\n",
              client(),
              {"response 200 OK v11 chunked body", "data:x", "complete", "response 200 OK v11 len=0 no-body", "complete",
               "result=1"});
}

// A field line longer than the line buffer whose field frames nothing (as
// a CDN's long Set-Cookie) is dropped whole with one report, in both
// roles; a framing field's line stays malformed, never cut, and so does a
// line that is no field line.  The head limit counts the dropped bytes.
TEST(HttpRx, LongFieldLines)
{
    // Report for an overlong line that is not dropped: a framing field, or a line that is no field
    // line.
    const std::string rx = "Warning in tarq_http_data_processor_oline::process_rx_data_block(), ";
    const std::string too_long = rx + "got line longer than 5999 characters.\n";
    // Report for a dropped field line; it names only the field, such as 'X-Pad'.
    const std::string dropped = rx + "dropped field line longer than 5999 characters: ";
    const std::string bad_request =
        "sent:HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Pads start with 'v' to exactly length characters, the line end not counted; length must be
    // at least start.size().
    auto line_of = [](const std::string& start, int length) { return start + std::string(length - start.size(), 'v'); };
    // server_takes and client_takes say whether each role reads past the line. 'at the buffer' is
    // exactly http_max_line_chars long and is taken silently; one more character and the line is
    // dropped. Host frames a request, so the server refuses it while the client drops it. The last
    // row is as long as the whole head limit: it is dropped, yet counted, so the head is refused
    // as too long.
    struct long_case {
        const char* name;
        std::string line; // without its line end
        bool server_takes;
        bool client_takes;
        std::string server_report;
        std::string client_report;
    } cases[] = {
        {"at the buffer", line_of("X-Pad: ", http_max_line_chars), true, true, "", ""},
        {"one past", line_of("X-Pad: ", http_max_line_chars + 1), true, true, dropped + "X-Pad\n", dropped + "X-Pad\n"},
        {"a CDN's cookie", line_of("set-cookie: a=", 7000), true, true, dropped + "set-cookie\n",
         dropped + "set-cookie\n"},
        {"past the buffer by folds", "Link: <a>" + [] {
             // Appends six-byte folds (CRLF, blank, '<b>') until at least 10000 bytes. A client
             // unfolds them into one Link line past the buffer, while a server refuses the first
             // fold.
             std::string folds;
             while (folds.size() < 10000)
                 folds += "\r\n <b>";
             return folds;
         }(), false, true, "Warning in tarq_http_data_processor_oline::header_line_parse(), got malformed field line:  <b>\n",
         dropped + "Link\n"},
        {"Content-Length", "Content-Length: " + std::string(6000, '0') + "5", false, false, too_long, too_long},
        {"Transfer-Encoding", "Transfer-Encoding:" + std::string(6000, ' ') + "chunked", false, false, too_long,
         too_long},
        {"Connection", "Connection: " + line_of("keep-alive, ", 6000) + ", close", false, false, too_long, too_long},
        {"Host frames a request only", line_of("Host: ", 6000), false, true, too_long, dropped + "Host\n"},
        {"no field line", line_of("X-Pad ", 6000), false, false, too_long, too_long},
        {"past the head limit", line_of("X-Pad: ", http_max_head_bytes), false, false,
         dropped + "X-Pad\n" + rx + "message head longer than 65536 bytes.\n",
         dropped + "X-Pad\n" + rx + "message head longer than 65536 bytes.\n"},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.name);
        // X-After follows the long line, so a server that drops it must still read the next field
        // and the head's end.
        expect_rx_reporting("GET / HTTP/1.1\r\nHost: h\r\n" + c.line + "\r\nX-After: 1\r\n\r\n", server_options(),
                            c.server_takes ? std::vector<std::string>{"request GET path= host=h v11 no-body", "complete",
                                                                      "result=1"}
                                           : std::vector<std::string>{"result=0", bad_request, "close"},
                            c.server_report);
        // The client's head ends with Content-Length 2, so the body 'ok' shows reading went on
        // past the dropped line.
        expect_rx_reporting(std::string(ok_head) + c.line + "\r\nContent-Length: 2\r\n\r\nok", client(),
                            c.client_takes ? std::vector<std::string>{"response 200 OK v11 len=2 body", "data:ok",
                                                                      "complete", "result=1"}
                                           : std::vector<std::string>{"result=-1"},
                            c.client_report);
    }
    // A trailer line: dropped the same way.
    expect_rx_reporting(std::string(chunked_head) + "1\r\nx\r\n0\r\n" + line_of("X-T: ", 6500) + "\r\n\r\n" + ok_head
                            + "Content-Length: 0\r\n\r\n",
                        client(),
                        {"response 200 OK v11 chunked body", "data:x", "complete", "response 200 OK v11 len=0 no-body",
                         "complete", "result=1"},
                        dropped + "X-T\n");
}

// A response body is decoded from chunked alone: the request offered no
// other coding, and coded bytes would reach the file as they are.  A
// response without body may name any codings.
TEST(HttpRx, CodingsAClientCannotDecode)
{
    // Prefix for refused codings; the list is quoted with each comma turned to a blank.
    const std::string refused = "Warning in tarq_http_data_processor_oline::process_rx_data_block(), refused transfer "
                                "codings '";
    // With a body, any coding but a single final chunked is refused, whether in one field or two,
    // with or without a Content-Length. The 304 row shows that a response without a body passes
    // with the same list, and the next response is read.
    struct coding_case {
        const char* name;
        std::string input;
        std::vector<std::string> expect;
        std::string report;
    } cases[] = {
        {"gzip, chunked", std::string(ok_head) + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         {"result=-1"}, refused + "gzip  chunked'.\n"},
        {"gzip alone", std::string(ok_head) + "Transfer-Encoding: gzip\r\n\r\nabc", {"result=-1"}, refused + "gzip'.\n"},
        {"over two fields",
         std::string(ok_head) + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         {"result=-1"}, refused + "gzip chunked'.\n"},
        {"chunked not last, with a length",
         std::string(ok_head) + "Transfer-Encoding: chunked, gzip\r\nContent-Length: 2\r\n\r\n3\r\nabc", {"result=-1"},
         refused + "chunked  gzip'.\n"},
        {"identity", "HTTP/1.0 200 OK\r\nTransfer-Encoding: identity\r\n\r\nabc", {"result=-1"},
         refused + "identity'.\n"},
        {"a 304 names the codings it would have had",
         "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + std::string(ok_head)
             + "Content-Length: 0\r\n\r\n",
         {"response 304 Not Modified v11 chunked no-body", "complete", "response 200 OK v11 len=0 no-body", "complete",
          "result=1"},
         ""},
    };
    for (const coding_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rx_reporting(c.input, client(), c.expect, c.report);
    }
}

// RFC 9112 section 7.1.1: chunk-ext = *( BWS ";" BWS name [ BWS "=" BWS
// ( token / quoted-string ) ] ).
TEST(HttpRx, ChunkExtensions)
{
    // Prefix of the report for a refused chunk-size line; the rest is the line as log_shown quotes
    // it.
    const std::string bad = "Warning in tarq_http_data_processor_oline::process_rx_data_block(), got bad chunk size line: ";
    // Taken: blanks around ';' and '=', token and quoted values, a backslash escape inside quotes,
    // and several extensions. Refused: an empty name, '=' with no value, a blank inside a token
    // value, an unclosed quote or one whose last quote is escaped, text after a closing quote, and
    // '(' as a value character.
    struct extension_case {
        std::string extension;
        bool taken;
    } cases[] = {
        {";a", true},
        {" ; a = b ;c;d=\"x\\\"; y\"\t", true},
        {";a=\"\"", true},
        {";a=b;c", true},
        {";", false},
        {";;a", false},
        {"; =b", false},
        {";a=", false},
        {";a=b c", false},
        {";a=\"b", false},
        {";a=\"b\\\"", false},
        {";a=\"b\"c", false},
        {";a=(b)", false},
        {";a b", false},
    };
    for (const extension_case& c : cases) {
        SCOPED_TRACE(c.extension);
        // A refused extension fails the client after the chunked head line, before any data.
        expect_rx_reporting(std::string(chunked_head) + "5" + c.extension + "\r\nhello\r\n0\r\n\r\n", client(),
                            c.taken ? std::vector<std::string>{"response 200 OK v11 chunked body", "data:hello",
                                                               "complete", "result=1"}
                                    : std::vector<std::string>{"response 200 OK v11 chunked body", "result=-1"},
                            c.taken ? "" : bad + log_shown("5" + c.extension) + "\n");
    }
}

// A framing error in a head, a chunk line or a trailer ends reading for
// good: bytes fed afterwards that would complete a message, had the engine
// read on, are never parsed.
TEST(HttpRx, FramingErrorsStick)
{
    // The 400 a server sends when nothing was answered before the error.
    const std::string bad_request =
        "sent:HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string post = "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string next = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
    // The head line of the chunked POST, with its 100 continue queued.
    const std::string request_body = "request POST path=a host=h v11 chunked body queued:HTTP/1.1 100 continue\r\n"
                                     "\r\n";
    const std::string bad_request_after_100 = "sent:HTTP/1.1 100 continue\r\n\r\nHTTP/1.1 400 Bad Request\r\n"
                                              "Content-Length: 0\r\nConnection: close\r\n\r\n";
    // first and second are fed as two runs on one recorder. The second run's list holds the lines
    // of both runs, each ending in its result, so the second result is always -1. answers has the
    // recorder answer each request on completion.
    struct stick_case {
        const char* name;
        bool server;
        std::string first;
        std::string second;
        std::vector<std::string> expect;
        bool answers = false; // the server answers each request once it is complete
    } cases[] = {
        {"text after chunk data", false, std::string(chunked_head) + "5\r\nhelloX\r\n", "\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "data:hello", "result=-1", "result=-1"}},
        {"a bad chunk size", false, std::string(chunked_head) + "zz\r\n", "5\r\nhello\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "result=-1", "result=-1"}},
        {"a bad chunk extension", false, std::string(chunked_head) + "5;\r\n", "hello\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "result=-1", "result=-1"}},
        {"a chunk line ended by LF", false, std::string(chunked_head) + "5\n", "5\r\nhello\r\n0\r\n\r\n",
         {"response 200 OK v11 chunked body", "result=-1", "result=-1"}},
        // A client's field line ends at the next line's first byte.
        {"a malformed trailer", false, std::string(chunked_head) + "0\r\nX-T 1\r\nX-U: 1\r\n",
         "\r\n" + std::string(ok_head) + "Content-Length: 0\r\n\r\n",
         {"response 200 OK v11 chunked body", "complete", "result=-1", "result=-1"}},
        {"a malformed head", false, std::string(ok_head) + "X-T 1\r\nX-U: 1\r\n",
         "\r\n" + std::string(ok_head) + "Content-Length: 0\r\n\r\n", {"result=-1", "result=-1"}},
        {"a request body", true, post + "5\r\nhelloX\r\n", "\r\n0\r\n\r\n" + next,
         {request_body, "data:hello", "result=0", bad_request_after_100, "close", "result=-1"}},
        {"a request trailer", true, post + "0\r\nX-T 1\r\n", "\r\n" + next,
         {request_body, "complete", "result=0", bad_request_after_100, "close", "result=-1"}},
        {"a request trailer after the answer began", true, post + "0\r\nX-T 1\r\n", "\r\n" + next,
         {request_body, "complete", "result=-1", "result=-1"}, true},
        {"a request head", true, "GET /a HTTP/1.1\r\nX-T 1\r\n", "\r\n" + next,
         {"result=0", bad_request, "close", "result=-1"}},
    };
    for (const stick_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (http_feed_mode mode : {feed_whole_block, feed_byte_by_byte}) {
            SCOPED_TRACE(mode == feed_whole_block ? "one block" : "byte by byte");
            log_capture log(debug_level_errors);
            http_rx_options options = c.server ? server_options() : client();
            options.answer = c.answers;
            http_recorder recorder(options);
            // The first run's list is not checked on its own, since the second run's list holds it
            // as well.
            recorder.run(c.first, mode);
            EXPECT_EQ(recorder.run(c.second, mode), c.expect);
            // failed must stay 1, so the second stream's bytes were refused, not parsed.
            EXPECT_EQ(recorder.engine.failed, 1);
        }
    }
}

// The driver's own check that nothing is read after a message that ends
// the connection, judged from the bytes received, the bytes sent and the
// set-up: an engine that lost its close rule (here the flag of it cleared
// once the message is complete) reads on, and whatever comes of that (a
// head, a refusal, a failure, bytes kept for later) is a violation.
TEST(HttpRxDriver, SeesAnyReadingAfterTheEnd)
{
    // Two requests, neither of which says anything about the close.
    const std::string get_a = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string get_b = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
    // ending must end the connection by itself, and after is what follows it. framing sets how the
    // recorder's answer is framed; answer_by_close makes the answer end the connection.
    struct after_end_case {
        const char* name;
        bool server;
        bool http_1_0_mode;
        std::string ending; // the message that ends the connection
        std::string after;  // what the engine must not read
        http_rx_options::answer_framing_t framing = http_rx_options::answer_empty;
    } cases[] = {
        {"a failure", false, false, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "JUNK\r\n\r\n"},
        {"a head", false, false, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
         std::string(ok_head) + "Content-Length: 0\r\n\r\n"},
        {"a refusal", true, false, "GET /a HTTP/1.0\r\n\r\n", "JUNK\r\n\r\n"},
        {"a request after an answer in HTTP/1.0 mode", true, true, get_a, get_b},
        // Neither request asks for the close: the answer does.
        {"a request after an answer framed by the close", true, false, get_a, get_b, http_rx_options::answer_by_close},
    };
    for (const after_end_case& c : cases) {
        SCOPED_TRACE(c.name);
        http_rx_options options = c.server ? server_options() : client();
        options.http_1_0_mode = c.http_1_0_mode;
        options.answer = true;
        options.answer_framing = c.framing;
        http_rx_driver driver(options);
        // The message that ends the connection; no violation is expected yet.
        driver.feed(reinterpret_cast<const unsigned char*>(c.ending.data()), c.ending.size(), 1);
        EXPECT_EQ(driver.violations, std::vector<std::string>());
        // Clearing rx_closed stands in for the lost close rule, so the engine reads on. The driver
        // must still flag this as 'after-end'.
        driver.engine.rx_closed = 0;
        driver.feed(reinterpret_cast<const unsigned char*>(c.after.data()), c.after.size(), 1);
        EXPECT_EQ(driver.violations, std::vector<std::string>({"after-end"}));
    }

    // The answer that says close is on its way, its body framed by the
    // close still open: the engine keeps the next request for later, to be
    // read once the body is out.
    http_rx_driver driver(server_options());
    driver.feed(reinterpret_cast<const unsigned char*>(get_a.data()), get_a.size(), 0);
    // An answer of length -1, framed by the close, with its body left open (false) after five
    // bytes.
    driver.respond(-1, "BBBBB", false);
    driver.pump();
    driver.engine.rx_closed = 0;
    // The engine keeps get_b for later and returns http_rx_waits_for_answer; even that counts as
    // reading after the end.
    EXPECT_EQ(driver.feed(reinterpret_cast<const unsigned char*>(get_b.data()), get_b.size(), 0),
              http_rx_waits_for_answer);
    EXPECT_EQ(driver.violations, std::vector<std::string>({"after-end"}));

    // What is sent around the driver would leave the answers unread.
    http_rx_driver bypassed(server_options());
    bypassed.feed(reinterpret_cast<const unsigned char*>(get_a.data()), get_a.size(), 0);
    bypassed.respond(0);
    // drain_tx takes the answer's bytes straight from the engine, past the driver. The driver
    // never sees them and reports 'unseen-tx' once the next request comes.
    drain_tx(bypassed.engine);
    bypassed.feed(reinterpret_cast<const unsigned char*>(get_b.data()), get_b.size(), 0);
    EXPECT_EQ(bypassed.violations, std::vector<std::string>({"unseen-tx"}));
}

// One reader takes a start line whole, or leaves every field as it was.
TEST(HttpRx, StartLines)
{
    // Each row names a parser, whether it takes the line, and the fields a taken line must leave.
    // 'HTTP/1.1 200 OK' is refused by parse_request_args, as a request line is by
    // parse_response_args.
    struct start_case {
        const char* line;
        bool response; // parse_response_args, else parse_request_args
        bool taken;
        // What a taken line gives; a refused one leaves the fields alone.
        const char* version = "";
        int number = 0;
        int status = 0;
        const char* reason = "";
        const char* method = "";
        const char* host = "";
        const char* path = "";
        const char* query = "";
    } cases[] = {
        {"HTTP/1.1 200 OK", true, true, "HTTP/1.1", 11, 200, "OK", "", "", "", ""},
        {"HTTP/1.1 200 ", true, true, "HTTP/1.1", 11, 200, "", "", "", "", ""},
        {"HTTP/1.0 404  Not\tFound ", true, true, "HTTP/1.0", 10, 404, "Not\tFound ", "", "", "", ""},
        {"HTTP/0.9 100 x", true, true, "HTTP/0.9", 0, 100, "x", "", "", "", ""},
        {"HTTP/2.0 599 x", true, true, "HTTP/2.0", 20, 599, "x", "", "", "", ""},
        // A major version 0 is never 1.1.
        {"HTTP/0.0 200 x", true, true, "HTTP/0.0", 0, 200, "x", "", "", "", ""},
        {"GET /a/b?x=1 HTTP/1.1", false, true, "HTTP/1.1", 11, 0, "", "GET", "", "a/b", "x=1"},
        {"GET http://h.example/c HTTP/1.0", false, true, "HTTP/1.0", 10, 0, "", "GET", "h.example", "c", ""},
        {"HTTP/1.1 200", true, false},
        {"HTTP/1.1 000 Zero", true, false},
        // RFC 9110 section 15: three digits from 100 to 599.
        {"HTTP/1.1 099 x", true, false},
        {"HTTP/1.1 600 x", true, false},
        {"HTTP/1.1 20 OK", true, false},
        {"HTTP/1.1 2000 OK", true, false},
        {"HTTP/1.10 200 OK", true, false},
        {"HTTP/1.1  200 OK", true, false},
        {"http/1.1 200 OK", true, false},
        {"GET /a HTTP/1.1", true, false},
        {"GET /a", false, false},
        {"GET /a HTTP/1.1 ", false, false},
        {"GET  /a HTTP/1.1", false, false},
        {"G(T /a HTTP/1.1", false, false},
        {"GET /a HTTP/1.x", false, false},
        {"HTTP/1.1 200 OK", false, false},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh engine per row.
        tarq_http_data_processor_oline engine;
        // What an earlier message left.
        ASSERT_EQ(engine.parse_request_args("PUT /old/p?q HTTP/1.0"), 1);
        // status_code, reason_phrase and host are set by hand, since a request line sets no status
        // or reason and the old path-only target names no host.
        engine.status_code = 7;
        strcpy(engine.reason_phrase, "old");
        strcpy(engine.host, "old.example");
        // Returns 1 for a taken line and 0 for a refused one.
        int taken = c.response ? engine.parse_response_args(c.line) : engine.parse_request_args(c.line);
        EXPECT_EQ(taken, c.taken ? 1 : 0);
        // A refused line must leave every field as the old request line set it, start_line
        // included.
        if (!c.taken) {
            EXPECT_STREQ(engine.start_line.data, "PUT /old/p?q HTTP/1.0");
            EXPECT_STREQ(engine.http_version, "HTTP/1.0");
            EXPECT_EQ(engine.http_version_number, 10);
            EXPECT_EQ(engine.status_code, 7);
            EXPECT_STREQ(engine.reason_phrase, "old");
            EXPECT_STREQ(engine.method, "PUT");
            EXPECT_STREQ(engine.host, "old.example");
            EXPECT_STREQ(engine.path, "old/p");
            EXPECT_STREQ(engine.query, "q");
            continue;
        }
        // A taken line replaces every field and clears those its kind does not set: a response
        // leaves method, host, path and query empty, and a request leaves status 0 and an empty
        // reason. http_version_number is 11, 10, 0 for major version 0, and 20 for 2.0.
        EXPECT_STREQ(engine.start_line.data, c.line);
        EXPECT_STREQ(engine.http_version, c.version);
        EXPECT_EQ(engine.http_version_number, c.number);
        EXPECT_EQ(engine.status_code, c.status);
        EXPECT_STREQ(engine.reason_phrase, c.reason);
        EXPECT_STREQ(engine.method, c.method);
        EXPECT_STREQ(engine.host, c.host);
        EXPECT_STREQ(engine.path, c.path);
        EXPECT_STREQ(engine.query, c.query);
    }
}

// Framing two peers could read differently (RFC 9112 sections 6.1, 6.3):
// the chunks frame the body and the connection ends after the message (a
// server's once its answer has gone), or the message is malformed.  What a peer framing by the length took for body
// is never read as a message of its own, nor is anything behind a message
// after which the connection ends.
TEST(HttpRx, FramingThatCannotBeSmuggled)
{
    // Read as chunks, its '0' line ends the body; read by a length of its own size, all of it is
    // body. Either way, '/hidden' must never come out as a request.
    const std::string hidden = "0\r\n\r\nGET /hidden HTTP/1.1\r\nHost: h\r\n\r\n";
    // The decimal size of hidden, used as the Content-Length so that a peer framing by length
    // takes all of hidden as body.
    const std::string length = std::to_string(hidden.size());
    const std::string bad_request =
        "sent:HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string next = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
    // With both length and chunks, the chunks frame the message and nothing after it is read;
    // differing lengths get a 400. HTTP/1.0 and 0.x requests are the last ones read, even with
    // keep-alive, and a control byte after close makes the head malformed.
    run_table({
        {"length and chunks",
         "GET /a HTTP/1.1\r\nHost: h\r\nContent-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n\r\n" + hidden,
         {"request GET path=a host=h v11 len=" + length + " chunked body", "complete", "result=1"}},
        {"chunks frame an HTTP/1.0 request too",
         "GET /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n" + hidden,
         {"request GET path=a v10 len=0 chunked body", "complete", "result=1"}},
        {"differing length fields",
         "GET /a HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: " + length + "\r\n\r\n" + hidden,
         {"result=0", bad_request, "close"}},
        {"differing lengths in a list", "GET /a HTTP/1.1\r\nHost: h\r\nContent-Length: 0, " + length + "\r\n\r\n" + hidden,
         {"result=0", bad_request, "close"}},
        {"a request asking for the close is the last one read", "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n" + next,
         {"request GET path=a host=h v11 no-body", "complete", "result=1"}},
        // Its answer says close (RFC 9112 section 9.3), keep-alive or not.
        {"HTTP/1.0 is the last request read", "GET /a HTTP/1.0\r\n\r\n" + next,
         {"request GET path=a v10 no-body", "complete", "result=1"}},
        {"HTTP/1.0 with keep-alive as well", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + next,
         {"request GET path=a v10 no-body", "complete", "result=1"}},
        {"HTTP/0.9 as well", "GET /a HTTP/0.9\r\n\r\n" + next, {"request GET path=a v0 no-body", "complete", "result=1"}},
        {"HTTP/0.0 as well", "GET /a HTTP/0.0\r\n\r\n" + next, {"request GET path=a v0 no-body", "complete", "result=1"}},
        {"a close with a control byte behind it", "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\x0b\r\n\r\n" + next,
         {"result=0", bad_request, "close"}},
    }, server_options());
    http_rx_options answering = server_options();
    answering.answer = true;
    // Content-Length 3 and the list '3, 3' count as one length. After 'abc' the next request is
    // read normally, and both are answered with ok_answer, sent together at the end.
    expect_rx("GET /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc" + next, answering,
              {"request GET path=a host=h v11 len=3 body", "data:abc", "complete",
               "request GET path=next host=h v11 no-body queued:" + ok_answer, "complete", "result=1",
               "sent:" + ok_answer + ok_answer});

    // A client closes after such a response and reads nothing behind it.
    run_table({
        {"length and chunks",
         std::string(ok_head) + "Content-Length: 40\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + ok_head
             + "Content-Length: 1\r\n\r\nz",
         {"response 200 OK v11 len=40 chunked body", "data:abc", "complete", "close", "result=1"}},
        {"the same length repeated", std::string(ok_head) + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nab",
         {"response 200 OK v11 len=2 body", "data:ab", "complete", "result=1"}},
        {"a response that says close is the last one read",
         std::string(ok_head) + "Connection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nz" + ok_head
             + "Content-Length: 1\r\n\r\ny",
         {"response 200 OK v11 len=1 body", "data:z", "complete", "close", "result=1"}},
        {"a folded close as well",
         std::string(ok_head) + "Connection: keep-alive,\r\n close\r\nContent-Length: 1\r\n\r\nz" + ok_head
             + "Content-Length: 1\r\n\r\ny",
         {"response 200 OK v11 len=1 body", "data:z", "complete", "close", "result=1"}},
        {"HTTP/1.0 is the last response read",
         "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nz" + std::string(ok_head) + "Content-Length: 1\r\n\r\ny",
         {"response 200 OK v10 len=1 body", "data:z", "complete", "close", "result=1"}},
        {"HTTP/0.9 as well", "HTTP/0.9 200 OK\r\nContent-Length: 0\r\n\r\n" + std::string(ok_head) + "\r\n",
         {"response 200 OK v0 len=0 no-body", "complete", "close", "result=1"}},
        {"HTTP/0.0 as well", "HTTP/0.0 200 OK\r\nContent-Length: 0\r\n\r\n" + std::string(ok_head) + "\r\n",
         {"response 200 OK v0 len=0 no-body", "complete", "close", "result=1"}},
    }, client());
}

// A head longer than http_max_head_bytes is malformed, whatever it holds;
// chunk lines and a trailer have the same bound.  The engine stops reading
// there, so a head that never ends costs no more than the limit.
TEST(HttpRx, HeadLimit)
{
    // Held as an int so the size arithmetic below stays in int.
    const int limit = http_max_head_bytes;
    // A head of exactly `size` bytes, padded by field lines of about 4000
    // bytes each, well within a line's bound.
    auto head_of = [](const std::string& start, int size) {
        // Starts with the start line plus Content-Length 0, so a head at the limit has no body.
        std::string head = start + "Content-Length: 0\r\n";
        // Bytes left for padding, with two bytes kept aside for the final empty line. For ok_head
        // (17 bytes), 'Content-Length: 0\r\n' (19 bytes) and size 8010: pad = 8010 - 36 - 2 =
        // 7972.
        int pad = size - static_cast<int>(head.size()) - 2;
        // Rounds up, so no pad line needs more than 4000 bytes: 7972 gives (7972 + 3999) / 4000 =
        // 2 lines.
        int lines = (pad + 3999) / 4000;
        // Each line takes an equal share, one byte more for the first pad % lines of them, less
        // the 9 bytes of 'X-Pad: ' and CRLF. So 7972 gives two lines of 3986 bytes with 3977 'p'
        // each, and the head is 36 + 7972 + 2 = 8010 bytes.
        for (int i = 0; i < lines; ++i)
            head += "X-Pad: " + std::string(pad / lines + (i < pad % lines ? 1 : 0) - 9, 'p') + "\r\n";
        return head + "\r\n";
    };
    // A request head of Cookie lines, each with two cookies, grown to 590000 bytes or more, many
    // times the limit.
    std::string cookie_flood = "GET / HTTP/1.1\r\n";
    for (int n = 0; cookie_flood.size() < 590000; ++n)
        cookie_flood += "Cookie: a" + std::to_string(n) + "=1; b" + std::to_string(n) + "=2\r\n";
    const std::string head_too_long = "Warning in tarq_http_data_processor_oline::process_rx_data_block(), message "
                                      "head longer than 65536 bytes.\n";
    const std::string chunks_too_long = "Warning in tarq_http_data_processor_oline::process_rx_data_block(), chunk "
                                        "lines or trailer longer than 65536 bytes.\n";
    const std::string bad_request =
        "sent:HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n";
    const std::string too_long_line =
        "Warning in tarq_http_data_processor_oline::process_rx_data_block(), got line longer than 5999 characters.\n";
    // Repeats line until the text holds at least total bytes, so it can pass total by less than
    // one line.
    auto lines_of = [](const std::string& line, int total) {
        std::string text;
        while (static_cast<int>(text.size()) < total)
            text += line;
        return text;
    };
    // report is the exact log each row must leave. Empty lines before the start line count toward
    // the limit, and a line with no end stops at the line buffer. The cookie flood first reports
    // the cookie cap, then the head limit. 'many small chunks' has 20000 chunks with six bytes of
    // lines each, 120000 bytes, well past the 65536 the chunk report names, yet it completes.
    struct limit_case {
        const char* name;
        bool server;
        std::string input;
        std::vector<std::string> expect;
        std::string report;
    } cases[] = {
        {"at the limit", false, head_of(ok_head, limit), {"response 200 OK v11 len=0 no-body", "complete", "result=1"}, ""},
        {"one byte over", false, head_of(ok_head, limit + 1), {"result=-1"}, head_too_long},
        {"request at the limit", true, head_of(get, limit),
         {"request GET path= host=h v11 len=0 no-body", "complete", "result=1"}, ""},
        {"request one byte over", true, head_of(get, limit + 1), {"result=0", bad_request, "close"}, head_too_long},
        {"blank lines before the start line", false, std::string(limit, '\n') + ok_head + "\r\n", {"result=-1"},
         head_too_long},
        {"many lines", false, ok_head + lines_of("X-Many: x\r\n", limit), {"result=-1"}, head_too_long},
        // A single line stops at the line buffer, long before the limit.
        {"a line without end", false, ok_head + std::string(1 << 20, 'x'), {"result=-1"}, too_long_line},
        {"a cookie flood", true, cookie_flood, {"result=0", bad_request, "close"},
         "Warning in tarq_http_data_processor_oline::extract_received_cookies(), more than 50 received cookies, the "
         "rest dropped.\n" + head_too_long},
        {"a chunk extension without end", false, std::string(chunked_head) + "5;" + std::string(limit, 'e'),
         {"response 200 OK v11 chunked body", "result=-1"}, too_long_line},
        {"a trailer without end", false, std::string(chunked_head) + "0\r\n" + lines_of("X: t\r\n", limit),
         {"response 200 OK v11 chunked body", "complete", "result=-1"}, chunks_too_long},
        // Each data piece starts the count anew.
        {"many small chunks", false, std::string(chunked_head) + [] {
             // Twenty thousand one-byte chunks, each '1', CRLF, 'c', CRLF, then the last chunk.
             std::string chunks;
             for (int n = 0; n < 20000; ++n)
                 chunks += "1\r\nc\r\n";
             return chunks + "0\r\n\r\n";
         }(),
         {"response 200 OK v11 chunked body", "data:" + std::string(20000, 'c'), "complete", "result=1"}, ""},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row picks its role's options; the report must match in both feed modes.
        expect_rx_reporting(c.input, c.server ? server_options() : client(), c.expect, c.report);
    }
}

// After the 400 the rest is ignored; once it has been sent the engine is
// closed and failed.
TEST(HttpRx, ServerDiscardsAfter400)
{
    http_rx_options options;
    options.server = true;
    http_recorder recorder(options);
    auto feed = [&](const std::string& text) {
        return recorder.engine.process_rx_data_block(reinterpret_cast<const unsigned char*>(text.data()),
                                                     static_cast<int>(text.size()));
    };
    // The request line has no version, so the engine takes the error on itself (0) with its 400
    // queued. The valid request behind it is discarded.
    EXPECT_EQ(feed("GET /\r\nGET /ok HTTP/1.1\r\n\r\n"), 0);
    // Input after the 400 is accepted (1) yet ignored: lines() stays empty.
    EXPECT_EQ(feed("GET /ok HTTP/1.1\r\n\r\n"), 1);
    EXPECT_TRUE(recorder.lines().empty());
    // Draining the 400 is what brings the close line and sets failed.
    EXPECT_NE(recorder.drain(), "");
    EXPECT_EQ(recorder.lines(), std::vector<std::string>({"close"}));
    EXPECT_EQ(recorder.engine.failed, 1);
    // After the close, the engine refuses input with -1.
    EXPECT_EQ(feed("GET /ok HTTP/1.1\r\n\r\n"), -1);
}

TEST(HttpRx, ServerQueues100ContinueBeforeTheMessage)
{
    // The recorder appends what is queued to the head line, so the 100 shows there; sent shows it
    // going out after the result.
    const std::string continue_line = " queued:HTTP/1.1 100 continue\r\n\r\n";
    const std::string sent = "sent:HTTP/1.1 100 continue\r\n\r\n";
    http_rx_options server;
    server.server = true;
    // An HTTP/1.1 request with a body or with Expect gets a 100 continue; an HTTP/1.0 request or a
    // GET without Expect gets none.
    run_table({
        {"HTTP/1.1 POST", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok",
         {"request POST path=a host=h v11 len=2 body" + continue_line, "data:ok", "complete", "result=1", sent}},
        {"HTTP/1.1 GET with Expect", "GET /a HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n",
         {"request GET path=a host=h v11 no-body" + continue_line, "complete", "result=1", sent}},
        {"HTTP/1.0 POST", "POST /a HTTP/1.0\r\nContent-Length: 2\r\n\r\nok",
         {"request POST path=a v10 len=2 body", "data:ok", "complete", "result=1"}},
        {"GET without Expect", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n",
         {"request GET path=a host=h v11 no-body", "complete", "result=1"}},
    }, server);

    // http_1_0_mode queues no 100, even for an HTTP/1.1 POST.
    server.http_1_0_mode = true;
    expect_rx("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok", server,
              {"request POST path=a host=h v11 len=2 body", "data:ok", "complete", "result=1"});
}

// RFC 9112 section 9.3.2: a server answers pipelined requests in order, so
// it takes up the next request only once the answer to the one before is
// complete; until then its bytes wait with the transport.  Each step is
// followed by a pump, as a transport sends whatever it can.
TEST(HttpRx, ServerTakesUpTheNextRequestOnlyOnceTheAnswerIsComplete)
{
    // A step either feeds request bytes, begins an answer with respond, or gives more body with
    // more; ends says whether the body ends after text.
    struct step {
        enum { feed, respond, more } kind;
        std::string text; // feed: the bytes; respond, more: body bytes
        int length;       // respond: the answer's length
        bool ends;        // respond, more: the body ends after the text
    };
    const std::string a = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string post_b = "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok";
    const std::string continue_100 = "HTTP/1.1 100 continue\r\n\r\n";
    // Builds an expected answer head with the given framing lines and no body.
    auto answer = [](const std::string& framing) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n" + framing + "\r\n";
    };
    const std::string head_a = "request GET path=a host=h v11 no-body";
    // The POST's head line as recorded, with its 100 continue queued at the head.
    const std::string head_b = "request POST path=b host=h v11 len=2 body queued:" + continue_100;
    // wire is every byte pumped out over all steps, and lines holds the recorder's events. In the
    // first row both requests arrive together, yet the wire holds a's answer, then b's 100
    // continue, then b's answer: b is taken up only once a's answer is complete.
    struct pipeline_case {
        const char* name;
        bool chunked_tx;
        bool http_1_0_mode;
        std::vector<step> steps;
        std::string wire;
        std::vector<std::string> lines;
    } cases[] = {
        {"the next request arrived before the answer", false, false,
         {{step::feed, a + post_b, 0, true}, {step::respond, "B", 1, true}, {step::respond, "", 0, true}},
         answer("Content-Length: 1\r\n") + "B" + continue_100 + answer("Content-Length: 0\r\n"),
         {head_a, "complete", head_b, "data:ok", "complete"}},
        {"it arrives while a body of known length is on its way", false, false,
         {{step::feed, a, 0, true}, {step::respond, "BBBBB", 10, false}, {step::feed, post_b, 0, true},
          {step::more, "BBBBB", 0, true}, {step::respond, "", 0, true}},
         answer("Content-Length: 10\r\n") + "BBBBBBBBBB" + continue_100 + answer("Content-Length: 0\r\n"),
         {head_a, "complete", head_b, "data:ok", "complete"}},
        {"it arrives while chunks are on their way", true, false,
         {{step::feed, a, 0, true}, {step::respond, "BBBBB", 10, false}, {step::feed, post_b, 0, true},
          {step::more, "BBBBB", 0, true}, {step::respond, "", 0, true}},
         answer("Transfer-Encoding: chunked\r\n") + "5\r\nBBBBB\r\n5\r\nBBBBB\r\n0\r\n\r\n" + continue_100
             + answer("Content-Length: 0\r\n"),
         {head_a, "complete", head_b, "data:ok", "complete"}},
        // An answer of unknown length ends the connection, and with it reading.
        {"it arrives while a body ended by the close is on its way", false, false,
         {{step::feed, a, 0, true}, {step::respond, "BBBBB", -1, false}, {step::feed, post_b, 0, true},
          {step::more, "BBBBB", 0, true}},
         answer("Connection: close\r\n") + "BBBBBBBBBB", {head_a, "complete", "close"}},
        {"a malformed request gets its 400 after the answer before it", false, false,
         {{step::feed, a, 0, true}, {step::respond, "BBBBB", 10, false}, {step::feed, "BAD\r\n\r\n", 0, true},
          {step::more, "BBBBB", 0, true}},
         answer("Content-Length: 10\r\n") + "BBBBBBBBBB"
             + "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         {head_a, "complete", "close"}},
        // What the next request says belongs to its own answer.
        {"the answer to HEAD has no body", false, false,
         {{step::feed, "HEAD /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n", 0, true},
          {step::respond, "BBBBB", 5, true}, {step::respond, "xyz", 3, true}},
         answer("Content-Length: 5\r\n") + answer("Content-Length: 3\r\n") + "xyz",
         {"request HEAD path=a host=h v11 no-body", "complete", "request GET path=b host=h v11 no-body", "complete"}},
        {"the next request's close is on its own answer", false, false,
         {{step::feed, a + "GET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 0, true},
          {step::respond, "", 0, true}, {step::respond, "", 0, true}},
         answer("Content-Length: 0\r\n") + answer("Content-Length: 0\r\nConnection: close\r\n"),
         {head_a, "complete", "request GET path=b host=h v11 no-body", "complete", "close"}},
        {"and so is an HTTP/1.0 request's", false, false,
         {{step::feed, a + "GET /b HTTP/1.0\r\n\r\n", 0, true}, {step::respond, "", 0, true},
          {step::respond, "", 0, true}},
         answer("Content-Length: 0\r\n") + answer("Content-Length: 0\r\nConnection: close\r\n"),
         {head_a, "complete", "request GET path=b v10 no-body", "complete", "close"}},
        // RFC 9112 section 9.6: after an answer that says close, no request
        // is read, and in HTTP/1.0 mode every answer says close.
        {"HTTP/1.0 mode reads one request", false, true,
         {{step::feed, a + "GET /b HTTP/1.1\r\nHost: h\r\n\r\n", 0, true}, {step::respond, "", 0, true}},
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         {head_a, "complete", "close"}},
    };
    for (const pipeline_case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log(debug_level_errors);
        http_rx_options options = server_options();
        options.http_1_0_mode = c.http_1_0_mode;
        http_recorder recorder(options);
        // Set before any step, so that in the chunked row respond frames a body of known length by
        // chunks.
        recorder.engine.chunked_tx_enabled = c.chunked_tx;
        std::string wire;
        for (const step& s : c.steps) {
            // feed only hands the bytes in; the engine may keep some waiting, as the check after
            // the loop shows.
            if (s.kind == step::feed)
                recorder.feed(reinterpret_cast<const unsigned char*>(s.text.data()), s.text.size(), 0);
            else if (s.kind == step::respond)
                EXPECT_EQ(recorder.respond(s.length, s.text, s.ends), 1);
            else
                recorder.more_body(s.text, s.ends);
            // A pump after each step, so wire shows the order in which bytes could leave.
            wire += recorder.pump();
        }
        EXPECT_EQ(wire, c.wire);
        EXPECT_EQ(recorder.lines(), c.lines);
        // No violation from the recorder's own checks on reading and sending.
        EXPECT_EQ(recorder.violations, std::vector<std::string>());
        // No message started too early, nothing cut short.
        EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
    }

    // The engine takes the first request and leaves the rest to the
    // transport; what waits is handed in again, and taken once answered.
    http_recorder recorder(server_options());
    const std::string both = a + post_b;
    tarq_http_data_processor_oline& engine = recorder.engine;
    // Both requests in one block: only a's bytes are taken, and the call returns
    // http_rx_waits_for_answer so the transport keeps post_b.
    EXPECT_EQ(engine.process_rx_data_block(reinterpret_cast<const unsigned char*>(both.data()),
                                           static_cast<int>(both.size())),
              http_rx_waits_for_answer);
    EXPECT_EQ(engine.rx_taken, static_cast<int>(a.size()));
    EXPECT_EQ(engine.rx_waits_for_answer(), 1);
    // post_b is handed in again before any answer: nothing is taken, and rx_taken is 0.
    EXPECT_EQ(engine.process_rx_data_block(reinterpret_cast<const unsigned char*>(post_b.data()),
                                           static_cast<int>(post_b.size())),
              http_rx_waits_for_answer);
    EXPECT_EQ(engine.rx_taken, 0);
    // The 204 has no body, so it completes a's answer at once and the engine no longer waits.
    ASSERT_EQ(engine.send_response(204, http_content_text_plain, 0, "No Content"), 1);
    EXPECT_EQ(engine.rx_waits_for_answer(), 0);
    // Now post_b is taken whole.
    EXPECT_EQ(engine.process_rx_data_block(reinterpret_cast<const unsigned char*>(post_b.data()),
                                           static_cast<int>(post_b.size())),
              1);
    EXPECT_EQ(engine.rx_taken, static_cast<int>(post_b.size()));
}

// RFC 9110 section 15.2: the 100 continue is interim; the close a request
// asked for comes with the final answer, after the 100 has been sent.
TEST(HttpRx, ServerClosesAfterTheFinalAnswerNotAfterThe100)
{
    http_recorder recorder(server_options());
    // The request asks for the close and has a body. Its 100 continue goes out after result=1,
    // with no close yet.
    EXPECT_EQ(recorder.run("POST /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
                           feed_whole_block),
              std::vector<std::string>({"request POST path=a host=h v11 len=2 body queued:HTTP/1.1 100 continue\r\n\r\n",
                                        "data:ok", "complete", "result=1", "sent:HTTP/1.1 100 continue\r\n\r\n"}));
    // Because of the request, the final answer gets Connection: close added, and the close comes
    // after it.
    ASSERT_EQ(recorder.engine.send_response(200, http_content_text_plain, 0, "OK"), 1);
    EXPECT_EQ(recorder.drain(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(recorder.lines().back(), "close");
}

// The close is wanted; the close step is armed by the answer that says so.
TEST(HttpRx, RequestAskingForCloseSetsTheCloseFlags)
{
    tarq_http_data_processor_oline engine;
    engine.header_line_parse("GET / HTTP/1.1");
    // Parsed after a request start line, so the close belongs to a request.
    EXPECT_EQ(engine.header_line_parse("Connection: close"), 0);
    // close_after_tx waits for an answer that says close. close_after_rx, which HeaderFields shows
    // set for a client reading a response, stays 0 for a request.
    EXPECT_EQ(engine.close_after_tx, 0);
    EXPECT_EQ(engine.close_requested, 1);
    EXPECT_EQ(engine.close_after_rx, 0);
}

TEST(HttpRx, CloseCallbackClearsFlagsEvenWhenMissing)
{
    tarq_http_data_processor_oline engine;
    // Every flag and head counter is set by hand; this test installs no close callback.
    engine.close_after_tx = engine.close_after_rx = engine.close_requested = 1;
    engine.in_message_head = 1;
    engine.header_line_count = 3;
    // Returns 0 with no callback to run, yet the flags and head state are cleared all the same.
    EXPECT_EQ(engine.run_connection_close_callback(), 0);
    EXPECT_EQ(engine.close_after_tx + engine.close_after_rx + engine.close_requested, 0);
    EXPECT_EQ(engine.in_message_head, 0);
    EXPECT_EQ(engine.header_line_count, 0);
}

// Body bytes reach the callback in runs as large as the block allows.
TEST(HttpRx, BodyArrivesInBulk)
{
    // Fed as one block, the 20000-byte body arrives in one data call.
    std::string body(20000, 'b');
    std::string response = std::string(ok_head) + "Content-Length: 20000\r\n\r\n" + body;
    http_recorder recorder;
    recorder.run(response, feed_whole_block);
    EXPECT_EQ(recorder.data_calls, 1);

    // Chunk size 4000 hexadecimal is 0x4000, or 16384, bytes; the chunk's data also arrives in one
    // call.
    std::string chunked = std::string(chunked_head) + "4000\r\n" + std::string(0x4000, 'c') + "\r\n0\r\n\r\n";
    http_recorder chunked_recorder;
    chunked_recorder.run(chunked, feed_whole_block);
    EXPECT_EQ(chunked_recorder.data_calls, 1);
}

TEST(HttpRx, VersionNumbers)
{
    // Both cases of HTTP are taken here, unlike in the start-line parsers. 'HTTP/.5' and major
    // version 0 give 0, yet 'HTTP/0.9999999' gives 20. So do 2, 1.2, x, '.', a bare 'HTTP/' and
    // FTP.
    struct version_case {
        const char* text;
        int number;
    } cases[] = {
        {"HTTP/1.0", 10}, {"http/1.1", 11}, {"HTTP/0.9", 0}, {"HTTP/.5", 0},  {"HTTP/0.9999999", 20},
        {"HTTP/0.0", 0},  {"HTTP/0", 0},    {"HTTP/2", 20},  {"HTTP/1.2", 20}, {"HTTP/x", 20},
        {"HTTP/.", 20},   {"HTTP/", 20},    {"FTP/1.0", 20},
    };
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.text);
        tarq_http_data_processor_oline engine;
        EXPECT_EQ(engine.try_extract_http_version_number(c.text), c.number);
    }
}

// A line is never cut: one past what the line buffer holds is refused.
TEST(HttpRx, LongLinesAreRefused)
{
    // Exactly http_max_line_chars characters before the CRLF, then one more.
    for (int length : {http_max_line_chars, http_max_line_chars + 1}) {
        SCOPED_TRACE(length);
        log_capture log(debug_level_errors);
        tarq_http_data_processor_oline engine;
        std::string line = std::string(length, 'a') + "\r\n";
        // read_line returns the number of bytes it used, or -1 for a refused line.
        int used = engine.read_line(reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size()));
        if (length == http_max_line_chars) {
            // At the bound, the whole line and its CRLF are used, the line is complete, and the
            // buffer holds it without the line end.
            EXPECT_EQ(used, static_cast<int>(line.size()));
            EXPECT_EQ(engine.line_complete, 1);
            EXPECT_EQ(engine.line_buffer.length, length);
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(used, -1);
            EXPECT_EQ(log.text(), "Warning in tarq_http_data_processor_oline::process_rx_data_block(), got line longer "
                                  "than 5999 characters.\n");
        }
    }
}

// A head can hold thousands of lines that each cause a warning; the log
// gets the first few of each kind per message and one line with the count
// of the rest, so a hostile head costs a few KB of log, not a megabyte.
TEST(HttpRx, FieldLineWarningsAreBoundedPerMessage)
{
    // A report quotes at most http_report_quote_chars of a line.
    const size_t kind_bytes = reports_per_kind_max * 250;
    // A response head of about http_max_head_bytes made of `line`, after
    // `first`.
    auto flood = [](const std::string& first, const std::string& line) {
        // Grows the head while there is room for one more line plus 32 bytes. That is enough for
        // the 21 bytes of 'Content-Length: 0' and the two line ends, so the head stays below
        // http_max_head_bytes.
        std::string head = std::string(ok_head) + first;
        while (head.size() + line.size() + 32 < static_cast<size_t>(http_max_head_bytes))
            head += line;
        return head + "Content-Length: 0\r\n\r\n";
    };
    // A single field line past the line buffer, so each repeat is dropped with a report.
    const std::string pad = "X-Pad: " + std::string(http_max_line_chars, 'p') + "\r\n";
    // kinds is how many kinds of warning one line causes; the 'all of them' line causes seven:
    // empty Host, second Host, Expect, Connection x, empty Content-Type, empty Connection, and a
    // cookie with a control byte. past_bound says the line repeats more often than the bound lets
    // through, so a count line is due; rows marked false expect none.
    struct flood_case {
        const char* name;
        std::string first; // once, before the repeated line
        std::string line;
        int kinds;         // of warnings the line causes
        bool past_bound;   // more of each than are written
    } cases[] = {
        {"an empty Host", "", "Host:\r\n", 1, true},
        {"a second Host", "Host: a\r\n", "Host: a\r\n", 1, true},
        {"Expect", "", "Expect:\r\n", 1, true},
        {"Connection: x", "", "Connection: x\r\n", 1, true},
        {"an empty Content-Type", "", "Content-Type:\r\n", 1, true},
        {"an empty Connection", "", "Connection:\r\n", 1, true},
        {"a questionable Connection quoted", "", "Connection: " + std::string(2000, 'x') + "\r\n", 1, true},
        {"long lines dropped", "", pad, 1, false},
        {"cookies with a control byte", "", "Cookie: a=\t;b=\t;c=\t;d=\t;e=\t;f=\t;g=\t;h=\t\r\n", 1, true},
        {"cookie names too long", "", "Cookie: " + std::string(http_cookie_key_chars, 'k') + "=1\r\n", 1, true},
        {"cookies past the cap", "", "Cookie: a1=1; a2=2; a3=3; a4=4; a5=5; a6=6; a7=7; a8=8; a9=9; a10=10\r\n", 1,
         false},
        {"all of them", "Host: a\r\n",
         "Host:\r\nHost: a\r\nExpect:\r\nConnection: x\r\nContent-Type:\r\nConnection:\r\nCookie: a=\t;b=1\r\n", 7, true},
    };
    for (const flood_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = flood(c.first, c.line);
        log_capture log(debug_level_errors);
        http_recorder recorder;
        // Two heads in one stream, so each message gets its own share and the log may hold twice
        // the bound.
        EXPECT_EQ(recorder.run(head + head, feed_whole_block),
                  std::vector<std::string>({"response 200 OK v11 len=0 no-body", "complete",
                                            "response 200 OK v11 len=0 no-body", "complete", "result=1"}));
        const std::string text = log.text();
        // Each message reports afresh and ends with a count of the rest.
        EXPECT_LE(text.size(), 2 * c.kinds * kind_bytes);
        size_t counts = 0;
        // Counts the ' were not written.' lines, one per kind and message that went past its
        // bound.
        for (size_t at = 0; (at = text.find(" were not written.\n", at)) != std::string::npos; ++at)
            ++counts;
        EXPECT_EQ(counts, c.past_bound ? 2u * c.kinds : 0u);
    }
}

// Interim heads are part of the one response they precede: a server cannot
// buy a fresh share of warnings with each 100 it sends before the 200.
TEST(HttpRx, InterimHeadsShareTheFinalResponsesWarnings)
{
    // Per-kind budget for the log: 250 bytes for each report the bound allows.
    const size_t kind_bytes = reports_per_kind_max * 250;
    std::string lines;
    // One more pair than reports_per_kind_max, so each head alone passes the bound for both kinds,
    // Host and Expect.
    for (int i = 0; i <= reports_per_kind_max; ++i)
        lines += "Host:\r\nExpect:\r\n";
    std::string stream;
    // 50 interim heads, each with the same lines, before the final 200.
    const int interim_heads = 50;
    for (int i = 0; i < interim_heads; ++i)
        stream += "HTTP/1.1 100 Continue\r\n" + lines + "\r\n";
    stream += std::string(ok_head) + lines + "Content-Length: 0\r\n\r\n";
    log_capture log(debug_level_errors);
    http_recorder recorder;
    std::vector<std::string> events = recorder.run(stream, feed_whole_block);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "result=1");
    const std::string text = log.text();
    // All 51 heads share one bound per kind, so the log stays within that of one message and holds
    // two count lines, not two per head.
    EXPECT_LE(text.size(), 2 * kind_bytes);
    size_t counts = 0;
    for (size_t at = 0; (at = text.find(" were not written.\n", at)) != std::string::npos; ++at)
        ++counts;
    EXPECT_EQ(counts, 2u);
}
