#ifndef TARQ_HTTP_DOWNLOADER_H
#define TARQ_HTTP_DOWNLOADER_H

// One HTTP GET over one TCP connection: the body of a 200 response goes into
// a file (file mode) or block by block to data_fn (callback mode, chosen by
// setting data_fn).  No redirects, no status but 200; interim responses
// (1xx but 101) before it are passed over.
//
// A download succeeds only with the whole body: a 200 head arrived and the
// body ended by its own framing (Content-Length reached, last chunk) or, for
// a body without length or chunks, by an orderly close of the connection.
// A connection that ends before that is a failed download, so a truncated
// file is never reported as good.
//
// A download also fails when the peer moves too few bytes: see
// tarq_http_low_speed_limit.
//
// Calling order: construct; set data_fn, progress_fn, callback_context,
// byte_limit, wire_budget and low_speed as wanted; set_connection; one download; destroy.

#include "buffer.h"
#include "tarq_http_data_processor.h"
#include "tarq_tcp_socket.h"

#include <cstdint>
#include <cstdio>
#include <netinet/in.h>

// The request goes to the socket in blocks of this size.
constexpr int http_downloader_block_bytes = 8192;
// Received bytes are read in blocks of up to this size: large blocks keep
// the system calls per byte low enough to download as fast as curl.
constexpr int http_downloader_receive_bytes = 262144;
// stdio buffer of the output file in file mode.
constexpr int http_downloader_file_buffer_bytes = 65536;
// Each connect, write and read waits at most this long; a read that times
// out is simply repeated while the connection stays up, within the
// low-speed limit.
constexpr int http_downloader_timeout_ms = 5000;
// The low-speed limit's defaults: fewer than this many bytes ...
constexpr int64_t http_downloader_low_speed_bytes = 1024;
// ... moved within this window fail the download.
constexpr int http_downloader_low_speed_window_ms = 30000;
// byte_limit and wire_budget value for no limit.
constexpr int64_t http_downloader_no_byte_limit = -1;
// What framing may add on the wire to a body of a given size, in the wire
// budget a caller sets from that size (http_downloader_wire_budget):
// - this share of the body: 16 bytes per KiB, what a chunk of 1 KiB costs
//   besides its data with a size line of up to 12 characters (hex digits
//   and any extension) and its two CR LF; larger chunks cost less per KiB,
//   so any chunks of 1 KiB or more fit, as do servers' chunked answers;
constexpr int64_t http_downloader_framing_share = 64;
// - and these bytes: the head and then the last chunk with its trailers,
//   each of at most http_max_head_bytes, which the small chunks at a
//   body's end fit in as well.
constexpr int64_t http_downloader_framing_fixed_bytes = 2 * (int64_t)http_max_head_bytes;

// The wire budget of a response whose body has at most body_bytes.
constexpr int64_t http_downloader_wire_budget(int64_t body_bytes)
{
    return body_bytes + body_bytes / http_downloader_framing_share + http_downloader_framing_fixed_bytes;
}

// data_fn's result when the caller has all it wants: the rest of the body is
// neither read nor waited for, and the download succeeds as if the body had
// ended there.
constexpr int http_downloader_data_done = 2;

// 1 continues the download, 0 breaks it (the download fails),
// http_downloader_data_done ends it whole.
typedef int (*tarq_http_download_data_fn)(void* context, const unsigned char* bytes, int count);
// Called with (0, expected) before the first body block and (received,
// expected) after every block; expected is -1 when the server gave no length.
// The result is not used.
typedef int (*tarq_http_download_progress_fn)(void* context, int64_t received, int64_t expected);

// A download fails when fewer than `bytes` moved, in either direction,
// within `window_ms`.  The window opens as the connect starts and opens
// afresh each time `bytes` have moved, so the connect, the request, the head
// and the body all count, and a peer that stays silent or sends a trickle
// holds a download no longer than one window past its last good stretch.
// Every connect, write and read wait is cut to what is left of the window.
// A negative window_ms, as a negative time-out of the socket waits, means no
// limit.
struct tarq_http_low_speed_limit {
    int64_t bytes = http_downloader_low_speed_bytes;
    int window_ms = http_downloader_low_speed_window_ms;
};

