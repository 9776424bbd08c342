// The downloader against real servers on loopback: nginx for the plain road,
// the scripted server for every way a response can be framed, cut or broken.
#include "tarq_http_downloader.h"

#include "loopback.h"
#include "nginx_fixture.h"
#include "scripted_server.h"
#include "tarq_ssl.h"
#include "test_support.h"
#include "tls_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::pair<int64_t, int64_t>> progress_list;

std::string some_bytes(size_t count, unsigned seed = 1)
{
    std::string bytes(count, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 16);
    }
    return bytes;
}

// The descriptors of this process open on the file, as /proc shows them.
std::vector<int> open_descriptors_of(const std::string& path)
{
    std::vector<int> found;
    char wanted[PATH_MAX];
    if (!realpath(path.c_str(), wanted))
        return found;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        char link[PATH_MAX];
        std::string fd_path = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = readlink(fd_path.c_str(), link, sizeof link - 1);
        if (length <= 0)
            continue;
        link[length] = 0;
        if (std::string(link) == wanted)
            found.push_back(atoi(entry->d_name));
    }
    closedir(dir);
    return found;
}

struct run_context {
    progress_list progress;
    std::string data;
    int refuse_data = 0;
    std::string watched_file;     // checked for O_CLOEXEC while the body arrives
    int watched_open = 0;
    int watched_cloexec = 1;
};

int record_progress(void* context, int64_t received, int64_t expected)
{
    run_context* run = (run_context*)context;
    run->progress.push_back({ received, expected });
    if (!run->watched_file.empty()) {
        for (int fd : open_descriptors_of(run->watched_file)) {
            ++run->watched_open;
            if (!(fcntl(fd, F_GETFD) & FD_CLOEXEC))
                run->watched_cloexec = 0;
        }
    }
    return 1;
}

int collect_data(void* context, const unsigned char* bytes, int count)
{
    run_context* run = (run_context*)context;
    run->data.append((const char*)bytes, count);
    return !run->refuse_data;
}

struct download_run {
    int result = 0;
    run_context context;
    int64_t received = 0;
    int64_t expected = 0;
    size_t open_after = 0; // descriptors still open on the file when download returned
};

enum { file_mode, callback_mode };

download_run run_download(int mode, int port, const std::string& path, const std::string& file = "",
                          int64_t byte_limit = http_downloader_no_byte_limit, int refuse_data = 0,
                          tarq_http_low_speed_limit low_speed = {},
                          int64_t wire_budget = http_downloader_no_byte_limit)
{
    download_run run;
    run.context.refuse_data = refuse_data;
    run.context.watched_file = file;
    tarq_http_downloader downloader;
    downloader.progress_fn = record_progress;
    downloader.callback_context = &run.context;
    downloader.byte_limit = byte_limit;
    downloader.low_speed = low_speed;
    downloader.wire_budget = wire_budget;
    if (mode == callback_mode)
        downloader.data_fn = collect_data;
    EXPECT_EQ(downloader.set_connection("127.0.0.1", port, 0), 1);
    if (mode == file_mode)
        run.result = downloader.download("127.0.0.1", path.c_str(), file.c_str());
    else
        run.result = downloader.download("127.0.0.1", path.c_str());
    if (!file.empty())
        run.open_after = open_descriptors_of(file).size();
    run.received = downloader.bytes_received;
    run.expected = downloader.bytes_expected;
    return run;
}

// Text as a JSON string's contents.
std::string json_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

// A scenario serving one response at /f.
std::string scenario(const std::string& response)
{
    return "{\"/f\": " + response + "}";
}

const char* const cut_short = "Error in tarq_http_downloader::download(), connection ended before the whole body arrived.";
const char* const fetch_failed = "Error in tarq_http_downloader::download(), http data fetch failed.";
// A short low-speed window, so that no test waits the default 30 s.
const tarq_http_low_speed_limit short_window = { http_downloader_low_speed_bytes, 1000 };
const char* const too_slow = "Error in tarq_http_downloader::download(), fewer than 1024 bytes moved within 1000 ms, "
                             "below the low-speed limit.  Aborting download.";

