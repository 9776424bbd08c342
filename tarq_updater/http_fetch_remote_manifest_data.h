#ifndef HTTP_FETCH_REMOTE_MANIFEST_DATA_H
#define HTTP_FETCH_REMOTE_MANIFEST_DATA_H

// Fetches the remote manifest (manifest lines compressed with gzip or zlib)
// with one HTTP GET and parses it into entries in the server's order.  Each
// received block is inflated as it arrives and each line parsed as soon as it
// is complete: neither the compressed nor the inflated text is held whole.
// A fetcher serves one fetch and is then destroyed, with its entries.

#include "buffer.h"
#include "pvk_file_manifest_entry.h"
#include "tarq_bounded_reports.h"
#include "tarq_http_downloader.h"

#include <cstdint>
#include <zlib.h>

// Inflated text is produced this many bytes at a time.
constexpr int remote_manifest_inflate_bytes = 65536;
// 15 + 32: a 32 KiB window, with a gzip or a zlib header detected by zlib.
constexpr int remote_manifest_window_bits = 47;
// The two bytes that begin every gzip member (RFC 1952 section 2.3.1).
constexpr unsigned char remote_manifest_gzip_magic[2] = { 0x1f, 0x8b };
// Source name under which syntax errors of the remote manifest are reported.
constexpr const char* remote_manifest_source_name = "downloaded data";
// The entries are held until the run ends, some 110 bytes each at the
// least, so the server must not choose how many: a manifest with more is
// refused whole, like a broken one.  Lines whose entries are skipped count
// too, since each of them is reported: one fetch writes no more reports
// than this.
constexpr int remote_manifest_max_entries = 200000;
// Nor how long they are: entries of up to a whole saved line each would let
// the count alone hold some 200 MB.  A manifest that inflates to more text
// than this is refused whole too.  Within both limits a manifest costs at
// most some 30 MB.
constexpr uint64_t remote_manifest_max_inflated_bytes = 16 * 1024 * 1024;
// Nor how many bytes it sends: a body of empty stored deflate blocks without
// end inflates to nothing, fast enough for the low-speed limit, so neither
// limit above would ever end it.  A body longer than this, compressed or
// not, is refused whole as well; this bounds the time spent inflating,
// together with the inflated limit.  The most that a compressor makes of
// the inflated limit is the text stored as it is, 5 bytes per stored block
// of up to 65535 bytes (1/1024 of the text covers that), behind a gzip
// header with a file name, a comment or an extra field (256 KiB for those).
constexpr uint64_t remote_manifest_max_body_bytes =
    remote_manifest_max_inflated_bytes + remote_manifest_max_inflated_bytes / 1024 + 256 * 1024;

class http_fetch_remote_manifest_data {
public:
    Buffer line_buffer;                   // inflated text since the last LF
    pvk_file_manifest_entry* entry_list;  // owned; read directly by the caller
    pvk_file_manifest_entry** entry_tail; // where the next entry is linked
    int entry_count;
    z_stream inflate_stream;
    void* callback_context;
    // Optional; gets the compressed body's progress, its result is not used.
    tarq_http_download_progress_fn progress_fn;
    tarq_http_low_speed_limit low_speed; // handed to the downloader

    // The manifest's names are files of `directory` (it must outlive the
    // fetcher): the parse of each line refuses those that are not.
    explicit http_fetch_remote_manifest_data(const manifest_directory& directory);
    ~http_fetch_remote_manifest_data();
    http_fetch_remote_manifest_data(const http_fetch_remote_manifest_data&) = delete;
    http_fetch_remote_manifest_data& operator=(const http_fetch_remote_manifest_data&) = delete;

    // The number of entries parsed, or -1 when the inflater cannot start,
    // the host cannot be resolved or the download fails (a broken response,
    // a body that is not gzip or zlib data, a syntax error in a line ended
    // by LF, compressed data that stops before its end, more entries, text
    // or body bytes than the limits above).  A syntax error in a last line
    // without LF gives 0 entries.
    //
    // A gzip body is read member after member, as gzip -dc reads a file
    // (RFC 1952 section 2.2), their texts joined; a zlib body is one stream.
    // Reading stops at the end of the compressed data: at the end of a zlib
    // stream, or at the first bytes after a gzip member that do not begin
    // another one (junk, zero padding).  Those bytes are reported once and
    // never read.  So a gzip body ends only where its framing ends it.
    int fetch(const char* host, int port, int ssl, const char* path);
    // What fetch gives once the download has ended (downloaded: it
    // succeeded; unread_bytes: body bytes its length announced that were
    // not read): the reports for compressed data cut short and for bytes
    // after its end, the last line without LF, and the end of the inflater.
    int finish_fetch(int downloaded, int64_t unread_bytes);
    // Drops the entries and starts a new inflater; 1 when it started.
    int reset();
    int zlib_decompress_finish();

    // The downloader's data_fn: 1 for more, 0 to fail the download, and
    // http_downloader_data_done once the compressed data has ended and
    // nothing more is read.
    static int download_data_callback(void* context, const unsigned char* data, int length);
    static int download_progress_callback(void* context, int64_t received, int64_t expected);
    // The line splitter, fed with inflated text; 0 after a syntax error.
    // An LF ends a line, and so does CR LF.
    int download_data_callback_uncompressed(const unsigned char* text, int length);
    // A last line without LF, parsed once the whole body is in, whatever
    // framed it; a syntax error there leaves no entries.
    void parse_last_line();

private:
    // Where the compressed data stands: inside a zlib stream or a gzip
    // member, after a gzip member (its check sum too), or past the end of
    // the data.  The manifest is whole only at the end of a member or a
    // stream, whatever the HTTP framing says.
    enum { in_stream, between_members, data_ended };
    int compressed_state;
    // Bytes of remote_manifest_gzip_magic seen between members.
    int magic_bytes_seen;
    // Filled by zlib as it reads a header: done is 1 for a gzip member, -1
    // for a zlib stream.
    gz_header stream_header;
    // Bytes after the end of the compressed data arrived (and were not
    // looked at).
    int trailing_bytes;
    // Inflated text of all members so far, toward the inflated limit.
    uint64_t inflated_bytes;
    // The manifest passed one of the limits; its entries are gone.
    int over_limit;
    // Lines that held an entry, taken or skipped, toward the entry limit.
    int counted_lines;
    // Body bytes received, compressed or not, toward the body limit.
    uint64_t body_bytes;
    // The lines' reports: as many lines as the server sends could be
    // skipped, each with a report.  Summed up at the end of each fetch.
    bounded_reports reports;
    const manifest_directory& directory;

    void clear_entries();
    int refuse_over_limit(const char* what, uint64_t limit);
    int ignore_trailing_bytes();
    int inflate_bytes(const unsigned char* data, int length);
    int take_member_magic(const unsigned char* data, int length);
    void begin_stream();
    int parse_line();
};

#endif
