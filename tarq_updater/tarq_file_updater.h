#ifndef TARQ_FILE_UPDATER_H
#define TARQ_FILE_UPDATER_H

// Brings a directory of files up to date from an HTTP server.  The caller
// gives a target directory, a temporary download file and the local manifest
// file; the updater says entry by entry of the remote manifest whether a file
// needs updating, and downloads a list of chosen entries: each one by HTTP GET
// into the temporary file, which, when it arrived whole and of the size the
// entry gives, is synced and renamed over the file in the target directory
// (so a crash never leaves the old file missing); the local manifest then
// records the entry and is saved from time to time.
//
// Calling order: construct; set the public configuration fields;
// set_download_target_directory; set_download_tmp_filename;
// use_local_manifest; should_update for the candidates; update; destroy.

#include "pointerarray.h"
#include "pvk_exclude_manifest.h"
#include "pvk_file_manifest.h"
#include "tarq_bounded_reports.h"
#include "tarq_core.h"
#include "tarq_http_downloader.h"

#include <cstdint>

// The update server's port unless server_port says otherwise.
constexpr int updater_default_server_port = 80;
// A changed local manifest is saved at most this often while files complete.
constexpr int updater_save_interval_s = 10;
// Numbers in status lines are formatted into an array of this size first.
constexpr int updater_number_text_bytes = 1024;

// Results of the update operations.
enum {
    updater_result_done = 0,
    updater_result_no_tmp_filename = 1,
    updater_result_no_target_directory = 2,
    updater_result_no_manifest_path = 3,
    updater_result_no_remote_manifest = 4,
    updater_result_unwriteable = 5,
};

class tarq_file_updater {
public:
    pvk_exclude_manifest exclude_manifest;
    pvk_file_manifest file_manifest;
    const char* manifest_path;    // owned
    const char* tmp_filename;     // owned
    const char* target_directory; // owned
    const char* lock_filename;    // owned; NULL when the caller has none
    int dirty;              // file_manifest has changes not yet saved
    int last_save_time;     // time() of the last save, or of the last check that found nothing to save

    // Configuration, written by the caller.
    int verbose;
    int pause_ms;           // sleep after each download attempt; 0 or less for none
    double current_file_bytes;
    void* callback_context;
    void (*file_progress_fn)(void* context, int64_t received, int64_t expected);
    void (*overall_progress_fn)(void* context, double done, double total);
    void (*status_fn)(void* context, const char* text);
    // The status that tells why the updater ends the process (a local
    // manifest it cannot save), for a caller whose log must keep that line
    // whatever came before; NULL sends it to status_fn like any other.
    void (*ending_status_fn)(void* context, const char* text);
    int (*filter_fn)(const char* name); // 0 vetoes the update of the named file
    int server_port;        // updater_default_server_port after construction
    tarq_http_low_speed_limit low_speed; // of every download, the remote manifest's too

    // Results.
    int loaded_entry_count;
    int kept_entry_count;
    int remote_record_count;
    int excluded_count;
    int files_to_update;
    int files_updated;
    int download_failures;
    int other_failures;     // own file, path too long, directory not made, file not moved into place
    double total_bytes;
    double processed_bytes;
    double progress_bytes;
    double updated_bytes;

    tarq_file_updater();
    ~tarq_file_updater();
    tarq_file_updater(const tarq_file_updater&) = delete;
    tarq_file_updater& operator=(const tarq_file_updater&) = delete;

    // Each stores a copy of the path (NULL stores NULL and gives 0).
    int set_download_target_directory(const char* directory);
    int set_download_tmp_filename(const char* path);
    // 0 only when the file cannot be opened.  Damaged lines are skipped and
    // reported, and, like the entries of files that are gone, mark the
    // manifest for a rewrite at the next save.
    int use_local_manifest(const char* path);
    // A file of the caller's beside the updater's own, which no entry may
    // name either (the launcher's lock); 1 when a path was stored.
    int set_lock_filename(const char* path);
    int use_local_exclude_manifest(const char* path);
    int check_download_tmp_filename();
    int check_download_path_base();

    // The target directory as set_download_target_directory last judged
    // and opened it: every file of the updater's is found beneath it
    // (manifest_file_path).  Not open when it was refused.
    const tarq_private_directory& target() const { return target_files; }

    // The target directory as the parse of every manifest it reads sees it:
    // the updater's own files there (kept up to date by the setters above)
    // and how the directory compares names (asked of the file system by
    // set_download_target_directory).  A remote manifest for this updater is
    // fetched with it.
    const manifest_directory& names() const { return target_names; }

    // Fills `directory` as an updater of these paths sees its target
    // directory: the target, and as its own files the local manifest, the
    // temporary file of its saves, the temporary download file and the lock
    // file (NULL for any it has not).  An entry naming one of them, or a
    // path under or above one, would overwrite or shadow that file, or make
    // a directory of its name so that every later save fails; the boot,
    // which reads the same manifest, describes the directory so too.  How
    // the directory compares names is left for the caller to set.
    static void describe_directory(manifest_directory& directory, const char* target, const char* manifest_path,
                                   const char* tmp_filename, const char* lock_filename);

    int should_update_based_on_manifest_entry(const pvk_file_manifest_entry* remote);
    int should_update(const pvk_file_manifest_entry* remote);

    // Downloads the chosen entries (which must stay alive during the call).
    // 0 when the run was carried out, whatever failed inside it; 1, 2 or 5
    // when it cannot start.
    int update(const char* host, const char* remote_directory, const PointerArray<pvk_file_manifest_entry const>& entries);
    // Fetches the remote manifest itself, leaves out excluded names and the
    // later spellings of a file (manifest_repeated_files), and updates what
    // differs: 0, or 1 to 5.
    int update(const char* host, const char* remote_directory, const char* manifest_name);
    // One download into the temporary file, of the name's request target
    // (manifest_request_target); 1 only when exactly expected_size bytes
    // arrived whole (a negative size never matches).
    int download_file(const char* host, const char* remote_directory, const manifest_name& name,
                      int64_t expected_size);

    void try_file_save();
    // Saves when anything changed since the last save, also when nothing
    // was downloaded (a damaged local manifest is rewritten so).
    void finish_file_save();
    void clear_file_save();
    void update_progress();
    void user_print_status(const char* text);

    static int download_progress_callback(void* context, int64_t received, int64_t expected);
    static int remote_manifest_download_progress_callback(void* context, int64_t received, int64_t expected);

private:
    // The status lines whose number the remote list decides (a missing
    // file for every entry asked about, refused names, excluded names):
    // the first reports_per_kind_max of each kind, then their count, at the
    // start and the end of each update and when the updater goes.
    bounded_reports reports;

    tarq_private_directory target_files;
    manifest_directory target_names;

    static void print_report(void* updater, const char* text);
    void describe_target();
    int check_update_setup();
    void update_one(const char* host, const char* remote_directory, const pvk_file_manifest_entry* entry);
    void report_file_failure(const char* name, const char* why);
    void save_manifest(const char* verbose_text);
};

#endif