class downloader_test : public ::testing::Test {
protected:
    temp_dir dir;
    std::string body = some_bytes(20000);
    std::string body_file = dir.file("body.bin");
    std::string destination = dir.file("out.bin");

    void SetUp() override { write_file(body_file, body); }

    // "BODY" in a response stands for the body file's path.
    std::string with_body(std::string response) const
    {
        size_t at = response.find("BODY");
        if (at != std::string::npos)
            response.replace(at, 4, "\"" + body_file + "\"");
        return response;
    }
};

TEST_F(downloader_test, file_mode_keeps_only_whole_bodies)
{
    enum { whole, empty, untouched, deleted, partial };
    struct case_t {
        const char* name;
        const char* response;
        int result;
        int file;
        const char* report;
    } cases[] = {
        { "content length", R"({"body_file": BODY})", 1, whole, nullptr },
        { "chunked", R"({"body_file": BODY, "framing": "chunked", "chunk_size": 3000})", 1, whole, nullptr },
        { "to the close", R"({"body_file": BODY, "framing": "close"})", 1, whole, nullptr },
        { "empty, to the close", R"({"framing": "close"})", 1, empty, nullptr },
        { "empty, by length", R"({})", 1, empty, nullptr },
        { "length cut short", R"({"body_file": BODY, "send_bytes": 10000})", 0, partial, cut_short },
        { "chunks cut short", R"({"body_file": BODY, "framing": "chunked", "send_bytes": 10000})", 0, partial,
          cut_short },
        { "head only", R"({"body_file": BODY, "send_bytes": 0})", 0, partial, cut_short },
        { "nothing at all", R"({"head": "", "framing": "close"})", 0, untouched, cut_short },
        { "head cut short", R"({"head": "HTTP/1.1 200 OK\r\nContent-Le", "framing": "close"})", 0, untouched,
          cut_short },
        { "reset mid-body", R"({"body_file": BODY, "send_bytes": 10000, "end": "reset"})", 0, deleted,
          "Error in tarq_http_downloader::download(), blocking read failed, unknown file state.  Deleting file." },
        // The file was never opened: it is not ours to delete.
        { "reset before the head", R"({"head": "", "end": "reset"})", 0, untouched,
          "Error in tarq_http_downloader::download(), blocking read failed before the response head.  File not "
          "touched." },
        { "404", R"({"status": 404, "body": "gone"})", 0, untouched,
          "Warning in tarq_http_downloader::callback_message_received(), download failed for file '" },
        { "301", R"({"status": 301, "headers": ["Location: /g"]})", 0, untouched,
          "Warning in tarq_http_downloader::callback_message_received(), download failed for file '" },
        { "bad chunk size", R"({"head": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                "body": "zz\r\nabc\r\n", "framing": "close"})",
          0, partial, fetch_failed },
        // Stalls end at the low-speed limit.
        { "never answers", R"({"head": "", "end": "hold"})", 0, untouched, too_slow },
        { "stops after a few KB, connection open", R"({"body_file": BODY, "send_bytes": 4000, "end": "hold"})", 0,
          partial, too_slow },
        { "drips a byte at a time", R"({"body_file": BODY, "write_size": 1, "write_delay_ms": 100})", 0, partial,
          too_slow },
        // Far more than the limit in each window, though the whole body
        // takes several windows: the window opens afresh as bytes move.
        { "slow but steady", R"({"body_file": BODY, "write_size": 4000, "write_delay_ms": 400})", 1, whole, nullptr },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(destination, "old");
        scripted_server server(scenario(with_body(c.response)));
        ASSERT_TRUE(server.running());
        log_capture log;
        auto started = std::chrono::steady_clock::now();
        download_run run = run_download(file_mode, server.port(), "/f", destination, http_downloader_no_byte_limit,
                                        0, short_window);

        EXPECT_EQ(run.result, c.result);
        // No wait outlasts the window: a full read wait would be 5000 ms.
        EXPECT_LT(elapsed_ms(started), http_downloader_timeout_ms);
        EXPECT_EQ(log.contains(too_slow), c.report == too_slow) << log.text();
        if (c.report) {
            EXPECT_TRUE(log.contains(c.report)) << log.text();
        }
        if (c.file == whole) {
            EXPECT_EQ(read_file(destination), body);
        }
        if (c.file == empty) {
            EXPECT_TRUE(file_exists(destination));
            EXPECT_EQ(read_file(destination), "");
        }
        if (c.file == untouched) {
            EXPECT_EQ(read_file(destination), "old");
        }
        if (c.file == deleted) {
            EXPECT_FALSE(file_exists(destination));
        }
        // The log says a file was deleted exactly when it was.
        EXPECT_EQ(log.contains("Deleting file."), c.file == deleted) << log.text();
        // Closed on every end: a file still open for writing cannot be run.
        EXPECT_EQ(run.open_after, 0u);
    }
}

