#include "tarq_file_updater.h"

#include "buffer.h"
#include "http_fetch_remote_manifest_data.h"
#include "manifest_file_name.h"
#include "tarq_core.h"
#include "tarq_http_downloader.h"
#include "tarq_notify.h"
#include "tarq_system.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

static int seconds_now()
{
    return (int)time(NULL);
}

// Creates or truncates the file and closes it again: proves it can be written.
static int touch_file(const char* path)
{
    FILE* f = tarq_fopen_no_link(path, "wb");
    if (!f)
        return 0;
    fclose(f);
    return 1;
}

tarq_file_updater::tarq_file_updater()
    : manifest_path(NULL), tmp_filename(NULL), target_directory(NULL), lock_filename(NULL), dirty(0),
      last_save_time(0), verbose(0), pause_ms(0), current_file_bytes(0), callback_context(NULL),
      file_progress_fn(NULL), overall_progress_fn(NULL), status_fn(NULL), ending_status_fn(NULL), filter_fn(NULL),
      server_port(updater_default_server_port), loaded_entry_count(0), kept_entry_count(0), remote_record_count(0),
      excluded_count(0), files_to_update(0), files_updated(0), download_failures(0), other_failures(0),
      total_bytes(0), processed_bytes(0), progress_bytes(0), updated_bytes(0), reports(print_report, this)
{
    file_manifest.compare_names_as(target_names);
}

tarq_file_updater::~tarq_file_updater()
{
    // While status_fn and its context are still whole.
    reports.flush();
    tarq_string_free(&manifest_path);
    tarq_string_free(&tmp_filename);
    tarq_string_free(&target_directory);
    tarq_string_free(&lock_filename);
}

void tarq_file_updater::user_print_status(const char* text)
{
    if (status_fn)
        status_fn(callback_context, text);
}

void tarq_file_updater::print_report(void* updater, const char* text)
{
    static_cast<tarq_file_updater*>(updater)->user_print_status(text);
}

// One status line of three pieces, assembled in a Buffer (cut at its size).
static void print_status3(tarq_file_updater* updater, const char* a, const char* b, const char* c)
{
    Buffer line;
    line.print(a);
    line.print(b);
    line.print(c);
    updater->user_print_status(line.data);
}

void tarq_file_updater::report_file_failure(const char* name, const char* why)
{
    print_status3(this, "Unable to update file '", name, why);
}

void tarq_file_updater::describe_directory(manifest_directory& directory, const char* target,
                                           const char* manifest_path, const char* tmp_filename,
                                           const char* lock_filename)
{
    directory.set_path(target);
    Buffer save_file;
    if (manifest_path) {
        save_file.print(manifest_path);
        save_file.print(manifest_save_temp_suffix);
    }
    for (const char* file : { manifest_path, (const char*)save_file.data, tmp_filename, lock_filename })
        directory.add_own_file(file);
}

void tarq_file_updater::describe_target()
{
    describe_directory(target_names, target_directory, manifest_path, tmp_filename, lock_filename);
}

int tarq_file_updater::set_download_target_directory(const char* directory)
{
    tarq_string_free(&target_directory);
    target_directory = tarq_string_dup(directory);
    int usable = check_download_path_base();
    describe_target();
    if (usable)
        target_names.probe_name_case(target_files);
    return usable;
}

int tarq_file_updater::set_download_tmp_filename(const char* path)
{
    tarq_string_free(&tmp_filename);
    tmp_filename = tarq_string_dup(path);
    describe_target();
    return check_download_tmp_filename();
}

// The temporary file's directory is judged as the target is: a download
// lands in it and is renamed from it into the target.
int tarq_file_updater::check_download_tmp_filename()
{
    if (!tmp_filename)
        return 0;
    const char* slash = strrchr(tmp_filename, '/');
    Buffer directory;
    if (slash == tmp_filename)
        directory.print("/");
    for (const char* p = tmp_filename; slash && p < slash; ++p)
        directory.print_char(*p);
    tarq_private_directory held;
    return held.open(directory.data, path_make_missing) && touch_file(tmp_filename);
}

// Whoever else may write the target or a directory on its way could plant
// builds, or links in the middle of their names, that the launcher would
// make executable and start: it is taken only out of other users' reach,
// held open, and every file is found beneath that descriptor.
int tarq_file_updater::check_download_path_base()
{
    if (!target_directory)
        return 0;
    return target_files.open(target_directory, path_make_missing) && target_files.prove_writeable();
}

