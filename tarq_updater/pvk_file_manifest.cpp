#include "pvk_file_manifest.h"

#include "buffer.h"
#include "manifest_file_name.h"
#include "manifest_name_fold.h"
#include "tarq_bounded_reports.h"
#include "tarq_core.h"
#include "tarq_hash_functions.h"
#include "tarq_notify.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

static const char* const manifest_file_header =
    "# This is an automatically generated file - do not modify\n"
    "# It contains a list of the files currently managed by the\n"
    "# updater.  Changing or deleting it may cause your next\n"
    "# update to download far more things than it needs.\n"
    "\n";

// Hashes shorter than this are written all the same, with a warning: the
// server's hash words are longer, so a short one hints at a damaged entry.
static const size_t manifest_expected_hash_chars = 20;

static const pvk_file_manifest_entry* as_entry(const hash_table_thing* thing)
{
    return reinterpret_cast<const pvk_file_manifest_entry*>(thing);
}

static hash_table_thing* as_thing(pvk_file_manifest_entry* entry)
{
    return reinterpret_cast<hash_table_thing*>(entry);
}

namespace {

// A name looked up, with the directory that says how names compare.
struct name_key {
    const char* name;
    const manifest_directory* names;
};

} // namespace

static const hash_table_key* as_key(const name_key* key)
{
    return reinterpret_cast<const hash_table_key*>(key);
}

// Every name is hashed in its folded form, so that the names a directory
// that ignores case takes for one file meet in one chain whatever the
// directory; the match then compares as the directory does.
static unsigned int hashtable_entry_calc(const hash_table_thing* thing)
{
    return manifest_name_fold_hash(as_entry(thing)->name);
}

static unsigned int hashtable_string_calc(const hash_table_key* key)
{
    return manifest_name_fold_hash(reinterpret_cast<const name_key*>(key)->name);
}

static int hashtable_key_cmp(const hash_table_thing* thing, const hash_table_key* key)
{
    const char* name = as_entry(thing)->name;
    const name_key* wanted = reinterpret_cast<const name_key*>(key);
    if (!name || !wanted->name)
        return 0;
    return wanted->names ? wanted->names->same_file(name, wanted->name) : strcmp(name, wanted->name) == 0;
}

pvk_file_manifest::pvk_file_manifest()
    : entry_list(nullptr), index(hashtable_entry_calc, hashtable_string_calc, hashtable_key_cmp), names(nullptr)
{
}

pvk_file_manifest::~pvk_file_manifest()
{
    delete_manifest_entry_list(entry_list);
}

namespace {

// One load of the local manifest file.
struct local_load {
    pvk_file_manifest* manifest;
    const manifest_directory* directory;
    bounded_reports* reports;
    int respelt;
};

} // namespace

// Entries go into the index as they are read, so that a name the manifest
// already holds is seen at once: a line repeating it (two copies of one
// line, or "./a" after "a") is a damaged line like any other, and only the
// first is kept.  Two entries for one file would have the boot list it
// twice, and skip both when its last start failed.
static int parse_local_manifest_line(void* context, const char* line, pvk_file_manifest_entry** entry)
{
    local_load* load = static_cast<local_load*>(context);
    bool respelt = false;
    int result = parse_manifest_entry(local_manifest_source_name, line, *load->directory, entry, load->reports,
                                      &respelt);
    if (!*entry)
        return result;
    if (load->manifest->get(*entry)) {
        delete *entry;
        *entry = nullptr;
        return report_skipped_manifest_line(local_manifest_source_name, " - the file of an earlier entry for line:",
                                            line, load->reports);
    }
    load->manifest->index.add(as_thing(*entry));
    load->respelt += respelt;
    return result;
}

void pvk_file_manifest::compare_names_as(const manifest_directory& directory)
{
    names = &directory;
}

int pvk_file_manifest::load_file(const char* path, const manifest_directory& directory, int* damaged_lines,
                                 int* respelt_lines)
{
    compare_names_as(directory);
    bounded_reports reports(notify_data_error, module_updater);
    local_load load = { this, &directory, &reports, 0 };
    int loaded = read_manifest_file(path, &entry_list, parse_local_manifest_line, &load, &reports, damaged_lines);
    if (respelt_lines)
        *respelt_lines = load.respelt;
    return loaded;
}