TEST_F(downloader_test, callback_mode_delivers_every_body_byte_once)
{
    struct case_t {
        const char* name;
        const char* response;
        int refuse_data;
        int result;
        const char* report;
    } cases[] = {
        { "content length", R"({"body_file": BODY})", 0, 1, nullptr },
        { "chunked in small writes",
          R"({"body_file": BODY, "framing": "chunked", "chunk_size": 700, "write_size": 999, "write_delay_ms": 1})", 0,
          1, nullptr },
        { "to the close", R"({"body_file": BODY, "framing": "close"})", 0, 1, nullptr },
        { "cut short", R"({"body_file": BODY, "framing": "chunked", "send_bytes": 10000})", 0, 0, cut_short },
        { "reset mid-body", R"({"body_file": BODY, "send_bytes": 10000, "end": "reset"})", 0, 0,
          "Error in tarq_http_downloader::download(), blocking read failed, not all bytes read." },
        { "reset before the head", R"({"head": "", "end": "reset"})", 0, 0,
          "Error in tarq_http_downloader::download(), blocking read failed, not all bytes read." },
        { "404", R"({"status": 404, "body": "gone"})", 0, 0,
          "Warning in tarq_http_downloader::callback_message_received(), download failed in callback mode." },
        { "refused by the callback", R"({"body_file": BODY})", 1, 0, fetch_failed },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server server(scenario(with_body(c.response)));
        ASSERT_TRUE(server.running());
        log_capture log;
        download_run run = run_download(callback_mode, server.port(), "/f", "", http_downloader_no_byte_limit,
                                        c.refuse_data);
        EXPECT_EQ(run.result, c.result);
        if (c.result) {
            EXPECT_EQ(run.context.data, body);
        } else {
            EXPECT_EQ(run.context.data, body.substr(0, run.context.data.size()));
        }
        if (c.report) {
            EXPECT_TRUE(log.contains(c.report)) << log.text();
        }
        if (c.refuse_data) {
            // The refused block is still reported.
            ASSERT_EQ(run.context.progress.size(), 2u);
            EXPECT_EQ(run.context.progress[1].first, (int64_t)run.context.data.size());
        }
    }
}

