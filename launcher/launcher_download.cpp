// The update run of the "executable updater" thread.

#include "launcher_download.h"

#include "client_common.h"
#include "http_fetch_remote_manifest_data.h"
#include "launcher_config.h"
#include "launcher_mw.h"
#include "manifest_file_name.h"
#include "pvk_file_manifest_entry.h"
#include "tarq_bounded_reports.h"
#include "tarq_core.h"
#include "tarq_file_updater.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Seconds of the last once-a-second progress check; updater thread only.
static int last_progress_report_time = 0;

static int now_seconds()
{
    return static_cast<int>(time(nullptr));
}

// Every message of a run goes to the log as one line and is flushed, so a
// run that ends the process still leaves its story behind.
static void report(const Buffer& message)
{
    LAUNCHER_LOG(debug_level_errors, "%s\n", message.data);
    fflush(nullptr);
}

static void report(const char* a, const char* b = "", const char* c = "")
{
    Buffer message;
    message.print(a);
    message.print(b);
    message.print(c);
    report(message);
}

// Dots of the download under way; updater thread only.
static int64_t progress_dots_written = 0;

void log_progress_dots(int64_t received, int64_t expected)
{
    // Each download opens with (0, expected).
    if (received == 0)
        progress_dots_written = 0;
    int64_t due = received / launcher_progress_dot_bytes - progress_dots_written;
    // A read brings at most a few dots' worth; the text bounds what one
    // message may hold.
    char dots[64];
    while (due > 0) {
        int count = due < (int64_t)sizeof dots - 1 ? (int)due : (int)sizeof dots - 1;
        memset(dots, '.', count);
        dots[count] = 0;
        LAUNCHER_LOG(debug_level_errors, "%s", dots);
        progress_dots_written += count;
        due -= count;
    }
    if (received == expected)
        LAUNCHER_LOG(debug_level_errors, ".\n");
}

static void report_line(void* /*context*/, const char* line)
{
    report(line);
}

int remote_manifest_download_progress_callback(void* /*context*/, int64_t received, int64_t expected)
{
    log_progress_dots(received, expected);
    fflush(nullptr);
    return 0;
}

static void print_callback(void* /*context*/, const char* text)
{
    LAUNCHER_LOG(debug_level_errors, "%s\n", text);
}

void log_ending_line(void* /*context*/, const char* text)
{
    LAUNCHER_LOG_ENDING(debug_level_errors, "%s\n", text);
}

static void file_download_progress_callback(void* /*context*/, int64_t received, int64_t expected)
{
    if (!downloader_verbose_level)
        return;
    log_progress_dots(received, expected);
    if (received != expected)
        fflush(nullptr);
}

double update_progress_percent(double done, double total)
{
    double divisor = total <= 0.0 ? 1.0 : total;
    return done * 100.0 / divisor;
}

static void update_progress_callback(void* context, double done, double total)
{
    double percent = update_progress_percent(done, total);
    static_cast<launcher_mw*>(context)->update_download_progress_bar(percent);
    if (now_seconds() == last_progress_report_time)
        return;
    if (!downloader_verbose_level)
        LAUNCHER_LOG(debug_level_errors, "%5.1f%% complete.\n", percent);
    last_progress_report_time = now_seconds();
}

void user_print_status(const char* text)
{
    LAUNCHER_LOG(debug_level_errors, "%s\n", text);
    fflush(nullptr);
}

static bool is_beta_name(const char* name)
{
    return strstr(name, launcher_beta_marker) != nullptr;
}

int select_executable_updates(const pvk_file_manifest_entry* list, tarq_file_updater& updater,
                              PointerArray<pvk_file_manifest_entry const>& selected)
{
    int count = 0;
    bool plain_pending = true;
    bool beta_pending = true;
    manifest_repeated_files repeated(list, updater.names());
    // One line per entry of the server's list would let the server choose
    // how much is logged: of each kind of line that any entry can cause, the
    // first few are written, then their count.
    bounded_reports reports(report_line, nullptr);
    // A download is renamed into the target, so lands on its file system.
    bool downloads_private = updater.target().makes_private_files();
    int position = -1;
    for (const pvk_file_manifest_entry* entry = list; entry; entry = entry->next) {
        ++position;
        if (!entry->name) {
            if (reports.admit("Error in run_executable_updater(), got null filename?"))
                report("Error in run_executable_updater(), got null filename?");
            continue;
        }
        // "./x", "x" and, where the directory ignores case, "X" are one
        // file: each further spelling with another size would be fetched
        // over it in turn, each costing a whole download (or a whole
        // low-speed window), and none would stay.  (The parse has already
        // refused names outside the directory and the updater's own files.)
        if (repeated.skips(position, entry))
            continue;
        // A path too long to make whole would name another file.
        manifest_file_path local_path(updater.target(), entry->name);
        if (!local_path.whole()) {
            if (reports.admit("Error in run_executable_updater(), path too long"))
                report("Error in run_executable_updater(), path too long for '", entry->name, "', skipped.");
            continue;
        }
        bool beta = is_beta_name(entry->name);

        // A file on disk that is not what the entry says is fetched again,
        // whatever its place in the list: one of another size, and one that
        // others may change, which the boot refuses to start (an earlier
        // launcher left its downloads 0664 under a umask of 002).  The
        // download is a new file of the player's alone, renamed over the old
        // one, so whoever held that open holds nothing that will run; where
        // it would come out as open as the old one, it is not fetched again
        // at every start.
        bool forced = false;
        tarq_file_stat_info info;
        if (local_path.get_info(&info) && info.is_regular_file) {
            const char* why = nullptr;
            if (info.size != static_cast<long long>(entry->size))
                why = "' had different expected size, forcing update.";
            else if (info.others_may_change && downloads_private)
                why = "' may be changed by other users, forcing update.";
            if (why) {
                if (downloader_verbose_level)
                    report("File '", entry->name, why);
                selected.push(entry);
                ++count;
                forced = true;
            }
        } else if (downloader_verbose_level && reports.admit("No backing file")) {
            report("No backing file for '", local_path.shown(), "'.");
        }

        if (!forced) {
            if (!updater.should_update(entry)) {
                if (downloader_verbose_level)
                    report("File '", entry->name, "' up to date.");
            } else if (!beta && plain_pending) {
                if (downloader_verbose_level)
                    report("Found first file '", entry->name, "'.");
                selected.push(entry);
                ++count;
            } else if (beta && beta_pending && config_get_beta_test_enable()) {
                if (downloader_verbose_level)
                    report("Found first beta file '", entry->name, "'.");
                selected.push(entry);
                ++count;
            }
        }

        if (beta)
            beta_pending = false;
        else
            plain_pending = false;
    }
    return count;
}