int tarq_file_updater::use_local_manifest(const char* path)
{
    tarq_string_free(&manifest_path);
    manifest_path = tarq_string_dup(path);
    describe_target();
    int damaged = 0;
    int respelt = 0;
    int count = file_manifest.load_file(path, target_names, &damaged, &respelt);
    if (count < 0)
        return 0;
    char text[updater_number_text_bytes];
    if (verbose) {
        snprintf(text, sizeof text, "Loaded %d entries from current manifest file '", count);
        print_status3(this, text, path, "'.");
    }
    // The file no longer says what it should; the next save (at the end of
    // this run, whatever it downloads) writes it whole again.
    // Names spelt otherwise than a save writes them ("./a") are read in
    // their plain form; the file is written so too.
    if (respelt)
        dirty = 1;
    if (damaged) {
        dirty = 1;
        snprintf(text, sizeof text, "Skipped %d damaged line(s) of current manifest file '", damaged);
        print_status3(this, text, path, "'; it will be rewritten.");
    }
    loaded_entry_count = count;
    kept_entry_count = file_manifest.remove_entries_for_deleted_files(target_files);
    if (kept_entry_count != count) {
        // The file still lists them (a last line torn inside the name lists
        // a file that never existed): it is rewritten without them.
        dirty = 1;
        if (verbose) {
            snprintf(text, sizeof text, "Some files were deleted.  Only %d entries remain.", kept_entry_count);
            user_print_status(text);
        }
    }
    return 1;
}

int tarq_file_updater::set_lock_filename(const char* path)
{
    tarq_string_free(&lock_filename);
    lock_filename = tarq_string_dup(path);
    describe_target();
    return lock_filename != NULL;
}

int tarq_file_updater::use_local_exclude_manifest(const char* path)
{
    int count = exclude_manifest.load_file(path, target_names);
    if (count < 0)
        return 0;
    if (verbose) {
        char text[updater_number_text_bytes];
        snprintf(text, sizeof text, "Loaded %d entries from current exclude manifest file '", count);
        print_status3(this, text, path, "'.");
    }
    return 1;
}

int tarq_file_updater::should_update_based_on_manifest_entry(const pvk_file_manifest_entry* remote)
{
    const pvk_file_manifest_entry* local = file_manifest.get(remote);
    if (!local) {
        // Asked for every entry of a remote list: as many as the server lists.
        if (verbose && reports.admit("File missing, should update"))
            print_status3(this, "File '", remote->name, "' missing, should update.");
        return 1;
    }
    if (local->size == remote->size && local->hash && remote->hash && !strcmp(local->hash, remote->hash))
        return 0;
    if (verbose) {
        char text[updater_number_text_bytes];
        snprintf(text, sizeof text, "Expected %8d, ", remote->size);
        print_status3(this, text, remote->hash, "");
        snprintf(text, sizeof text, "Previous %8d, ", local->size);
        Buffer line;
        line.print(text);
        line.print(local->hash);
        line.print(" - file '");
        line.print(local->name);
        line.print("'");
        user_print_status(line.data);
    }
    return 1;
}

int tarq_file_updater::should_update(const pvk_file_manifest_entry* remote)
{
    if (!should_update_based_on_manifest_entry(remote))
        return 0;
    return filter_fn ? filter_fn(remote->name) : 1;
}

// The set-up checks of an update by entry list: 0 to go on, else the result.
int tarq_file_updater::check_update_setup()
{
    if (!tmp_filename) {
        user_print_status("No temporary download filename set.");
        return updater_result_no_tmp_filename;
    }
    if (!check_download_tmp_filename()) {
        user_print_status("Temporary file unwriteable.");
        return updater_result_unwriteable;
    }
    if (!target_directory) {
        user_print_status("No destination path set to store downloaded files.");
        return updater_result_no_target_directory;
    }
    if (!check_download_path_base()) {
        user_print_status("Download base path appears to be unwriteable.");
        return updater_result_unwriteable;
    }
    return 0;
}

int tarq_file_updater::update(const char* host, const char* remote_directory,
                              const PointerArray<pvk_file_manifest_entry const>& entries)
{
    int result = check_update_setup();
    if (result)
        return result;
    for (int i = 0; i < entries.count; ++i)
        total_bytes += entries[i]->size;
    files_to_update = entries.count;
    // The questions about the entries are over: their summary comes before
    // the downloads' lines, and this run's refusals are summed up at its end.
    reports.flush();
    bounded_reports::pass pass(reports);
    // dirty stays as it is: a damaged local manifest is waiting to be
    // rewritten.
    last_save_time = seconds_now();
    for (int i = 0; i < entries.count; ++i)
        update_one(host, remote_directory, entries[i]);
    finish_file_save();
    return updater_result_done;
}