// RFC 9110 section 15.2: any number of interim (1xx) responses may come
// before the final one, asked for or not.  They are skipped; only the final
// response's body counts, and their heads count against the wire budget.
TEST_F(downloader_test, interim_responses_before_the_final_one_are_skipped)
{
    const std::string early_hints = "HTTP/1.1 103 Early Hints\r\n"
                                    "Link: </style.css>; rel=preload; as=style\r\n"
                                    "Link: </app.js>; rel=preload; as=script\r\n\r\n";
    const std::string final_head = "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n";
    const std::string budget = std::to_string(http_downloader_wire_budget((int64_t)body.size()));
    const std::string over = "Warning in tarq_http_downloader::download(), response longer than the " + budget +
                             " bytes expected on the wire.  Aborting download.";
    struct case_t {
        const char* name;
        std::string head;
        std::string rest; // further keys of the scripted answer
        int result;
        std::string report;
    } cases[] = {
        { "100", "HTTP/1.1 100 Continue\r\n\r\n" + final_head, "", 1, "" },
        { "100 with a Content-Length", "HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n" + final_head, "", 1, "" },
        { "102", "HTTP/1.1 102 Processing\r\n\r\n" + final_head, "", 1, "" },
        { "103 with Link fields", early_hints + final_head, "", 1, "" },
        { "two, before a chunked 200",
          "HTTP/1.1 100 Continue\r\n\r\n" + early_hints + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
          R"(, "framing": "chunked", "chunk_size": 3000)", 1, "" },
        // The 100's completion is no end of the 200's body.
        { "100, then a 200 cut short",
          "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n",
          R"(, "send_bytes": 1000)", 0, cut_short },
        { "100, then a 200 without a body",
          "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n",
          R"(, "send_bytes": 0)", 0, cut_short },
        // Only a client that asked for an upgrade may switch protocols.
        { "unrequested 101",
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" + final_head, "",
          0, fetch_failed },
        { "interim heads without end", "HTTP/1.1 100 Continue\r\n\r\n",
          R"(, "send_bytes": 0, "endless": ")" + json_escape(early_hints) + "\"", 0, over },
    };
    for (int mode : { file_mode, callback_mode }) {
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == file_mode ? ", file mode" : ", callback mode"));
            write_file(destination, "old");
            scripted_server server(scenario("{\"head\": \"" + json_escape(c.head) + "\", \"body_file\": \"" +
                                            body_file + "\"" + c.rest + "}"));
            ASSERT_TRUE(server.running());
            log_capture log;
            download_run run = run_download(mode, server.port(), "/f", mode == file_mode ? destination : "",
                                            http_downloader_no_byte_limit, 0, short_window,
                                            http_downloader_wire_budget((int64_t)body.size()));
            EXPECT_EQ(run.result, c.result) << log.text();
            if (!c.report.empty()) {
                EXPECT_TRUE(log.contains(c.report)) << log.text();
            }
            // Only a 200's head makes the file.
            if (mode == file_mode && !c.result && c.report != cut_short) {
                EXPECT_EQ(read_file(destination), "old");
            }
            if (c.result) {
                EXPECT_TRUE((mode == file_mode ? read_file(destination) : run.context.data) == body);
                // The final response's length, whatever an interim head said.
                int64_t expected = c.head.find("chunked") == std::string::npos ? (int64_t)body.size() : -1;
                ASSERT_FALSE(run.context.progress.empty());
                EXPECT_EQ(run.context.progress.front(), (std::pair<int64_t, int64_t>(0, expected)));
                EXPECT_EQ(run.received, (int64_t)body.size());
            }
        }
    }
}

TEST_F(downloader_test, progress_opens_with_zero_and_follows_every_block)
{
    write_file(body_file, "abc");
    scripted_server server(scenario(R"({"body": "abc"})"));
    ASSERT_TRUE(server.running());
    download_run run = run_download(file_mode, server.port(), "/f", destination);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.context.progress, (progress_list{ { 0, 3 }, { 3, 3 } }));

    // Without a length every report carries -1.
    scripted_server chunked(scenario(with_body(R"({"body_file": BODY, "framing": "chunked", "chunk_size": 1})")));
    ASSERT_TRUE(chunked.running());
    run = run_download(file_mode, chunked.port(), "/f", destination);
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(run.context.progress.size(), 4u);
    EXPECT_EQ(run.context.progress.front(), (std::pair<int64_t, int64_t>(0, -1)));
    EXPECT_EQ(run.context.progress.back(), (std::pair<int64_t, int64_t>(3, -1)));
}