int run_executable_updater(launcher_mw* panel, const char* server, const char* root_path,
                           const char* remote_list_name, const char* local_manifest_path,
                           const char* destination_dir, const char* temporary_file)
{
    if (downloader_verbose_level > 0) {
        LAUNCHER_LOG(debug_level_verbose, "Filesystem updater -------\n");
        LAUNCHER_LOG(debug_level_verbose, "Server name:       %s\n", server);
        LAUNCHER_LOG(debug_level_verbose, "Root path:         %s\n", root_path);
        LAUNCHER_LOG(debug_level_verbose, "Remote file list:  %s\n", remote_list_name);
        LAUNCHER_LOG(debug_level_verbose, "Local manifest:    %s\n", local_manifest_path);
        LAUNCHER_LOG(debug_level_verbose, "Destination path:  %s\n", destination_dir);
        LAUNCHER_LOG(debug_level_verbose, "Temporary file:    %s\n", temporary_file);
    }

    // The updater is set up first: its description of the executables
    // directory (its own files there, how the directory compares names) is
    // what the remote manifest's names are judged by as they are parsed.
    tarq_file_updater updater;
    updater.verbose = downloader_verbose_level;
    updater.status_fn = print_callback;
    updater.ending_status_fn = log_ending_line;
    updater.callback_context = panel;
    updater.file_progress_fn = file_download_progress_callback;
    updater.overall_progress_fn = update_progress_callback;
    updater.pause_ms = 0;
    updater.low_speed.window_ms = launcher_low_speed_window_ms;

    if (!updater.set_download_target_directory(destination_dir)) {
        report("Unable to set download target directory, to '", destination_dir, "', aborting update.");
        return 0;
    }
    if (!updater.set_download_tmp_filename(temporary_file)) {
        report("Unable to access temporary download file '", temporary_file, "', aborting update.");
        return 0;
    }
    updater.set_lock_filename(global_lock_filename.data);
    if (!updater.use_local_manifest(local_manifest_path))
        report("Unable to load local manifest file '", local_manifest_path, "', creating new.");

    http_fetch_remote_manifest_data fetcher(updater.names());
    fetcher.callback_context = nullptr;
    fetcher.progress_fn = remote_manifest_download_progress_callback;
    fetcher.low_speed.window_ms = launcher_low_speed_window_ms;

    Buffer remote_path;
    remote_path.print(root_path);
    remote_path.print("/");
    remote_path.print(remote_list_name);

    int fetched = fetcher.fetch(server, launcher_update_port, 0, remote_path.data);
    if (fetched < 0) {
        report("Error fetching update file '", remote_list_name, "' from remote server, aborting update.");
        return 0;
    }
    if (downloader_verbose_level) {
        Buffer message;
        char number[32];
        snprintf(number, sizeof number, "%d", fetched);
        message.print("Retrieved ");
        message.print(number);
        message.print(" records from remote server.");
        report(message);
    }

    PointerArray<pvk_file_manifest_entry const> selected;
    int count = select_executable_updates(fetcher.entry_list, updater, selected);
    if (count == 0) {
        report("Everything appears to be up to date already.");
        // A damaged local manifest is rewritten whole even so.
        updater.finish_file_save();
        return 1;
    }
    if (count == 1) {
        report("One file to update.");
    } else {
        Buffer message;
        char text[64];
        snprintf(text, sizeof text, "%d files to update.", count);
        message.print(text);
        report(message);
    }

    last_progress_report_time = now_seconds();
    updater.update(server, root_path, selected);
    return 1;
}
