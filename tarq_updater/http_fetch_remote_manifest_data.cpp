#include "http_fetch_remote_manifest_data.h"

#include "tarq_notify.h"

#include <cstdio>
#include <cstring>

http_fetch_remote_manifest_data::http_fetch_remote_manifest_data(const manifest_directory& directory)
    : entry_list(NULL), entry_tail(&entry_list), entry_count(0), callback_context(NULL), progress_fn(NULL),
      compressed_state(in_stream), magic_bytes_seen(0), trailing_bytes(0), inflated_bytes(0), over_limit(0),
      counted_lines(0), body_bytes(0), reports(notify_data_error, module_updater), directory(directory)
{
    memset(&inflate_stream, 0, sizeof inflate_stream);
    memset(&stream_header, 0, sizeof stream_header);
}

http_fetch_remote_manifest_data::~http_fetch_remote_manifest_data()
{
    clear_entries();
}

void http_fetch_remote_manifest_data::clear_entries()
{
    while (entry_list) {
        pvk_file_manifest_entry* next = entry_list->next;
        delete entry_list;
        entry_list = next;
    }
    entry_tail = &entry_list;
    entry_count = 0;
}

int http_fetch_remote_manifest_data::reset()
{
    clear_entries();
    line_buffer.clear();
    compressed_state = in_stream;
    magic_bytes_seen = 0;
    trailing_bytes = 0;
    inflated_bytes = 0;
    over_limit = 0;
    counted_lines = 0;
    body_bytes = 0;
    // Z_NULL allocator fields make zlib use its own.
    memset(&inflate_stream, 0, sizeof inflate_stream);
    if (inflateInit2(&inflate_stream, remote_manifest_window_bits) != Z_OK)
        return 0;
    memset(&stream_header, 0, sizeof stream_header);
    inflateGetHeader(&inflate_stream, &stream_header);
    return 1;
}

int http_fetch_remote_manifest_data::zlib_decompress_finish()
{
    return inflateEnd(&inflate_stream);
}

int http_fetch_remote_manifest_data::fetch(const char* host, int port, int ssl, const char* path)
{
    bounded_reports::pass pass(reports);
    if (!reset())
        return -1;
    tarq_http_downloader downloader;
    downloader.data_fn = download_data_callback;
    downloader.progress_fn = download_progress_callback;
    downloader.callback_context = this;
    downloader.low_speed = low_speed;
    // Whatever frames the body (chunk lines and their extensions, trailers)
    // costs its bytes too: without this a body of 1-byte chunks could move
    // thousands of bytes for every byte the body limit counts.
    downloader.wire_budget = http_downloader_wire_budget(remote_manifest_max_body_bytes);
    if (!downloader.set_connection(host, port, ssl)) {
        zlib_decompress_finish();
        return -1;
    }
    int ok = downloader.download(host, path);
    int64_t unread = downloader.bytes_expected > downloader.bytes_received
        ? downloader.bytes_expected - downloader.bytes_received
        : 0;
    return finish_fetch(ok, unread);
}

int http_fetch_remote_manifest_data::finish_fetch(int downloaded, int64_t unread_bytes)
{
    // The data ended with a block (a zlib stream), under a length that
    // announced more: the rest was not read.
    if (compressed_state == data_ended && unread_bytes > 0)
        trailing_bytes = 1;
    if (downloaded && trailing_bytes)
        library_code_notify("Warning in http_fetch_remote_manifest_data::fetch(), bytes follow the end of the "
                            "compressed manifest; they are not read.",
                            notify_data_warning, module_updater);
    // A body that ends inside a stream or a member, or inside the magic of
    // the next member (a file cut short on the server, a connection closed
    // early where only the close ends the body), would pass for a shorter
    // manifest.  An empty body is an empty manifest.
    int cut_short = downloaded
        && ((compressed_state == in_stream && inflate_stream.total_in > 0)
            || (compressed_state == between_members && magic_bytes_seen > 0));
    zlib_decompress_finish();
    if (!downloaded)
        return -1;
    if (cut_short) {
        library_code_notify("Error in http_fetch_remote_manifest_data::fetch(), the compressed manifest is cut short.",
                            notify_error, module_updater);
        return -1;
    }
    parse_last_line();
    if (over_limit)
        return -1;
    return entry_count;
}

// Drops the entries and gives 0, which fails the download.
int http_fetch_remote_manifest_data::refuse_over_limit(const char* what, uint64_t limit)
{
    char text[160];
    snprintf(text, sizeof text, "Error in http_fetch_remote_manifest_data::fetch(), the remote manifest %s %llu.",
             what, (unsigned long long)limit);
    library_code_notify(text, notify_error, module_updater);
    clear_entries();
    over_limit = 1;
    return 0;
}

// The manifest is whole at the end of the compressed data; what a server
// sends after it (junk, or bytes without end) is not read, so that it can
// neither hold the fetch nor cost it the manifest.
int http_fetch_remote_manifest_data::ignore_trailing_bytes()
{
    trailing_bytes = 1;
    return http_downloader_data_done;
}