TEST_F(downloader_test, sends_one_escaped_get_with_connection_close)
{
    scripted_server server("{}");
    ASSERT_TRUE(server.running());
    tarq_http_downloader downloader;
    ASSERT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
    downloader.download("updates.example", "/dir/a file\x7f\xe9%.bin", destination.c_str());

    ASSERT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.request(1), "GET /dir/a%20file%7f%e9%.bin HTTP/1.1\r\n"
                                 "Host: updates.example\r\n"
                                 "Content-Length: 0\r\n"
                                 "Accept-Encoding: identity\r\n"
                                 "Connection: close\r\n"
                                 "\r\n");
}

TEST_F(downloader_test, byte_limit_stops_bodies_longer_than_expected)
{
    struct case_t {
        const char* name;
        const char* response;
        int64_t limit;
        int result;
        bool file_made;
        const char* report;
    } cases[] = {
        { "exactly the limit", R"({"body_file": BODY})", 20000, 1, true, nullptr },
        // Refused at the head, before the file is made.
        { "announced longer", R"({"body_file": BODY})", 19999, 0, false,
          "Warning in tarq_http_downloader::callback_message_received(), body of 20000 bytes announced, at most "
          "19999 expected.  Aborting download." },
        { "runs on past it", R"({"body_file": BODY, "framing": "close", "write_size": 4000, "write_delay_ms": 1})",
          10000, 0, true,
          "Warning in tarq_http_downloader::callback_content_data_received(), body longer than the 10000 bytes "
          "expected.  Aborting download." },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        remove(destination.c_str());
        scripted_server server(scenario(with_body(c.response)));
        ASSERT_TRUE(server.running());
        log_capture log;
        download_run run = run_download(file_mode, server.port(), "/f", destination, c.limit);
        EXPECT_EQ(run.result, c.result);
        EXPECT_LE(run.received, c.limit);
        if (c.report) {
            EXPECT_TRUE(log.contains(c.report)) << log.text();
        }
        EXPECT_EQ(file_exists(destination), c.file_made);
    }
}

// `count` chunks of one byte each, every size line made by size_line, then
// the last chunk: framing that costs thousands of bytes on the wire for
// each body byte.
std::string one_byte_chunks(int count, const std::string& size_line)
{
    std::string framed;
    for (int i = 0; i < count; ++i)
        framed += size_line + "\r\n" + char('a' + i % 26) + "\r\n";
    return framed + "0\r\n\r\n";
}

// The budget counts every byte read for the response, whatever it carries;
// past it the download fails at once, and no more than one byte past it is
// ever read.
TEST_F(downloader_test, wire_budget_bounds_every_byte_read)
{
    const std::string length_head = "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n";
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const int64_t for_body = http_downloader_wire_budget((int64_t)body.size());
    const std::string over = "Warning in tarq_http_downloader::download(), response longer than the ";
    struct case_t {
        const char* name;
        std::string head;
        std::string framed_body; // "" for the body itself, chunked as the scripted server chunks it
        int chunk_size;          // 0: not chunked by the server
        int64_t budget;
        int result;
    } cases[] = {
        { "exactly the budget, the head counted", length_head, "", 0, (int64_t)(length_head.size() + body.size()),
          1 },
        { "one byte short", length_head, "", 0, (int64_t)(length_head.size() + body.size() - 1), 0 },
        { "1 KiB chunks", chunked_head, "", 1024, for_body, 1 },
        { "1-byte chunks, each with a 5990-byte extension", chunked_head,
          one_byte_chunks(300, "1;" + std::string(5990, 'x')), 0, for_body, 0 },
        { "1-byte chunks, each size with 5990 leading zeros", chunked_head,
          one_byte_chunks(300, std::string(5990, '0') + "1"), 0, for_body, 0 },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::string framed_file = dir.file("framed.bin");
        write_file(framed_file, c.framed_body);
        std::string response = "{\"head\": \"" + json_escape(c.head) + "\", \"body_file\": \"" +
                               (c.framed_body.empty() ? body_file : framed_file) + "\"" +
                               (c.chunk_size ? ", \"framing\": \"chunked\", \"chunk_size\": " +
                                                   std::to_string(c.chunk_size)
                                             : std::string()) +
                               "}";
        scripted_server server(scenario(response));
        ASSERT_TRUE(server.running());
        log_capture log;
        tarq_http_downloader downloader;
        run_context context;
        downloader.data_fn = collect_data;
        downloader.callback_context = &context;
        downloader.wire_budget = c.budget;
        ASSERT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
        EXPECT_EQ(downloader.download("127.0.0.1", "/f"), c.result);
        EXPECT_EQ(log.contains(over + std::to_string(c.budget) +
                               " bytes expected on the wire.  Aborting download."),
                  c.result == 0)
            << log.text();
        if (c.result) {
            EXPECT_EQ(context.data, body);
        }
    }
}