void tarq_file_updater::update_one(const char* host, const char* remote_directory,
                                   const pvk_file_manifest_entry* entry)
{
    // The parse has judged the name, but a list parsed for another
    // directory (a caller's own) may not know this updater's files: asked
    // again where the name meets the disk.
    if (target_names.parse_name(entry->name, strlen(entry->name), nullptr, nullptr) != manifest_name_file) {
        if (reports.admit("Unable to update file - one of the updater's own files"))
            report_file_failure(entry->name, "' - one of the updater's own files.");
        ++other_failures;
        return;
    }
    // Where the directory ignores case, the local manifest may hold the
    // file under another spelling that the fold joins with the server's.
    // The new version takes the place of the old under the spelling held,
    // and is recorded under it: under the server's, it would land beside
    // the old file where the file system keeps the two apart (NFC and NFD,
    // a trailing dot), and exfat-fuse fails on a rename over a file held
    // open (the game running) under another spelling of its name.
    const pvk_file_manifest_entry* held = file_manifest.get(entry);
    const manifest_name& name = held ? held->name : entry->name;
    // A path too long to make whole would name another file in the reports.
    manifest_file_path local_path(target_files, name);
    if (!local_path.whole()) {
        if (reports.admit("Unable to update file - path too long"))
            report_file_failure(entry->name, "' - path too long.");
        ++other_failures;
        return;
    }
    if (verbose) {
        print_status3(this, "Updating file '", entry->name, "'.");
        if (strcmp(name, entry->name) != 0 && reports.admit("Updating file under the name held")) {
            Buffer line;
            line.print("File '");
            line.print(entry->name);
            line.print("' is kept under the name '");
            line.print(name);
            line.print("'.");
            user_print_status(line.data);
        }
    }
    if (!local_path.make_directories()) {
        report_file_failure(entry->name, "' - cannot create directory.");
        ++other_failures;
        return;
    }

    int downloaded = download_file(host, remote_directory, entry->name, entry->size);
    processed_bytes += entry->size;
    // The file's bytes now count in processed_bytes.  A body without a
    // length never reports received == expected, which is what clears this,
    // so it would otherwise be counted twice.
    current_file_bytes = 0;
    if (verbose) {
        char text[updater_number_text_bytes];
        snprintf(text, sizeof text, "Received %10.0f / %10.0f bytes.", processed_bytes, total_bytes);
        user_print_status(text);
    }
    if (!downloaded) {
        report_file_failure(entry->name, "' - download failed.");
        ++download_failures;
    } else if (!local_path.move_here(tmp_filename)) {
        // The downloader synced the temporary file; renaming it over the old
        // one replaces that in one step, so there is never a moment without
        // either version.
        report_file_failure(entry->name, "' - cannot write new version.");
        ++other_failures;
    } else {
        file_manifest.update_entry(entry);
        updated_bytes += entry->size;
        ++files_updated;
        dirty = 1;
        update_progress();
    }
    if (pause_ms > 0)
        tarq_sleep_ms(pause_ms);
}

int tarq_file_updater::download_file(const char* host, const char* remote_directory, const manifest_name& name,
                                     int64_t expected_size)
{
    Buffer remote_path;
    if (!manifest_request_target(remote_directory, name, remote_path)) {
        print_status3(this, "Error in tarq_file_updater::download_file(), the request for file '", name,
                      "' is too long.");
        return 0;
    }
    tarq_http_downloader downloader;
    downloader.progress_fn = download_progress_callback;
    downloader.callback_context = this;
    downloader.low_speed = low_speed;
    // Reading stops past the size the manifest gives: an endless or
    // oversized body never fills the disk, and framing without end (tiny
    // chunks under long extensions) never holds the run.
    downloader.byte_limit = expected_size > 0 ? expected_size : 0;
    downloader.wire_budget = http_downloader_wire_budget(downloader.byte_limit);
    if (!downloader.set_connection(host, server_port, 0))
        return 0;
    if (verbose)
        print_status3(this, "Starting download of file '", remote_path.data, "'.");
    if (!downloader.download(host, remote_path.data, tmp_filename))
        return 0;
    if (downloader.bytes_received != expected_size) {
        char text[updater_number_text_bytes];
        snprintf(text, sizeof text, "' arrived with %" PRId64 " bytes, the manifest gives %" PRId64 ".",
                 downloader.bytes_received, expected_size);
        Buffer message;
        message.print("Error in tarq_file_updater::download_file(), file '");
        message.print(name);
        message.print(text);
        library_code_notify(message.data, notify_data_error, module_updater);
        return 0;
    }
    return 1;
}

