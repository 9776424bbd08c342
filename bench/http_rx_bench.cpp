// Throughput of the HTTP receive side as the downloader drives it: a large
// response fed in 8 KiB blocks through the engine's test driver, whose data
// callback checks each piece and copies it out.  Compared in the same run
// with a plain memcpy of the same body bytes in the same blocks.  Exits with
// 1 when a ratio falls below its target, the body does not reach the
// callback in bulk, or a check of the driver fails.
//
//     build/bench/http_rx_bench [MiB]

#include "../tarq_socket/tests/http_rx_driver.h"
#include "tarq_notify.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int block_bytes = 8192; // the downloader's receive block
constexpr int runs = 5;           // the best run counts
constexpr double content_length_target = 0.5;
constexpr double chunked_target = 0.3;

// Both copies go through the C library's memcpy: left to itself the
// compiler inlines the baseline's fixed-size copy as a slower string move.
void* (*volatile copy_bytes)(void*, const void*, size_t) = memcpy;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct result {
    double mib_per_second;
    long long calls;
    long long bytes;
    int completed;
};

// One pass of the response through a new engine; keeps the best.
void measure(const std::string& response, long long body_bytes, result& best)
{
    http_rx_options options;
    options.record = false;
    http_rx_driver driver(options);
    auto start = std::chrono::steady_clock::now();
    int fed = driver.feed(reinterpret_cast<const unsigned char*>(response.data()), response.size(), block_bytes);
    double rate = body_bytes / (1024.0 * 1024.0) / seconds_since(start);
    if (fed != 1 || !driver.violations.empty()) {
        fprintf(stderr, "http_rx_bench: the engine refused the response, or broke a check of the driver\n");
        exit(1);
    }
    int completed = driver.messages.size() == 1 && driver.messages[0].complete;
    if (rate > best.mib_per_second)
        best = {rate, driver.data_calls, driver.body_bytes, completed};
}

// One run of the plain copy; keeps the best.
void measure_memcpy(const std::string& body, double& best)
{
    static unsigned char copy[block_bytes];
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < body.size(); at += block_bytes) {
        size_t count = body.size() - at < static_cast<size_t>(block_bytes) ? body.size() - at : block_bytes;
        copy_bytes(copy, body.data() + at, count);
    }
    double rate = body.size() / (1024.0 * 1024.0) / seconds_since(start);
    if (rate > best)
        best = rate;
}

bool report(const char* name, const result& r, double memcpy_rate, long long body_bytes, double target)
{
    double ratio = r.mib_per_second / memcpy_rate;
    double per_call = r.calls ? static_cast<double>(r.bytes) / r.calls : 0;
    // Bulk delivery: pieces of at least half a block on average.
    bool bulk = per_call >= block_bytes / 2;
    bool whole = r.bytes == body_bytes && r.completed;
    printf("%-22s %9.0f MiB/s   ratio to memcpy %.2f (target %.2f)   %lld callbacks, %.0f bytes each%s%s\n", name,
           r.mib_per_second, ratio, target, r.calls, per_call, bulk ? "" : "   NOT IN BULK",
           whole ? "" : "   BODY INCOMPLETE");
    return ratio >= target && bulk && whole;
}

} // namespace

int main(int argc, char** argv)
{
    disable_library_code_notify();
    long long mib = argc > 1 ? atoll(argv[1]) : 64;
    if (mib < 1 || mib > 1024) {
        fprintf(stderr, "usage: http_rx_bench [MiB of body, 1 to 1024]\n");
        return 2;
    }
    long long body_bytes = mib * 1024 * 1024;

    std::string body(body_bytes, '\0');
    unsigned int seed = 12345;
    for (char& c : body) {
        seed = seed * 1103515245 + 12345;
        c = static_cast<char>(seed >> 24);
    }
    std::string by_length = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_bytes)
                            + "\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    chunked.reserve(body.size() + body.size() / 1000 + 64);
    char size_line[16];
    for (size_t at = 0; at < body.size(); at += block_bytes) {
        size_t count = body.size() - at < static_cast<size_t>(block_bytes) ? body.size() - at : block_bytes;
        snprintf(size_line, sizeof size_line, "%zx\r\n", count);
        chunked += size_line;
        chunked.append(body, at, count);
        chunked += "\r\n";
    }
    chunked += "0\r\n\r\n";

    // The three are measured in turn within each round, so that a busy
    // moment of the machine hits them alike.
    double memcpy_rate = 0;
    result by_length_best = {0, 0, 0, 0};
    result chunked_best = {0, 0, 0, 0};
    for (int i = 0; i < runs; ++i) {
        measure_memcpy(body, memcpy_rate);
        measure(by_length, body_bytes, by_length_best);
        measure(chunked, body_bytes, chunked_best);
    }
    printf("http_rx_bench: %lld MiB body fed in %d-byte blocks, best of %d runs\n", mib, block_bytes, runs);
    printf("%-22s %9.0f MiB/s\n", "memcpy", memcpy_rate);
    bool ok = report("Content-Length", by_length_best, memcpy_rate, body_bytes, content_length_target);
    ok = report("chunked, 8 KiB chunks", chunked_best, memcpy_rate, body_bytes, chunked_target) && ok;
    return ok ? 0 : 1;
}