pvk_file_manifest_entry* pvk_file_manifest::get(const pvk_file_manifest_entry* key)
{
    if (!key || !key->name)
        return nullptr;
    name_key wanted = { key->name, names };
    return reinterpret_cast<pvk_file_manifest_entry*>(index.get(as_key(&wanted)));
}

void pvk_file_manifest::update_entry(const pvk_file_manifest_entry* remote)
{
    if (!remote)
        return;
    if (pvk_file_manifest_entry* entry = get(remote)) {
        entry->update_hash(remote->hash);
        entry->size = remote->size;
        return;
    }
    pvk_file_manifest_entry* entry = new pvk_file_manifest_entry;
    entry->name = remote->name;
    entry->hash = tarq_string_dup(remote->hash);
    entry->size = remote->size;
    entry->next = entry_list;
    entry_list = entry;
    index.add(as_thing(entry));
}

int pvk_file_manifest::remove_entries_for_deleted_files(const tarq_private_directory& directory)
{
    int kept = 0;
    pvk_file_manifest_entry** link = &entry_list;
    while (pvk_file_manifest_entry* entry = *link) {
        // A directory, a device or a link in the file's place all mean the
        // download is gone.  A path too long to make whole names another
        // file, so nothing can be said of this one's: it goes too, without
        // being looked at.
        manifest_file_path path(directory, entry->name);
        tarq_file_stat_info info;
        if (path.get_info(&info) && info.is_regular_file) {
            ++kept;
            link = &entry->next;
            continue;
        }
        *link = entry->next;
        index.remove(as_thing(entry));
        delete entry;
    }
    return kept;
}

static int report_save_failure(const char* path)
{
    Buffer message;
    message.print("Error in pvk_file_manifest::save_file() - unable to save file '");
    message.print(path);
    message.print("'.");
    library_code_notify(message.data, notify_data_error, module_updater);
    return 0;
}

static void report_short_hash(const pvk_file_manifest_entry* entry, size_t hash_length)
{
    char length_text[32];
    snprintf(length_text, sizeof(length_text), "%d", static_cast<int>(hash_length));
    Buffer message;
    message.print("Error in pvk_file_manifest::save_file(), file '");
    message.print(entry->name);
    message.print("' had short hash len of ");
    message.print(length_text);
    message.print(".\n");
    library_code_notify(message.data, notify_data_warning, module_updater);
}

// Stops at the first failed write: the caller throws the file away.
static bool write_manifest(FILE* file, const pvk_file_manifest_entry* list)
{
    if (fputs(manifest_file_header, file) == EOF)
        return false;
    for (const pvk_file_manifest_entry* entry = list; entry; entry = entry->next) {
        // Never the case for entries this system makes; printing NULL with
        // %s would be undefined, so they go out empty.
        const char* hash = entry->hash ? entry->hash : "";
        const char* name = entry->name ? entry->name : "";
        size_t hash_length = strlen(hash);
        if (hash_length < manifest_expected_hash_chars)
            report_short_hash(entry, hash_length);
        if (fprintf(file, MANIFEST_SAVED_LINE_FORMAT, hash, entry->size, name) < 0)
            return false;
    }
    return true;
}

// The new content goes to a temporary file beside the old one and replaces
// it by rename, which is atomic within a file system: whatever happens
// during the save (crash, full disk, kill), the manifest on disk is either
// the old one or the new one, never a torn mix that would make the next run
// forget every download.  fsync before the rename, or a power loss could
// leave the renamed file empty.
int pvk_file_manifest::save_file(const char* path)
{
    if (!path)
        return report_save_failure(path);
    Buffer temp_path;
    temp_path.print(path);
    temp_path.print(manifest_save_temp_suffix);
    if (temp_path.length >= buffer_max_chars)
        return report_save_failure(path);
    FILE* file = tarq_fopen_no_link(temp_path.data, "wb");
    if (!file)
        return report_save_failure(path);
    bool written = write_manifest(file, entry_list);
    // Buffered write errors (EFBIG, ENOSPC, EIO) surface only here.
    written = written && fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (fclose(file) != 0)
        written = false;
    if (written && rename(temp_path.data, path) == 0)
        return 1;
    tarq_file_unlink(temp_path.data);
    return report_save_failure(path);
}
