#include "tarq_client_debug_log.h"

#include "buffer.h"
#include "tarq_notify.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int tarq_client_debug_log_level = debug_level_errors;

static tarq_signal_safe_logfile tarq_client_debug_logfile;
static const char* tarq_client_debug_logfile_name = nullptr;
static const char* tarq_client_debug_logfile_autoopen_name = nullptr;
static bool tarq_client_debug_logfile_open_failed = false;

// Reports the pieces as one message; NULL ends them.
static void report_pieces(int bits, const char* const* pieces)
{
    Buffer message;
    for (; *pieces; ++pieces)
        message.print(*pieces);
    library_code_notify(message.data, bits, module_debug_log);
}

// Keeps the log file bounded across starts: one too large at its first
// opening is moved aside whole and a new one begins.  The log of earlier
// starts is kept, never cut; and whatever fails, the log stays open.
static void tarq_client_start_debug_logfile_anew_if_large(const char* name)
{
    Buffer aside;
    aside.print(name);
    aside.print(debug_log_previous_suffix);
    // A name the buffer cut would move the log to some other name.
    if (aside.length != (int)(strlen(name) + strlen(debug_log_previous_suffix)))
        return;
    int64_t size = 0;
    int result = tarq_client_debug_logfile.start_anew_if_larger(name, debug_log_max_file_bytes, aside.data, &size);
    if (result == logfile_kept)
        return;
    char bytes[80];
    snprintf(bytes, sizeof bytes, "' of %lld bytes", (long long)size);
    if (result == logfile_started_anew) {
        const char* pieces[] = { "tarq_client_try_open_debug_logfile() - moved logfile '", name, bytes, " to '",
                                 aside.data, "' and began a new one.", nullptr };
        report_pieces(notify_info, pieces);
    } else if (result == logfile_not_moved) {
        const char* pieces[] = { "Warning in tarq_client_try_open_debug_logfile(), unable to move logfile '", name,
                                 bytes, " to '", aside.data, "'; appending to it.", nullptr };
        report_pieces(notify_error, pieces);
    } else {
        const char* pieces[] = { "Warning in tarq_client_try_open_debug_logfile(), moved logfile '", name, bytes,
                                 " to '", aside.data, "' but unable to begin a new one; writing on in it.", nullptr };
        report_pieces(notify_error, pieces);
    }
}

// One attempt.  The failure flag is settled before the report, because the
// report comes straight back into the log: it must find the log open, or
// failed and so silent, never closed and due for another attempt.
static void tarq_client_try_open_debug_logfile()
{
    Buffer message;
    if (!tarq_client_debug_logfile_name) {
        if (tarq_client_debug_logfile.use_stdout_fd()) {
            tarq_client_debug_logfile_open_failed = false;
            library_code_notify("tarq_client_try_open_debug_logfile() - using STDOUT.", notify_info,
                                module_debug_log);
        } else {
            tarq_client_debug_logfile_open_failed = true;
            library_code_notify("tarq_client_try_open_debug_logfile() - unable to use STDOUT for log data.",
                                notify_info, module_debug_log);
        }
        return;
    }
    if (tarq_client_debug_logfile.open(tarq_client_debug_logfile_name)) {
        tarq_client_debug_logfile_open_failed = false;
        tarq_client_start_debug_logfile_anew_if_large(tarq_client_debug_logfile_name);
        message.print("tarq_client_try_open_debug_logfile() opened logfile '");
    } else {
        tarq_client_debug_logfile_open_failed = true;
        message.print("tarq_client_try_open_debug_logfile() failed to open logfile '");
    }
    message.print(tarq_client_debug_logfile_name);
    message.print("'");
    library_code_notify(message.data, notify_info, module_debug_log);
}

static void tarq_client_check_debug_logfile_open()
{
    if (tarq_client_debug_logfile.fd >= 0 || tarq_client_debug_logfile_open_failed)
        return;
    if (!tarq_client_debug_logfile_name && tarq_client_debug_logfile_autoopen_name) {
        Buffer path;
        path.print("/tmp/");
        path.print(tarq_client_debug_logfile_autoopen_name);
        tarq_client_debug_logfile_name = tarq_string_dup(path.data);
    }
    tarq_client_try_open_debug_logfile();
}

void tarq_client_debug_log_function(const char* format, ...)
{
    if (tarq_client_debug_logfile.fd < 0) {
        if (tarq_client_debug_logfile_open_failed)
            return;
        tarq_client_check_debug_logfile_open();
        if (tarq_client_debug_logfile_open_failed || tarq_client_debug_logfile.fd < 0)
            return;
    }
    char message[debug_log_message_bytes];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    tarq_client_debug_logfile.write(message);
}

// Either setter forgets both names and the failure, so setting one name
// always drops the other and the next message tries again.
static int tarq_client_reset_debug_logfile_names(const char* refusal)
{
    if (tarq_client_debug_logfile.fd >= 0) {
        library_code_notify(refusal, notify_usage_error, module_debug_log);
        return 0;
    }
    tarq_string_free(&tarq_client_debug_logfile_name);
    tarq_string_free(&tarq_client_debug_logfile_autoopen_name);
    tarq_client_debug_logfile_open_failed = false;
    return 1;
}

void tarq_client_set_debug_logfile_name(const char* name)
{
    if (tarq_client_reset_debug_logfile_names(
            "Error in tarq_client_set_debug_logfile_name(), logfile already open."))
        tarq_client_debug_logfile_name = tarq_string_dup(name);
}

void tarq_client_set_autoopen_debug_logfile_name(const char* base_name)
{
    if (tarq_client_reset_debug_logfile_names(
            "Error in tarq_client_set_autoopen_debug_logfile_name(), logfile already open."))
        tarq_client_debug_logfile_autoopen_name = tarq_string_dup(base_name);
}

void tarq_client_debug_logfile_close()
{
    if (tarq_client_debug_logfile.fd < 0) {
        library_code_notify("Error in tarq_client_debug_logfile_close(), no logfile open.", notify_usage_error,
                            module_debug_log);
        return;
    }
    tarq_client_debug_logfile.close();
    tarq_string_free(&tarq_client_debug_logfile_name);
    tarq_string_free(&tarq_client_debug_logfile_autoopen_name);
    tarq_client_debug_logfile_open_failed = false;
}

int tarq_client_is_debug_logfile_open()
{
    return tarq_client_debug_logfile.fd >= 0;
}

const char* tarq_client_get_debug_logfile_autoopen_name()
{
    return tarq_client_debug_logfile_autoopen_name;
}

const char* tarq_client_get_debug_logfile_name()
{
    tarq_client_check_debug_logfile_open();
    return tarq_client_debug_logfile_name;
}

tarq_signal_safe_logfile* tarq_client_get_debug_logfile_pointer()
{
    tarq_client_check_debug_logfile_open();
    return &tarq_client_debug_logfile;
}

int tarq_client_get_debug_logfile_open_failed()
{
    tarq_client_check_debug_logfile_open();
    return tarq_client_debug_logfile_open_failed;
}

int tarq_client_try_debug_logfile_open()
{
    return tarq_client_get_debug_logfile_open_failed();
}