// Over TLS the budget counts the records as they cross the wire, not the
// data they carry: a TLS 1.3 server may pad every record to 16 KiB, so that
// a body sent a byte per record costs 16 KiB a byte, or send records that
// carry no data at all, such as session tickets by the thousand.
TEST(downloader_tls_test, wire_budget_counts_tls_records_whole)
{
    // As the launcher does at start-up: the server's writes after the
    // client gave up fail instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    temp_dir dir;
    tls_identity root("Test Root", nullptr);
    tls_identity leaf("localhost", &root, "DNS:localhost");
    root.write_cert(dir.file("ca.pem"));
    tarq_ssl_set_rsa_chain_file(dir.file("ca.pem").c_str());
    ASSERT_EQ(tarq_ssl_startup(), 1);

    const std::string body = some_bytes(4096, 3);
    const int64_t budget = http_downloader_wire_budget((int64_t)body.size());
    struct case_t {
        const char* name;
        size_t write_size;
        size_t record_padding;
        int tickets;
        int result;
    } cases[] = {
        { "one record", 0, 0, 0, 1 },
        { "one record, padded to 16 KiB", 0, 16384, 0, 1 },
        { "two session tickets", 0, 0, 2, 1 },
        { "a byte per record, each padded to 16 KiB", 1, 16384, 0, 0 },
        { "session tickets before the body, a MB of them", 0, 0, 4000, 0 },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        tls_server server(leaf, tls_http_answer{ "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n", body,
                                                 c.write_size, c.record_padding, c.tickets });
        log_capture log;
        run_context context;
        tarq_http_downloader downloader;
        downloader.data_fn = collect_data;
        downloader.callback_context = &context;
        downloader.wire_budget = budget;
        ASSERT_EQ(downloader.set_connection("127.0.0.1", server.port(), 1), 1);
        EXPECT_EQ(downloader.download("localhost", "/f"), c.result) << log.text();
        EXPECT_EQ(log.contains("Warning in tarq_http_downloader::download(), response longer than the " +
                               std::to_string(budget) + " bytes expected on the wire.  Aborting download."),
                  c.result == 0)
            << log.text();
        if (c.result) {
            EXPECT_TRUE(context.data == body);
        }
        server.join();
        EXPECT_EQ(server.request.substr(0, 7), "GET /f ");
        // Besides what the client read, what the socket buffers took: a
        // byte per padded record would have moved 64 MiB.
        EXPECT_LT(server.wire_bytes_sent, 16u * 1024 * 1024);
    }
    tarq_ssl_set_rsa_chain_file(nullptr);
}

TEST_F(downloader_test, output_file_is_close_on_exec_while_written)
{
    scripted_server server(scenario(with_body(R"({"body_file": BODY, "write_size": 5000, "write_delay_ms": 1})")));
    ASSERT_TRUE(server.running());
    download_run run = run_download(file_mode, server.port(), "/f", destination);
    EXPECT_EQ(run.result, 1);
    EXPECT_GT(run.context.watched_open, 0);
    EXPECT_EQ(run.context.watched_cloexec, 1);
}

