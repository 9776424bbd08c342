#include "pvk_exclude_manifest.h"

#include "manifest_file_name.h"
#include "tarq_bounded_reports.h"
#include "tarq_notify.h"

#include <cstring>

pvk_exclude_manifest::pvk_exclude_manifest() : entry_list(nullptr) {}

pvk_exclude_manifest::~pvk_exclude_manifest()
{
    delete_manifest_entry_list(entry_list);
}

// Every line is acceptable: a name, or nothing for a blank or comment line.
// A file name is kept in the canonical form that the manifests' names are
// compared in, so that "./a" excludes the entry "a"; any other text could
// match no entry, and is dropped.
static int parse_exclude_line(void* context, const char* line, pvk_file_manifest_entry** entry)
{
    *entry = nullptr;
    while (*line == ' ' || *line == '\t')
        ++line;
    if (*line && *line != '#') {
        pvk_file_manifest_entry* excluded = new pvk_file_manifest_entry;
        const manifest_directory* directory = *static_cast<const manifest_directory**>(context);
        if (directory->parse_name(line, strlen(line), &excluded->name, nullptr) == manifest_name_file)
            *entry = excluded;
        else
            delete excluded;
    }
    return 1;
}

int pvk_exclude_manifest::load_file(const char* path, const manifest_directory& directory)
{
    bounded_reports reports(notify_data_error, module_updater);
    const manifest_directory* names = &directory;
    return read_manifest_file(path, &entry_list, parse_exclude_line, &names, &reports, nullptr);
}

int pvk_exclude_manifest::contains(const pvk_file_manifest_entry* entry) const
{
    if (!entry || !entry->name)
        return 0;
    for (const pvk_file_manifest_entry* listed = entry_list; listed; listed = listed->next) {
        if (listed->name && strcmp(listed->name, entry->name) == 0)
            return 1;
    }
    return 0;
}