class tarq_http_downloader {
public:
    int use_ssl;
    int port;
    sockaddr_in address;        // all zero until set_connection resolves a host
    Buffer file_name;           // destination of a file-mode download
    FILE* output_file;          // open while a 200 body is written in file mode
    char* output_buffer;        // its stdio buffer, freed when it is closed
    int64_t bytes_expected;     // Content-Length of the response, -1 when none
    int64_t bytes_received;     // body bytes of the response so far
    // Most body bytes accepted, or http_downloader_no_byte_limit: a response
    // announcing more, or sending more, fails the download at once, so an
    // endless body cannot fill the disk.
    int64_t byte_limit;
    // Most bytes read off the connection for the response, whatever they
    // carry (interim heads, the head, chunk lines and extensions, trailers,
    // body; with TLS the records whole, padding included, though not the
    // handshake), or http_downloader_no_byte_limit: a response that needs
    // more fails the download like one past byte_limit.  byte_limit alone
    // counts only the body, so framing without end (1-byte chunks under long
    // extensions, a body sent a byte per padded record) would pass it;
    // nothing more than the budget is ever read.  The connection counts
    // (connection.wire_bytes_read) and holds its reads under it.
    int64_t wire_budget;
    tarq_tcp_socket connection;
    tarq_http_download_data_fn data_fn;
    tarq_http_download_progress_fn progress_fn;
    void* callback_context;
    tarq_http_low_speed_limit low_speed;

    // How far the current response got; a download succeeds only when
    // head_ok and body_complete are both set and output_failed is not.
    int head_ok;          // a 200 head was accepted (the file is open in file mode)
    int body_complete;    // the body ended by its framing, or data_fn ended it
    int ended_by_caller;  // data_fn ended the body: the rest is not read
    int output_failed;    // the output file could not be written or closed

    tarq_http_downloader();
    // Closes output_file when a download left it open (it never does).
    ~tarq_http_downloader();
    tarq_http_downloader(const tarq_http_downloader&) = delete;
    tarq_http_downloader& operator=(const tarq_http_downloader&) = delete;

    // 1 when the host was resolved into address, 0 for a NULL host or a
    // failed lookup (address unchanged).  port and use_ssl are stored either way.
    int set_connection(const char* host, int port, int use_ssl);
    // File mode: the body goes into file_name (created or truncated by a 200
    // head, closed and synced to disk before success is reported).
    int download(const char* host, const char* path, const char* file_name);
    // The mode that data_fn and file_name give.  host only fills the Host
    // line: the connection goes to address.  1 on success, 0 on failure.
    int download(const char* host, const char* path);

    typedef tarq_http_data_processor<tarq_http_downloader> engine_type;
    static int callback_connection_close(engine_type* engine, tarq_http_downloader* downloader);
    static int callback_message_received(engine_type* engine, tarq_http_downloader* downloader);
    static int callback_content_body_received(engine_type* engine, tarq_http_downloader* downloader);
    static int callback_content_data_received(engine_type* engine, tarq_http_downloader* downloader,
                                              const unsigned char* bytes, int count);
    static int callback_content_body_get_tx_data(engine_type* engine, tarq_http_downloader* downloader,
                                                 unsigned char* buffer, int size);

private:
    int send_request(engine_type& engine);
    int receive_response(engine_type& engine);
    int receive_blocks(engine_type& engine, unsigned char* block);
    void report_over_budget() const;
    int finish_download(int result);
    // The low-speed window: when it ends, and the bytes moved since it opened.
    long window_deadline;
    int64_t window_bytes;
    void open_window();
    void count_moved(int bytes);
    void report_too_slow() const;
    int next_wait_ms();
    int close_output_file(int sync);
    void report_read_failure();
};

#endif