TEST_F(downloader_test, a_failing_last_flush_fails_the_download)
{
    // A full disk takes the small body into the stdio buffer; the error
    // shows only when the file is flushed and closed.  The download runs in
    // a child, on a full file system mounted for it alone.
    temp_dir full;
    const std::string output = full.file("out");
    for (const char* response : { R"({"body": "abc"})", R"({"body": "abc", "framing": "close"})" }) {
        SCOPED_TRACE(response);
        scripted_server server(scenario(response));
        ASSERT_TRUE(server.running());
        log_capture log;
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0)
            _exit(mount_full_file_system(full.path()) ? run_download(file_mode, server.port(), "/f", output).result
                                                      : 99);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(log.contains("unable to write file '" + output + "' to disk.  Aborting download.")) << log.text();
        // The whole body arrived: only the disk failed.
        EXPECT_FALSE(log.contains("connection ended before the whole body arrived")) << log.text();
    }
}

TEST_F(downloader_test, a_stall_past_the_read_wait_is_waited_out)
{
    // Slow by nature: the server goes quiet for longer than one 5000 ms read.
    scripted_server server(scenario(with_body(R"({"body_file": BODY, "pause_at": 10000, "pause_ms": 5600})")));
    ASSERT_TRUE(server.running());
    download_run run = run_download(file_mode, server.port(), "/f", destination);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(read_file(destination), body);
}

TEST_F(downloader_test, low_speed_limit_counts_the_connect)
{
    // The server's accept queue is full: the connect gets no answer.
    silent_port port;
    log_capture log;
    auto started = std::chrono::steady_clock::now();
    download_run run =
        run_download(file_mode, port.port(), "/f", destination, http_downloader_no_byte_limit, 0, short_window);
    EXPECT_EQ(run.result, 0);
    EXPECT_LT(elapsed_ms(started), http_downloader_timeout_ms);
    EXPECT_TRUE(log.contains(too_slow)) << log.text();
    EXPECT_FALSE(log.contains("connect failed.")) << log.text();
    EXPECT_FALSE(file_exists(destination));
}

TEST_F(downloader_test, refuses_bad_arguments_without_connecting)
{
    scripted_server server("{}");
    ASSERT_TRUE(server.running());
    struct case_t {
        const char* name;
        const char* host;
        const char* path;
        const char* file; // "-": the two-argument download
        int set_data_fn;
        const char* report;
    } cases[] = {
        { "NULL host", NULL, "/f", "x", 0, "Error in tarq_http_downloader::download(), NULL host." },
        { "NULL path", "h", NULL, "x", 0, "Error in tarq_http_downloader::download(), NULL path." },
        { "NULL file", "h", "/f", NULL, 0, "Error in tarq_http_downloader::download(), NULL destination file name." },
        { "file after data callback", "h", "/f", "x", 1,
          "Error in tarq_http_downloader::download(), attempt to do file based download after setting data "
          "callback." },
        { "no destination at all", "h", "/f", "-", 0,
          "Error in tarq_http_downloader::download(), NULL destination file name and NULL download data callback." },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log;
        tarq_http_downloader downloader;
        ASSERT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
        if (c.set_data_fn)
            downloader.data_fn = collect_data;
        int result = c.file && std::string(c.file) == "-" ? downloader.download(c.host, c.path)
                                                           : downloader.download(c.host, c.path, c.file);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(log.contains(c.report)) << log.text();
    }
    EXPECT_EQ(server.request_count(), 0);

    log_capture log;
    tarq_http_downloader downloader;
    EXPECT_EQ(downloader.set_connection(NULL, 80, 0), 0);
    EXPECT_TRUE(log.contains("Error in tarq_http_downloader::set_connection(), NULL host name."));
}

