#ifndef TARQ_CLIENT_DEBUG_LOG_H
#define TARQ_CLIENT_DEBUG_LOG_H

#include "tarq_signal_safe_logfile.h"

#include <cstddef>
#include <cstdint>

// Debug levels: callers test the level themselves before each log call.
enum {
    debug_level_errors = 1,      // errors and texts meant for the player
    debug_level_diagnostics = 2, // detail
    debug_level_verbose = 3,     // banners, verbose traces, library information
};

// Longest message one call writes; longer ones are cut.
constexpr int debug_log_message_bytes = 10240;
// What one start may write to the log.  A normal start writes a few
// kilobytes: some fifty lines, the updater's reports of a fetch (the first
// 20 of each kind, then a count) and a progress dot for every 64 KiB
// downloaded, some 8 KB for a 512 MiB build.  Half a megabyte leaves room
// for many times that, and keeps a start whose server floods the log (a
// 64 KiB response head of bad field lines writes some 1 MB of warnings, and
// every response may carry one) under a megabyte, with the reserve and the
// ending room below.
constexpr int64_t debug_log_start_ceiling_bytes = 512 * 1024;
// Past the ceiling, the lines that tell which build is booted still go in,
// up to this much more: the list's size, a failed last start, and the first
// few failures whole, then their count.  The line naming each build tried is
// unshared (its path shown in at most some 500 characters, one line for each
// build tried), so that however many fail, the one that starts is named.
constexpr int64_t debug_log_kept_reserve_bytes = 256 * 1024;
// After the reserve, room that only the lines telling why the process ends
// may use (a refused argument, shown in up to 6000 characters, is the
// longest of them), with the count of what was left out before them and at
// the end: however many kept lines came before, these still go in.
constexpr int64_t debug_log_ending_room_bytes = 16 * 1024;
// A byte that a conversion brings into a message, other than printable
// ASCII and the backslash, is shown as "\x" and two lower-case hex digits.
constexpr int debug_log_escaped_byte_chars = 4;
// Longest text of one conversion other than %s and %c (a number).
constexpr int debug_log_conversion_bytes = 512;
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
//
// Only the format's own text goes in as it is.  What a conversion brings in
// (a path, a name, a server's words) is shown byte for byte, each byte
// outside printable ASCII, and the backslash, as "\x" and two hex digits:
// so no text from outside can end a line, or begin one of its own.  A
// message longer than debug_log_message_bytes - 1 is cut, and still ends its
// line when its format does.  Past debug_log_start_ceiling_bytes of one
// start a message is left out whole.
void tarq_client_debug_log_function(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for the lines that tell which build is booted: they still go in
// past the ceiling, up to debug_log_kept_reserve_bytes more, after a line
// with the count of what was left out.
void tarq_client_debug_log_kept(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for the lines that tell why the process ends: they go in past
// the reserve too, up to debug_log_ending_room_bytes more.
void tarq_client_debug_log_ending(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a line whose length and number its caller bounds (one for
// each build the boot tries): it is always written, takes none of the room
// above, and no count of what was left out goes before it.
void tarq_client_debug_log_unshared(const char* format, ...) __attribute__((format(printf, 1, 2)));
// How many of the text's first bytes the log shows within max_chars
// characters, never counting part of an escape.
int tarq_client_debug_log_shown_bytes(const char* text, int max_chars);
// The first `length` bytes of the text as the log shows outside text, into
// `shown`: at most room - 1 characters and a NUL, cut between escapes.
// Returns the number of characters.
size_t tarq_client_debug_log_show(const char* text, size_t length, char* shown, size_t room);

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
