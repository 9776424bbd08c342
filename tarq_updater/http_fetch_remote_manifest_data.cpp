#include "http_fetch_remote_manifest_data.h"

#include "tarq_notify.h"

#include <cstdio>
#include <cstring>

http_fetch_remote_manifest_data::http_fetch_remote_manifest_data()
    : entry_list(NULL), entry_tail(&entry_list), entry_count(0), callback_context(NULL), progress_fn(NULL),
      stream_ended(0), over_limit(0)
{
    memset(&inflate_stream, 0, sizeof inflate_stream);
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
    stream_ended = 0;
    over_limit = 0;
    // Z_NULL allocator fields make zlib use its own.
    memset(&inflate_stream, 0, sizeof inflate_stream);
    return inflateInit2(&inflate_stream, remote_manifest_window_bits) == Z_OK;
}

int http_fetch_remote_manifest_data::zlib_decompress_finish()
{
    return inflateEnd(&inflate_stream);
}

int http_fetch_remote_manifest_data::fetch(const char* host, int port, int ssl, const char* path)
{
    if (!reset())
        return -1;
    tarq_http_downloader downloader;
    downloader.data_fn = download_data_callback;
    downloader.progress_fn = download_progress_callback;
    downloader.callback_context = this;
    downloader.low_speed = low_speed;
    if (!downloader.set_connection(host, port, ssl)) {
        zlib_decompress_finish();
        return -1;
    }
    int ok = downloader.download(host, path);
    // A body that ends inside the compressed stream (a file cut short on the
    // server, a connection closed early where only the close ends the body)
    // would pass for a shorter manifest with a cut last line.  An empty body
    // is an empty manifest.
    int cut_short = ok && inflate_stream.total_in > 0 && !stream_ended;
    zlib_decompress_finish();
    if (!ok)
        return -1;
    if (cut_short) {
        library_code_notify("Error in http_fetch_remote_manifest_data::fetch(), the compressed manifest is cut short.",
                            notify_error, module_updater);
        return -1;
    }
    // A last line without LF is parsed once the whole body is in, whatever
    // framed it; a syntax error there leaves no entries (result 0).
    if (line_buffer.length)
        parse_line();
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

int http_fetch_remote_manifest_data::download_data_callback(void* context, const unsigned char* data, int length)
{
    http_fetch_remote_manifest_data* fetcher = (http_fetch_remote_manifest_data*)context;
    z_stream& stream = fetcher->inflate_stream;
    unsigned char out[remote_manifest_inflate_bytes];
    stream.next_in = (Bytef*)data;
    stream.avail_in = length;
    for (;;) {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        int result = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR: the block is used up and no progress is possible.
        if (result == Z_BUF_ERROR)
            return 1;
        if (result != Z_OK && result != Z_STREAM_END) {
            library_code_notify("Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate "
                                "failed?",
                                notify_error, module_updater);
            return 0;
        }
        if (stream.total_out > remote_manifest_max_inflated_bytes)
            return fetcher->refuse_over_limit("inflates to more bytes than", remote_manifest_max_inflated_bytes);
        int produced = (int)(sizeof out - stream.avail_out);
        if (produced && !fetcher->download_data_callback_uncompressed(out, produced))
            return 0;
        // Bytes after the end of the compressed stream are ignored.
        if (result == Z_STREAM_END) {
            fetcher->stream_ended = 1;
            return 1;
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
        if (!parse_line())
            return 0;
        text = lf + 1;
    }
    return 1;
}

// Parses line_buffer as one manifest line and empties it; a syntax error
// drops every entry parsed so far and gives 0.
int http_fetch_remote_manifest_data::parse_line()
{
    pvk_file_manifest_entry* entry = NULL;
    int ok = parse_manifest_entry(remote_manifest_source_name, line_buffer.data, &entry);
    line_buffer.clear();
    if (!ok) {
        clear_entries();
        return 0;
    }
    if (entry && entry_count == remote_manifest_max_entries) {
        delete entry;
        return refuse_over_limit("has more entries than", remote_manifest_max_entries);
    }
    if (entry) {
        *entry_tail = entry;
        entry_tail = &entry->next;
        ++entry_count;
    }
    return 1;
}
