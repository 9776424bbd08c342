#ifndef LAUNCHER_DOWNLOAD_H
#define LAUNCHER_DOWNLOAD_H

// The launcher's update run: fetch the remote list of client builds, choose
// which to download, and hand them to the file updater.

#include "pointerarray.h"

#include <cstdint>

class launcher_mw;
class tarq_file_updater;
class pvk_file_manifest_entry;

constexpr int launcher_update_port = 80;

// 0 when the run cannot start (no remote list, or the file updater refuses
// the destination directory or the temporary file); 1 otherwise, also when
// nothing needed updating.
int run_executable_updater(launcher_mw* panel, const char* server, const char* root_path,
                           const char* remote_list_name, const char* local_manifest_path,
                           const char* destination_dir, const char* temporary_file);

// The choice of builds, in the list's order: every build whose local file
// beneath updater.target() is a regular file of another size, the first
// plain build and (in beta-test mode) the first beta build, each only when
// the local manifest says it differs.  The list's names were parsed for updater.names().  Every later
// entry for a file that an earlier one names (manifest_repeated_files, as
// the directory compares names), and an entry whose path would be too long
// to make whole, are skipped without touching the disk.  Skipped entries
// change no choice.  Appends to `selected`; returns the number appended.
int select_executable_updates(const pvk_file_manifest_entry* list, tarq_file_updater& updater,
                              PointerArray<pvk_file_manifest_entry const>& selected);

// The percentage that an overall progress report of done of total bytes
// stands for; a total of 0 or below counts as 1.
double update_progress_percent(double done, double total);

// A download's progress in the log goes one dot per this many bytes
// received, however the server cuts them into blocks (a body of 1-byte
// chunks would otherwise write a dot per byte): some 16 dots a MiB.
constexpr int64_t launcher_progress_dot_bytes = 65536;

// The progress dots of one download: a dot for every launcher_progress_dot_bytes
// received so far, written as they fall due, and ".\n" once received reaches
// expected.  (0, expected) opens each download.
void log_progress_dots(int64_t received, int64_t expected);
// A line that tells why the start ends without a boot, as a report sink
// (the updater's bail-out, the count of the boot's failures not told).
void log_ending_line(void* context, const char* line);

// The fetcher's progress_fn: the progress dots, flushed.
int remote_manifest_download_progress_callback(void* context, int64_t received, int64_t expected);
void user_print_status(const char* text);

#endif
