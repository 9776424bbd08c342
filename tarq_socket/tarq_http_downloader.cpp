#include "tarq_http_downloader.h"

#include "tarq_core.h"
#include "tarq_dns_utils.h"
#include "tarq_notify.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static void report(const char* text, int bits)
{
    library_code_notify(text, bits, module_downloader);
}

static void report_with_file(const char* before, const Buffer& file_name, const char* after, int bits)
{
    Buffer message;
    message.print(before);
    message.print(file_name.data);
    message.print(after);
    report(message.data, bits);
}

tarq_http_downloader::tarq_http_downloader()
    : use_ssl(0), port(0), output_file(NULL), output_buffer(NULL), bytes_expected(-1), bytes_received(0),
      byte_limit(http_downloader_no_byte_limit), wire_budget(http_downloader_no_byte_limit),
      data_fn(NULL), progress_fn(NULL), callback_context(NULL),
      head_ok(0), body_complete(0), ended_by_caller(0), output_failed(0),
      window_deadline(socket_no_deadline), window_bytes(0)
{
    memset(&address, 0, sizeof address);
}

tarq_http_downloader::~tarq_http_downloader()
{
    close_output_file(0);
}

int tarq_http_downloader::set_connection(const char* host, int port_number, int ssl)
{
    if (!host) {
        report("Error in tarq_http_downloader::set_connection(), NULL host name.", notify_usage_error);
        return 0;
    }
    use_ssl = ssl;
    port = port_number;
    return tarq_dns_blocking_lookup(host, &address);
}

int tarq_http_downloader::download(const char* host, const char* path, const char* destination)
{
    if (!host) {
        report("Error in tarq_http_downloader::download(), NULL host.", notify_usage_error);
        return 0;
    }
    if (!path) {
        report("Error in tarq_http_downloader::download(), NULL path.", notify_usage_error);
        return 0;
    }
    if (!destination) {
        report("Error in tarq_http_downloader::download(), NULL destination file name.", notify_usage_error);
        return 0;
    }
    if (data_fn) {
        report("Error in tarq_http_downloader::download(), attempt to do file based download after setting "
               "data callback.",
               notify_usage_error);
        return 0;
    }
    file_name.clear();
    file_name.print(destination);
    return download(host, path);
}

int tarq_http_downloader::download(const char* host, const char* path)
{
    if (!file_name.length && !data_fn) {
        report("Error in tarq_http_downloader::download(), NULL destination file name and NULL download data "
               "callback.",
               notify_usage_error);
        return 0;
    }
    if (use_ssl) {
        connection.enable_ssl();
        // The certificate must name the host the request is for.
        connection.set_ssl_host_name(host);
    } else {
        connection.disable_ssl();
    }

    bytes_expected = -1;
    bytes_received = 0;
    head_ok = 0;
    body_complete = 0;
    ended_by_caller = 0;
    output_failed = 0;

    open_window();
    int wait_ms = next_wait_ms();
    if (!wait_ms)
        return finish_download(0);
    if (connection.blocking_connect(&address, port, wait_ms) < 1) {
        // A connect cut short by the window is reported as too slow.
        if (connection.error == socket_error_timeout && tarq_network_socket::time_left_ms(window_deadline) == 0)
            report_too_slow();
        else
            report("Error in tarq_http_downloader::download(), connect failed.", notify_protocol_warning);
        return finish_download(0);
    }
    // The socket holds every read under the budget, beneath TLS too; the
    // budget is the response's, so a TLS handshake is not part of it.
    if (wire_budget >= 0)
        connection.wire_read_limit = connection.wire_bytes_read + wire_budget;

    engine_type engine;
    engine.set_callback_context(this);
    engine.set_connection_close_fn<&tarq_http_downloader::callback_connection_close>();
    engine.set_message_received_fn<&tarq_http_downloader::callback_message_received>();
    engine.set_content_body_received_fn<&tarq_http_downloader::callback_content_body_received>();
    engine.set_content_data_received_fn<&tarq_http_downloader::callback_content_data_received>();
    engine.set_content_body_get_tx_data_fn<&tarq_http_downloader::callback_content_body_get_tx_data>();
    engine.close_requested = 1;

    if (!engine.start_http_GET(host, path)) {
        report("Error in tarq_http_downloader::download(), unable to start HTTP GET?", notify_error);
        return finish_download(0);
    }
    if (!send_request(engine))
        return finish_download(0);
    return finish_download(receive_response(engine));
}

