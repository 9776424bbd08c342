#ifndef TARQ_CLIENT_DEBUG_LOG_H
#define TARQ_CLIENT_DEBUG_LOG_H

#include "tarq_signal_safe_logfile.h"

#include <cstdint>

// Debug levels: callers test the level themselves before each log call.
enum {
    debug_level_errors = 1,      // errors and texts meant for the player
    debug_level_diagnostics = 2, // detail
    debug_level_verbose = 3,     // banners, verbose traces, library information
};

// Longest message one call writes; longer ones are cut.
constexpr int debug_log_message_bytes = 10240;
// A log file larger than this when it is first opened is moved aside
// whole, replacing the copy moved aside before, and a new one begins: the
// log of one start is never cut, and the two files together stay near
// twice this size, however many starts there are.
constexpr int64_t debug_log_max_file_bytes = 16 * 1024 * 1024;
// The name it is moved to: the log file's own name followed by this.
constexpr const char* debug_log_previous_suffix = ".old";

// Written only at start-up, before other threads exist.
extern int tarq_client_debug_log_level;

// printf-style; opens the log on the first message (standard output when no
// file name was set) and writes each message with one write call.  Adds no
// newline and no timestamp.
void tarq_client_debug_log_function(const char* format, ...) __attribute__((format(printf, 1, 2)));

void tarq_client_set_debug_logfile_name(const char* name);
void tarq_client_set_autoopen_debug_logfile_name(const char* base_name);
void tarq_client_debug_logfile_close();
int tarq_client_is_debug_logfile_open();
const char* tarq_client_get_debug_logfile_autoopen_name();
const char* tarq_client_get_debug_logfile_name();
tarq_signal_safe_logfile* tarq_client_get_debug_logfile_pointer();
int tarq_client_get_debug_logfile_open_failed();
int tarq_client_try_debug_logfile_open();

#endif
