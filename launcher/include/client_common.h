#ifndef CLIENT_COMMON_H
#define CLIENT_COMMON_H

// The launcher's fixed values and the process-wide state that its start-up,
// panel, timer, updater thread and boot share.

#include "buffer.h"
#include "pointerarray.h"
#include "tarq_client_debug_log.h"

#include <atomic>

class pvk_file_manifest;
class manifest_directory;
class manifest_name;

// Written into launcher.cfg and handed to every client build it starts.
constexpr const char* launcher_version_text = "1.096-mac-rc4";

constexpr const char* launcher_config_base_name = "Brennock";
constexpr const char* launcher_window_title = "Brennock Launcher";
constexpr const char* launcher_log_file_suffix = "/tolvin_launcher_log.txt";
constexpr const char* launcher_manifest_suffix = "/executables/update_manifest.lst";
constexpr const char* launcher_executables_suffix = "/executables";
constexpr const char* launcher_crash_detect_suffix = "/bootname.txt";
constexpr const char* launcher_lock_suffix = "/executables/lock.tmp";
constexpr const char* launcher_download_tmp_suffix = "/executables/download.tmp";
constexpr const char* launcher_thread_name = "executable updater";
// The program name the toolkit knows: GLib's warnings begin with it, and
// the window manager sees it as the window's class.
constexpr const char* launcher_toolkit_program_name = "brennock_launcher";

// The update server: an HTTP server on port 80.  The host is a build setting
// (the cache variable LAUNCHER_UPDATE_HOST).
#ifndef LAUNCHER_UPDATE_HOST
#define LAUNCHER_UPDATE_HOST "127.0.0.1"
#endif
constexpr const char* launcher_update_host = LAUNCHER_UPDATE_HOST;
constexpr const char* launcher_update_root_path = "/downloads/tolvin_v3";
constexpr const char* launcher_remote_list_name = "manifest_macos_executables.txt.gz";
// The low-speed window of every download.  Defined in a file of its own
// (launcher_low_speed_window.cpp) rather than here, so that the stall tests
// can link a launcher that differs from the shipped one in this value alone.
extern const int launcher_low_speed_window_ms;

// Builds whose names hold this text are beta builds.
constexpr const char* launcher_beta_marker = "beta";

// The splash window and its parts.
constexpr int launcher_window_width = 480;
constexpr int launcher_window_height = 300;
constexpr int launcher_fallback_display_width = 640;
constexpr int launcher_fallback_display_height = 480;

// The panel's timer: ticks are counted, not clock time.
constexpr int launcher_timer_id = 1;
constexpr int launcher_progress_event_id = 2;
constexpr int launcher_tick_ms = 20;
// The boot waits until more than this much tick time has passed.
constexpr int launcher_boot_delay_ms = 1000;
// A lock still held elsewhere after this much tick time ends the launcher.
constexpr int launcher_lock_give_up_ms = 3000;

// Key codes the panel answers.
constexpr int launcher_key_quit = 81;   // Q
constexpr int launcher_key_beta = 66;   // B
constexpr int launcher_key_escape = 27; // Escape

// Globals of the unit launcher; they live until the process ends or is
// replaced.  The five paths are filled once by start-up.
extern Buffer global_lock_filename;
extern Buffer manifest_file_name;
extern Buffer executable_dest_dir;
extern Buffer crash_detect_filename;
extern Buffer download_tmp_filename;
// The names of the builds to boot, pointing into local_file_manifest_list,
// whose names are files of executable_directory.
extern PointerArray<manifest_name const> executable_name_list;
extern manifest_directory executable_directory;
extern pvk_file_manifest local_file_manifest_list;
// Shared with the updater thread: the thread releases the lock first and
// only then sets the finished flag, so the main thread never stores a new
// descriptor while the old one is still held.
extern std::atomic<int> global_lock_fd;
extern std::atomic<int> downloader_finished;
extern bool download_thread_started;
extern int downloader_verbose_level;
extern int global_display_xsize;
extern int global_display_ysize;

// Writes to the debug log when its level is at least `level`.
#define LAUNCHER_LOG(level, ...)                                                                  \
    do {                                                                                          \
        if (tarq_client_debug_log_level >= (level))                                               \
            tarq_client_debug_log_function(__VA_ARGS__);                                          \
    } while (0)
// The same for a line that tells which build is booted: it is written even
// when the start has filled its share of the log.
#define LAUNCHER_LOG_KEPT(level, ...)                                                             \
    do {                                                                                          \
        if (tarq_client_debug_log_level >= (level))                                               \
            tarq_client_debug_log_kept(__VA_ARGS__);                                              \
    } while (0)
// The same for a line that tells why the launcher ends without a boot: it is
// written even when the boot's lines have filled the room kept for them.
#define LAUNCHER_LOG_ENDING(level, ...)                                                           \
    do {                                                                                          \
        if (tarq_client_debug_log_level >= (level))                                               \
            tarq_client_debug_log_ending(__VA_ARGS__);                                            \
    } while (0)
// The same for the line that names a build the boot tries: any of them
// may be the one that starts, so each is written, one line for each build,
// whatever the log holds.
#define LAUNCHER_LOG_UNSHARED(level, ...)                                                         \
    do {                                                                                          \
        if (tarq_client_debug_log_level >= (level))                                               \
            tarq_client_debug_log_unshared(__VA_ARGS__);                                          \
    } while (0)

#endif