int tarq_http_downloader::send_request(engine_type& engine)
{
    unsigned char block[http_downloader_block_bytes];
    while (connection.get_connection_status() & tcp_state_connected) {
        int count = engine.get_tx_data_block(block, sizeof block);
        if (count <= 0)
            break;
        int written = 0;
        while (written < count) {
            int wait_ms = next_wait_ms();
            if (!wait_ms)
                return 0;
            // 0: the socket took nothing within the wait; try again.
            int result = connection.blocking_write((const char*)block + written, count - written, wait_ms);
            if (result < 0) {
                report("Error in tarq_http_downloader::download(), blocking write failed.", notify_error);
                return 0;
            }
            count_moved(result);
            written += result;
        }
    }
    return 1;
}

// 1 when the exchange ended without a failure seen on the way; whether the
// body is whole is judged by finish_download.
int tarq_http_downloader::receive_response(engine_type& engine)
{
    // On the heap: too large for the stack of a worker thread.
    unsigned char* block = (unsigned char*)malloc(http_downloader_receive_bytes);
    if (!block) {
        report("Error in tarq_http_downloader::download(), out of memory for the receive block.", notify_alloc_fail);
        return 0;
    }
    int result = receive_blocks(engine, block);
    free(block);
    return result;
}

int tarq_http_downloader::receive_blocks(engine_type& engine, unsigned char* block)
{
    for (;;) {
        if (connection.get_connection_status() == tcp_state_unconnected)
            return 1;
        int wait_ms = next_wait_ms();
        if (!wait_ms)
            return 0;
        int count = connection.blocking_read((char*)block, http_downloader_receive_bytes, wait_ms);
        if (count == 0)
            continue;
        if (count < 0) {
            // Past the budget: the bytes within it did not end the response,
            // or the engine would have closed the connection.
            if (connection.read_error == socket_error_too_big) {
                report_over_budget();
                return 0;
            }
            if (connection.read_error != 0) {
                report_read_failure();
                return 0;
            }
            // An orderly close ends a body that runs to the end of the
            // connection; the engine only hears of the close from us.  Any
            // other body is cut short here, which finish_download refuses.
            if (head_ok && !body_complete)
                engine.indicate_connection_closed();
            return 1;
        }
        count_moved(count);
        int result = engine.process_rx_data_block(block, count);
        if (ended_by_caller)
            return 1;
        if (result < 0) {
            report("Error in tarq_http_downloader::download(), http data fetch failed.", notify_error);
            return 0;
        }
        if (result == 0)
            return 1;
    }
}

void tarq_http_downloader::report_over_budget() const
{
    char text[200];
    snprintf(text, sizeof text,
             "Warning in tarq_http_downloader::download(), response longer than the %" PRId64
             " bytes expected on the wire.  Aborting download.",
             wire_budget);
    report(text, notify_data_error);
}

void tarq_http_downloader::report_read_failure()
{
    int counts_equal = bytes_received == bytes_expected;
    if (data_fn) {
        if (counts_equal)
            report("Error in tarq_http_downloader::download(), blocking read failed but all data received.",
                   notify_error);
        else
            report("Error in tarq_http_downloader::download(), blocking read failed, not all bytes read.",
                   notify_error);
        return;
    }
    if (counts_equal) {
        report("Error in tarq_http_downloader::download(), blocking read failed but file seems ok.  Keeping file.",
               notify_error);
        return;
    }
    // Only a file this download created is ours to delete: before a 200
    // head the file was never opened, and whatever it holds is not ours.
    if (!head_ok) {
        report("Error in tarq_http_downloader::download(), blocking read failed before the response head.  File "
               "not touched.",
               notify_error);
        return;
    }
    report("Error in tarq_http_downloader::download(), blocking read failed, unknown file state.  Deleting file.",
           notify_error);
    close_output_file(0);
    remove(file_name.data);
}