int http_fetch_remote_manifest_data::download_data_callback(void* context, const unsigned char* data, int length)
{
    http_fetch_remote_manifest_data* fetcher = (http_fetch_remote_manifest_data*)context;
    if (fetcher->compressed_state == data_ended)
        return fetcher->ignore_trailing_bytes();
    fetcher->body_bytes += length > 0 ? (uint64_t)length : 0;
    if (fetcher->body_bytes > remote_manifest_max_body_bytes)
        return fetcher->refuse_over_limit("has a body of more bytes than", remote_manifest_max_body_bytes);
    while (length > 0) {
        int used = fetcher->compressed_state == between_members ? fetcher->take_member_magic(data, length)
                                                                 : fetcher->inflate_bytes(data, length);
        if (used < 0)
            return 0;
        data += used;
        length -= used;
        if (fetcher->compressed_state == data_ended)
            return length ? fetcher->ignore_trailing_bytes() : http_downloader_data_done;
    }
    return 1;
}

// Between gzip members: the next bytes either begin another member or end
// the compressed data.  The bytes taken, or -1 after a failure.
int http_fetch_remote_manifest_data::take_member_magic(const unsigned char* data, int length)
{
    int taken = 0;
    while (magic_bytes_seen < 2 && taken < length) {
        if (data[taken] != remote_manifest_gzip_magic[magic_bytes_seen]) {
            compressed_state = data_ended;
            return taken;
        }
        ++magic_bytes_seen;
        ++taken;
    }
    if (magic_bytes_seen == 2) {
        begin_stream();
        if (inflate_bytes(remote_manifest_gzip_magic, 2) < 0)
            return -1;
    }
    return taken;
}

void http_fetch_remote_manifest_data::begin_stream()
{
    // The inflater keeps its window bits: it looks for a gzip or a zlib
    // header again, and the magic seen makes it a gzip one.
    inflateReset(&inflate_stream);
    memset(&stream_header, 0, sizeof stream_header);
    inflateGetHeader(&inflate_stream, &stream_header);
    compressed_state = in_stream;
    magic_bytes_seen = 0;
}

// Inflates within the current stream or member and splits the text into
// lines.  The bytes used (all of them, unless the stream ended among
// them), or -1 after a failure (reported).
int http_fetch_remote_manifest_data::inflate_bytes(const unsigned char* data, int length)
{
    z_stream& stream = inflate_stream;
    unsigned char out[remote_manifest_inflate_bytes];
    stream.next_in = (Bytef*)data;
    stream.avail_in = length;
    for (;;) {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        int result = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR: the block is used up and no progress is possible.
        if (result == Z_BUF_ERROR)
            return length;
        if (result != Z_OK && result != Z_STREAM_END) {
            library_code_notify("Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate "
                                "failed?",
                                notify_error, module_updater);
            return -1;
        }
        int produced = (int)(sizeof out - stream.avail_out);
        inflated_bytes += produced;
        if (inflated_bytes > remote_manifest_max_inflated_bytes) {
            refuse_over_limit("inflates to more bytes than", remote_manifest_max_inflated_bytes);
            return -1;
        }
        if (produced && !download_data_callback_uncompressed(out, produced))
            return -1;
        if (result == Z_STREAM_END) {
            // RFC 1950 knows one zlib stream per body; RFC 1952 lets gzip
            // members follow each other.
            compressed_state = stream_header.done == 1 ? between_members : data_ended;
            return length - (int)stream.avail_in;
        }
    }
}

int http_fetch_remote_manifest_data::download_progress_callback(void* context, int64_t received, int64_t expected)
{
    http_fetch_remote_manifest_data* fetcher = (http_fetch_remote_manifest_data*)context;
    if (fetcher->progress_fn)
        return fetcher->progress_fn(fetcher->callback_context, received, expected);
    return 0;
}

int http_fetch_remote_manifest_data::download_data_callback_uncompressed(const unsigned char* text, int length)
{
    const unsigned char* end = text + (length > 0 ? length : 0);
    while (text < end) {
        const unsigned char* lf = (const unsigned char*)memchr(text, '\n', end - text);
        const unsigned char* stop = lf ? lf : end;
        // An over-long line keeps its first buffer_max_chars characters.
        int room = buffer_max_chars - line_buffer.length;
        int take = (int)(stop - text) < room ? (int)(stop - text) : room;
        memcpy(line_buffer.data + line_buffer.length, text, take);
        line_buffer.length += take;
        line_buffer.data[line_buffer.length] = 0;
        if (!lf)
            break;
        // A CR right before the LF belongs to the line end (text made where
        // lines end in CR LF); a CR anywhere else stays in the line, and the
        // parser skips its entry.  A line cut to the buffer is skipped as
        // too long, whatever its last character.
        if (line_buffer.length && line_buffer.data[line_buffer.length - 1] == '\r')
            line_buffer.data[--line_buffer.length] = 0;
        if (!parse_line())
            return 0;
        text = lf + 1;
    }
    return 1;
}

void http_fetch_remote_manifest_data::parse_last_line()
{
    if (line_buffer.length)
        parse_line();
}

// Parses line_buffer as one manifest line and empties it; a syntax error
// drops every entry parsed so far and gives 0.
int http_fetch_remote_manifest_data::parse_line()
{
    pvk_file_manifest_entry* entry = NULL;
    int result = parse_manifest_entry(remote_manifest_source_name, line_buffer.data, directory, &entry, &reports);
    line_buffer.clear();
    if (result == manifest_line_refused) {
        clear_entries();
        return 0;
    }
    if (!entry && result != manifest_line_skipped)
        return 1;
    if (counted_lines == remote_manifest_max_entries) {
        delete entry;
        return refuse_over_limit("has more entries than", remote_manifest_max_entries);
    }
    ++counted_lines;
    if (entry) {
        *entry_tail = entry;
        entry_tail = &entry->next;
        ++entry_count;
    }
    return 1;
}
