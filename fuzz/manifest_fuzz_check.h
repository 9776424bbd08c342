#ifndef MANIFEST_FUZZ_CHECK_H
#define MANIFEST_FUZZ_CHECK_H

// The promise every parsed manifest entry must keep, shared by the manifest
// fuzzers: written as the local manifest file holds it and read back as its
// loader reads it (one line of at most manifest_line_bytes - 1 characters
// through fget_line, then parsed), it is the same entry, whole.

#include "fuzz_support.h"
#include "pvk_file_manifest_entry.h"
#include "tarq_file_readers.h"
#include "tarq_file_updater.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace fuzz_support {

// The executables directory as the launcher's updater describes it, with
// its own files, where case counts or (ignoring_case) is ignored.
inline const manifest_directory& executables_directory(bool ignoring_case = false)
{
    static manifest_directory directories[2];
    manifest_directory& directory = directories[ignoring_case];
    if (!directory.path()[0]) {
        tarq_file_updater::describe_directory(directory, "exe", "exe/update_manifest.lst", "exe/download.tmp",
                                              "exe/lock.tmp");
        directory.set_name_case(ignoring_case ? manifest_case_ignored : manifest_case_counts);
    }
    return directory;
}

inline void check_entry_loads_back(const char* hash, int size, const char* name)
{
    int length = snprintf(nullptr, 0, MANIFEST_SAVED_LINE_FORMAT, hash, size, name);
    if (length < 1)
        fail("an entry's saved line cannot be formatted");
    std::vector<char> saved((size_t)length + 1);
    snprintf(saved.data(), saved.size(), MANIFEST_SAVED_LINE_FORMAT, hash, size, name);
    FILE* file = fmemopen(saved.data(), (size_t)length, "rb");
    if (!file)
        fail("fmemopen");
    char line[manifest_line_bytes];
    int got = fget_line(file, line, manifest_line_bytes);
    fclose(file);
    // The line, its LF dropped, must come back whole and short of the
    // array's end (a full array is reported as a possible cut).
    if (got != length || length - 1 > manifest_saved_line_max_chars || memcmp(line, saved.data(), length - 1) != 0)
        fail("an entry's saved line does not read back whole");
    pvk_file_manifest_entry* again = nullptr;
    if (parse_manifest_entry("file manifest", line, executables_directory(), &again) != manifest_line_read || !again)
        fail("an entry's saved line does not parse");
    if (strcmp(again->hash, hash) || again->size != size || strcmp(again->name, name))
        fail("an entry's saved line parses to another entry");
    delete again;
}

} // namespace fuzz_support

#endif
