#include "pvk_exclude_manifest.h"

#include "tarq_notify.h"

#include <cstring>

pvk_exclude_manifest::pvk_exclude_manifest() : entry_list(nullptr) {}

pvk_exclude_manifest::~pvk_exclude_manifest()
{
    delete_manifest_entry_list(entry_list);
}

// Every line is acceptable: a name, or nothing for a blank or comment line.
static int parse_exclude_line(const char* line, pvk_file_manifest_entry** entry)
{
    *entry = nullptr;
    while (*line == ' ' || *line == '\t')
        ++line;
    if (*line && *line != '#') {
        *entry = new pvk_file_manifest_entry;
        (*entry)->name = tarq_string_dup(line);
    }
    return 1;
}

int pvk_exclude_manifest::load_file(const char* path)
{
    return read_manifest_file(path, &entry_list, parse_exclude_line, nullptr);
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