void tarq_http_downloader::open_window()
{
    window_deadline = tarq_network_socket::deadline_after(low_speed.window_ms);
    window_bytes = 0;
}

void tarq_http_downloader::count_moved(int bytes)
{
    window_bytes += bytes;
    if (window_bytes >= low_speed.bytes)
        open_window();
}

void tarq_http_downloader::report_too_slow() const
{
    char text[200];
    snprintf(text, sizeof text,
             "Error in tarq_http_downloader::download(), fewer than %" PRId64
             " bytes moved within %d ms, below the low-speed limit.  Aborting download.",
             low_speed.bytes, low_speed.window_ms);
    report(text, notify_error);
}

// The wait for the next connect, write or read: the usual wait cut to what
// is left of the window, so that a silent peer cannot stretch it; 0 after
// the report when the window has run out.
int tarq_http_downloader::next_wait_ms()
{
    int left = tarq_network_socket::time_left_ms(window_deadline);
    if (left == 0) {
        report_too_slow();
        return 0;
    }
    return left > 0 && left < http_downloader_timeout_ms ? left : http_downloader_timeout_ms;
}

int tarq_http_downloader::finish_download(int result)
{
    // A failed engine or handshake leaves the descriptor open; it is closed
    // here rather than left for the destructor.
    if (connection.get_connection_status() != tcp_state_unconnected)
        connection.disconnect_close();
    // A body that could not be written has been reported as such.
    if (result && !(head_ok && body_complete) && !output_failed) {
        report("Error in tarq_http_downloader::download(), connection ended before the whole body arrived.",
               notify_error);
        result = 0;
    }
    if (output_file) {
        // Only a body without framing can still hold the file open after
        // completing: it is closed, and synced, like any other.
        if (!close_output_file(result) && result) {
            report_with_file("Warning in tarq_http_downloader::download(), unable to write file '", file_name,
                             "' to disk.  Aborting download.",
                             notify_error);
            output_failed = 1;
        }
    }
    if (output_failed)
        result = 0;
    return result;
}

// Flushes and closes output_file; with sync the bytes are on the disk first,
// so that a file renamed into place after a crash is whole.  A full disk
// often shows only here, at the last flush.  1 when all went well.
int tarq_http_downloader::close_output_file(int sync)
{
    if (!output_file)
        return 1;
    int ok = fflush(output_file) == 0;
    if (ok && sync)
        ok = fsync(fileno(output_file)) == 0;
    if (fclose(output_file) != 0)
        ok = 0;
    output_file = NULL;
    free(output_buffer);
    output_buffer = NULL;
    return ok;
}

int tarq_http_downloader::callback_connection_close(engine_type*, tarq_http_downloader* downloader)
{
    downloader->connection.disconnect_close();
    return 1;
}

