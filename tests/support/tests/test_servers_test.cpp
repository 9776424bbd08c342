// The HTTP test servers themselves: other tests trust them to serve, break
// and record exactly as scripted, so their promises are checked here with a
// bare socket client.
#include "nginx_fixture.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// How long the bare client waits for the server's next bytes.
constexpr int server_answer_wait_ms = patient_ms(20000);

struct exchange {
    std::string received;
    int read_errno = 0; // errno of the read that ended the exchange, 0 after an orderly close
    bool connected = false;
};

// Sends the request and reads until the server ends the connection.
exchange raw_get(int port, const std::string& request)
{
    exchange result;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Converts milliseconds to seconds and microseconds: 20000 ms in a normal build gives {20, 0},
    // and a factor of 3 gives 60000 ms, so {60, 0}.
    timeval timeout = { server_answer_wait_ms / 1000, server_answer_wait_ms % 1000 * 1000 };
    // With a receive time-out, a server that never ends the connection makes recv fail after the
    // wait instead of hanging the test, and read_errno then records that failure.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A refused connection leaves the default result: connected false and nothing received.
    if (connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return result;
    }
    result.connected = true;
    // MSG_NOSIGNAL makes sending to a peer that has already closed return an error rather than
    // raise SIGPIPE and kill the test process.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char block[65536];
    // Reads until recv returns 0 (an orderly close) or -1 (a reset or the time-out), appending
    // whatever arrives in between.
    for (;;) {
        ssize_t got = recv(fd, block, sizeof block, 0);
        if (got > 0) {
            result.received.append(block, got);
            continue;
        }
        // errno is taken here, before close can change it.
        result.read_errno = got < 0 ? errno : 0;
        break;
    }
    close(fd);
    return result;
}

std::string get_request(const std::string& path)
{
    // "Connection: close" asks the server to end the connection after answering, which is what
    // raw_get waits for.
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

std::string body_of(const std::string& response)
{
    // Everything after the first blank line is the body; a response without one yields an empty
    // body.
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::string some_bytes(size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes += char((i * 7 + i / 251) & 0xff);
    return bytes;
}

TEST(nginx_fixture_test, serves_files_of_the_root_and_logs_each_request)
{
    temp_dir root;
    mkdir(root.file("sub").c_str(), 0700);
    // At 300000 bytes the body spans several of raw_get's 64 KiB reads.
    std::string content = some_bytes(300000);
    write_file(root.file("sub/build.bin"), content);

    nginx_fixture nginx(root.path());
    ASSERT_TRUE(nginx.running());

    exchange found = raw_get(nginx.port(), get_request("/sub/build.bin"));
    EXPECT_EQ(found.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(found.received.find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_EQ(body_of(found.received), content);

    exchange missing = raw_get(nginx.port(), get_request("/nothing.gz"));
    // Only the status line's start is checked here.
    EXPECT_EQ(missing.received.rfind("HTTP/1.1 404 ", 0), 0u);

    std::vector<std::string> log = nginx.access_log(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "GET /sub/build.bin 200 300000");
    // Only the start of the 404 entry is compared; its byte count is left unchecked.
    EXPECT_EQ(log[1].rfind("GET /nothing.gz 404 ", 0), 0u);
}

TEST(nginx_fixture_test, stops_with_the_object)
{
    temp_dir root;
    int port;
    {
        nginx_fixture nginx(root.path());
        ASSERT_TRUE(nginx.running());
        port = nginx.port();
    }
    // Once the fixture is destroyed, nothing accepts on its port, so the connect in raw_get fails.
    EXPECT_FALSE(raw_get(port, get_request("/")).connected);
}

TEST(scripted_server_test, frames_cuts_and_ends_bodies_as_scripted)
{
    // In the "announced length" case the header claims 3 bytes but all 5 are sent; "reset"
    // compares only the errno, since its expected text is empty.
    struct case_t {
        const char* name;
        const char* response; // JSON response object for /x
        std::string expected; // everything the client receives; empty: not compared
        int read_errno;
    } cases[] = {
        { "length", R"({"body": "hello"})",
          "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 0 },
        { "chunked", R"({"body": "hello", "framing": "chunked", "chunk_size": 2})",
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
          "2\r\nhe\r\n2\r\nll\r\n1\r\no\r\n0\r\n\r\n", 0 },
        { "close", R"({"body": "hello", "framing": "close"})",
          "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", 0 },
        { "cut short", R"({"body": "hello", "send_bytes": 2})",
          "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhe", 0 },
        { "announced length", R"({"body": "hello", "content_length": 3, "headers": ["X-A: b"]})",
          "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\nX-A: b\r\n\r\nhello", 0 },
        { "status and raw bytes", R"({"status": 404, "body": "\u00e9\u0000"})",
          "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\n\xe9\0"s, 0 },
        { "verbatim head", R"({"head": "HTTP/1.0 200\n\n", "body": "x", "framing": "close"})",
          "HTTP/1.0 200\n\nx", 0 },
        { "reset", R"({"body": "hello", "end": "reset"})", "", ECONNRESET },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh server whose script maps only "/x" to the case's response object.
        scripted_server server(std::string("{\"/x\": ") + c.response + "}");
        ASSERT_TRUE(server.running());
        exchange got = raw_get(server.port(), get_request("/x"));
        if (!c.expected.empty()) {
            EXPECT_EQ(got.received, c.expected);
        }
        EXPECT_EQ(got.read_errno, c.read_errno);
    }
}

TEST(scripted_server_test, records_requests_exactly_and_serves_sequences_in_turn)
{
    // The path's value is a list: the first request gets the 500, and the later ones get "second",
    // as the repeated request at 240 shows.
    scripted_server server(R"({"/seq?v=1": [{"status": 500}, {"body": "second"}]})");
    ASSERT_TRUE(server.running());
    // Doubled space, tab and a 0xff byte check that the server records a request byte for byte.
    std::string odd_request = "GET /seq?v=1 HTTP/1.1\r\nHost: h\r\nX-Odd:  \t\xff\r\n\r\n";
    EXPECT_EQ(raw_get(server.port(), odd_request).received.rfind("HTTP/1.1 500 ", 0), 0u);
    EXPECT_EQ(body_of(raw_get(server.port(), get_request("/seq?v=1")).received), "second");
    EXPECT_EQ(body_of(raw_get(server.port(), get_request("/seq?v=1")).received), "second");
    EXPECT_EQ(raw_get(server.port(), get_request("/other")).received.rfind("HTTP/1.1 404 ", 0), 0u);

    // The unknown path's 404 is counted too; request(n) numbers requests from 1 in arrival order.
    EXPECT_EQ(server.request_count(), 4);
    EXPECT_EQ(server.request(1), odd_request);
    EXPECT_EQ(server.request(4), get_request("/other"));
}

} // namespace