int tarq_file_updater::download_progress_callback(void* context, int64_t received, int64_t expected)
{
    tarq_file_updater* updater = (tarq_file_updater*)context;
    if (updater->file_progress_fn)
        updater->file_progress_fn(updater->callback_context, received, expected);
    if (received == expected) {
        updater->current_file_bytes = 0;
        return 0;
    }
    updater->current_file_bytes = (double)received;
    updater->update_progress();
    return 0;
}

int tarq_file_updater::remote_manifest_download_progress_callback(void* context, int64_t received, int64_t expected)
{
    tarq_file_updater* updater = (tarq_file_updater*)context;
    if (updater->file_progress_fn)
        updater->file_progress_fn(updater->callback_context, received, expected);
    return 0;
}

void tarq_file_updater::update_progress()
{
    try_file_save();
    progress_bytes = processed_bytes + current_file_bytes;
    if (overall_progress_fn)
        overall_progress_fn(callback_context, progress_bytes, total_bytes);
}

// A local manifest that cannot be saved no longer says what is on disk; the
// whole process ends rather than go on with it.  This runs on the updater
// thread, so the end skips the static destructors the main thread may
// still be using.
void tarq_file_updater::save_manifest(const char* verbose_text)
{
    if (verbose)
        user_print_status(verbose_text);
    if (!file_manifest.save_file(manifest_path)) {
        const char* why = "Error - unable to save manifest file.  Bailing out.";
        if (ending_status_fn)
            ending_status_fn(callback_context, why);
        else
            user_print_status(why);
        tarq_exit_process(1);
    }
    dirty = 0;
}

void tarq_file_updater::try_file_save()
{
    int now = seconds_now();
    if (dirty) {
        if (now <= last_save_time + updater_save_interval_s)
            return;
        save_manifest("Saving file manifest.");
    }
    last_save_time = now;
}

void tarq_file_updater::finish_file_save()
{
    if (!dirty)
        return;
    save_manifest("Saving file manifest due to completion.");
    last_save_time = seconds_now();
}

void tarq_file_updater::clear_file_save()
{
    last_save_time = seconds_now();
    dirty = 0;
}

int tarq_file_updater::update(const char* host, const char* remote_directory, const char* manifest_name)
{
    if (!manifest_path) {
        user_print_status("No manifest filename set.");
        return updater_result_no_manifest_path;
    }
    if (!tmp_filename) {
        user_print_status("No temporary download filename set.");
        return updater_result_no_tmp_filename;
    }
    if (!target_directory) {
        user_print_status("No destination path set to store downloaded files.");
        return updater_result_no_target_directory;
    }
    http_fetch_remote_manifest_data fetcher(target_names);
    fetcher.callback_context = this;
    fetcher.progress_fn = remote_manifest_download_progress_callback;
    fetcher.low_speed = low_speed;
    Buffer remote_path;
    remote_path.print(remote_directory);
    remote_path.print("/");
    remote_path.print(manifest_name);
    if (fetcher.fetch(host, server_port, 0, remote_path.data) < 0) {
        print_status3(this, "Error fetching update file '", manifest_name,
                      "' from remote server, aborting update.");
        return updater_result_no_remote_manifest;
    }
    remote_record_count = fetcher.entry_count;
    char text[updater_number_text_bytes];
    if (verbose) {
        snprintf(text, sizeof text, "Retrieved %d records from remote server.", remote_record_count);
        user_print_status(text);
    }
    PointerArray<pvk_file_manifest_entry const> chosen;
    {
        manifest_repeated_files repeated(fetcher.entry_list, target_names);
        int position = 0;
        for (const pvk_file_manifest_entry* entry = fetcher.entry_list; entry; entry = entry->next, ++position) {
            if (repeated.skips(position, entry))
                continue;
            if (exclude_manifest.contains(entry)) {
                if (reports.admit("Skipping file"))
                    print_status3(this, "Skipping file '", entry->name, "'.");
                ++excluded_count;
            } else if (should_update(entry)) {
                chosen.push(entry);
            }
        }
    }
    reports.flush();
    files_to_update = chosen.count;
    if (!chosen.count) {
        if (verbose)
            user_print_status("Everything appears to be up to date already.");
        finish_file_save();
        return updater_result_done;
    }
    if (chosen.count == 1) {
        user_print_status("One file to update.");
    } else {
        snprintf(text, sizeof text, "%d files to update.", chosen.count);
        user_print_status(text);
    }
    return update(host, remote_directory, chosen);
}