int tarq_http_downloader::callback_message_received(engine_type* engine, tarq_http_downloader* downloader)
{
    if (!downloader->file_name.length && !downloader->data_fn) {
        report("Error in tarq_http_downloader::callback_message_received(), NULL destination file name and NULL "
               "download data callback.",
               notify_usage_error);
        return 0;
    }
    // RFC 9110 section 15.2: any number of interim (1xx) responses, asked
    // for or not, may come before the final one; they have no content.  The
    // engine reports each as a message received and completed, so both
    // callbacks pass them over: a 100's completion taken for the end of the
    // 200's body would pass a body cut short as whole.  (The engine refuses
    // an unrequested 101.)
    if (engine->received_interim_response())
        return 1;
    downloader->bytes_received = 0;
    downloader->bytes_expected = engine->content_length >= 0 ? engine->content_length : -1;

    if (engine->status_code != 200) {
        if (downloader->data_fn)
            report("Warning in tarq_http_downloader::callback_message_received(), download failed in callback "
                   "mode.",
                   notify_error);
        else
            report_with_file("Warning in tarq_http_downloader::callback_message_received(), download failed for "
                             "file '",
                             downloader->file_name, "'.  Aborting download.", notify_error);
        return 0;
    }
    if (downloader->byte_limit >= 0 && downloader->bytes_expected > downloader->byte_limit) {
        char text[200];
        snprintf(text, sizeof text,
                 "Warning in tarq_http_downloader::callback_message_received(), body of %" PRId64
                 " bytes announced, at most %" PRId64 " expected.  Aborting download.",
                 downloader->bytes_expected, downloader->byte_limit);
        report(text, notify_data_error);
        return 0;
    }
    if (!downloader->data_fn) {
        downloader->close_output_file(0);
        downloader->output_file = tarq_fopen_no_link(downloader->file_name.data, "wb");
        if (!downloader->output_file) {
            report_with_file("Warning in tarq_http_downloader::callback_message_received(), unable to open output "
                             "file '",
                             downloader->file_name, "'.  Aborting download.", notify_error);
            return 0;
        }
        // The default buffer is one disk block, two writes for every network
        // block; glibc takes a size only together with a buffer.
        downloader->output_buffer = (char*)malloc(http_downloader_file_buffer_bytes);
        if (downloader->output_buffer)
            setvbuf(downloader->output_file, downloader->output_buffer, _IOFBF, http_downloader_file_buffer_bytes);
    }
    downloader->head_ok = 1;
    return 1;
}

int tarq_http_downloader::callback_content_body_received(engine_type* engine, tarq_http_downloader* downloader)
{
    if (engine->received_interim_response())
        return 1;
    if (downloader->output_file && !downloader->close_output_file(1)) {
        report_with_file("Warning in tarq_http_downloader::callback_content_body_received(), unable to write file '",
                         downloader->file_name, "' to disk.  Aborting download.", notify_error);
        downloader->output_failed = 1;
        return 0;
    }
    downloader->body_complete = 1;
    return 1;
}

int tarq_http_downloader::callback_content_data_received(engine_type*, tarq_http_downloader* downloader,
                                                         const unsigned char* bytes, int count)
{
    if (count < 1)
        return 0;
    if (downloader->bytes_received == 0 && downloader->progress_fn)
        downloader->progress_fn(downloader->callback_context, 0, downloader->bytes_expected);
    if (downloader->byte_limit >= 0 && downloader->bytes_received + count > downloader->byte_limit) {
        char text[200];
        snprintf(text, sizeof text,
                 "Warning in tarq_http_downloader::callback_content_data_received(), body longer than the %" PRId64
                 " bytes expected.  Aborting download.",
                 downloader->byte_limit);
        report(text, notify_data_error);
        return 0;
    }
    int result;
    if (downloader->data_fn) {
        result = downloader->data_fn(downloader->callback_context, bytes, count);
        if (result == http_downloader_data_done) {
            // The engine is stopped by the 0 below, and the read loop by
            // ended_by_caller.
            downloader->body_complete = 1;
            downloader->ended_by_caller = 1;
            result = 0;
        }
    } else if (downloader->output_file) {
        if ((int)fwrite(bytes, 1, count, downloader->output_file) < count) {
            report("Warning in tarq_http_downloader::callback_content_data_received(), unable to write all data to "
                   "disk.  Bailing.",
                   notify_error);
            downloader->output_failed = 1;
            return 0;
        }
        result = 1;
    } else {
        report("Warning in tarq_http_downloader::callback_content_data_received(), attempt to download data via "
               "callback, only no callback set.",
               notify_error);
        result = 0;
    }
    downloader->bytes_received += count;
    if (downloader->progress_fn)
        downloader->progress_fn(downloader->callback_context, downloader->bytes_received, downloader->bytes_expected);
    return result;
}

int tarq_http_downloader::callback_content_body_get_tx_data(engine_type*, tarq_http_downloader*, unsigned char*,
                                                            int)
{
    report("Error in tarq_http_downloader::callback_content_body_get_tx_data(), this callback should never be "
           "invoked.",
           notify_usage_error);
    return -1;
}