TEST_F(downloader_test, a_refused_connect_fails_at_once)
{
    // A port that was just free: nothing listens there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, (sockaddr*)&address, sizeof address), 0);
    getsockname(fd, (sockaddr*)&address, &length);
    close(fd);

    log_capture log;
    download_run run = run_download(file_mode, ntohs(address.sin_port), "/f", destination);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(log.contains("Error in tarq_http_downloader::download(), connect failed."));
    EXPECT_FALSE(file_exists(destination));
}

TEST(downloader_nginx_test, fetches_a_large_file_byte_for_byte)
{
    temp_dir root;
    std::string content = some_bytes(5 * 1024 * 1024 + 17, 7);
    write_file(root.file("build.bin"), content);
    nginx_fixture nginx(root.path());
    ASSERT_TRUE(nginx.running());

    temp_dir dir;
    download_run run = run_download(file_mode, nginx.port(), "/build.bin", dir.file("build.bin"));
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(read_file(dir.file("build.bin")) == content);
    EXPECT_EQ(run.context.progress.front(), (std::pair<int64_t, int64_t>(0, (int64_t)content.size())));
    EXPECT_EQ(run.context.progress.back(),
              (std::pair<int64_t, int64_t>((int64_t)content.size(), (int64_t)content.size())));

    // A missing file is a 404 like any other.
    run = run_download(file_mode, nginx.port(), "/missing.bin", dir.file("missing.bin"));
    EXPECT_EQ(run.result, 0);
    EXPECT_FALSE(file_exists(dir.file("missing.bin")));
}

// nginx's chunked answers (its SSI filter makes every length unknown) take
// little more on the wire than the body: the budget made for the body's
// size holds them.
TEST(downloader_nginx_test, a_chunked_answer_fits_the_wire_budget_of_its_size)
{
    temp_dir root;
    std::string content = some_bytes(3 * 1024 * 1024 + 17, 5);
    // No "<!--#" for the filter to act on.
    for (char& c : content)
        if (c == '<')
            c = '>';
    write_file(root.file("build.bin"), content);
    nginx_fixture nginx(root.path(), 0, true);
    ASSERT_TRUE(nginx.running());

    temp_dir dir;
    log_capture log;
    tarq_http_downloader downloader;
    downloader.wire_budget = http_downloader_wire_budget((int64_t)content.size());
    ASSERT_EQ(downloader.set_connection("127.0.0.1", nginx.port(), 0), 1);
    EXPECT_EQ(downloader.download("127.0.0.1", "/build.bin", dir.file("build.bin").c_str()), 1) << log.text();
    EXPECT_EQ(downloader.bytes_expected, -1); // chunked indeed
    EXPECT_TRUE(read_file(dir.file("build.bin")) == content);
}

int count_bytes(void* context, const unsigned char*, int count)
{
    *(int64_t*)context += count;
    return 1;
}

// A body past 2 GiB: the length is read, and the body counted, in 64 bits
// from the head to the last byte.  The file is sparse, so it takes no disk,
// and the bytes are only counted.
TEST(downloader_nginx_test, fetches_a_body_past_2_gib)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers check every received byte: 2.5 GB take them tens of
    // seconds, and the engine's 64-bit paths run in its own tests there.
    GTEST_SKIP() << "run by the normal build only";
#endif
    const int64_t size = 2500000000LL;
    temp_dir root;
    write_file(root.file("big.bin"), "");
    ASSERT_EQ(truncate(root.file("big.bin").c_str(), size), 0);
    nginx_fixture nginx(root.path());
    ASSERT_TRUE(nginx.running());

    int64_t counted = 0;
    tarq_http_downloader downloader;
    downloader.data_fn = count_bytes;
    downloader.callback_context = &counted;
    ASSERT_EQ(downloader.set_connection("127.0.0.1", nginx.port(), 0), 1);
    EXPECT_EQ(downloader.download("127.0.0.1", "/big.bin"), 1);
    EXPECT_EQ(counted, size);
    EXPECT_EQ(downloader.bytes_expected, size);
    EXPECT_EQ(downloader.bytes_received, size);
}

} // namespace
