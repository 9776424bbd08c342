// parse_manifest_entry on arbitrary lines.  Besides crashes it checks what
// the two manifests rely on: an entry's name is a safe file name in its
// canonical form, the verbatim end of the line unless the parser says it
// was spelt otherwise, and every entry it gives, saved in the local manifest
// file and read back by its loader, is the same entry whole.

#include "fuzz_support.h"
#include "manifest_file_name.h"
#include "manifest_fuzz_check.h"
#include "pvk_file_manifest_entry.h"

#include <cstring>
#include <string>

using fuzz_support::fail;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::log_to_nowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // The parser takes one NUL-terminated line, as both readers hand it.
    std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    pvk_file_manifest_entry* entry = reinterpret_cast<pvk_file_manifest_entry*>(1);
    bool respelt = true;
    int result = parse_manifest_entry("downloaded data", line.c_str(), &entry, nullptr, &respelt);
    if (result != manifest_line_refused && result != manifest_line_read && result != manifest_line_skipped)
        fail("result is none of refused, read and skipped");
    if (!entry)
        return 0;
    if (result != manifest_line_read)
        fail("an entry came with a refused or skipped line");
    if (!entry->name || !entry->hash || !entry->name[0])
        fail("an entry without a name or hash");
    Buffer canonical;
    if (manifest_name_canonical(entry->name, &canonical) != manifest_name_file || strcmp(canonical.data, entry->name))
        fail("the name is not a file name in its canonical form");
    size_t name_length = strlen(entry->name);
    bool at_end = name_length <= line.size() && line.compare(line.size() - name_length, name_length, entry->name) == 0;
    if (!respelt && !at_end)
        fail("a name read as spelt is not the end of the line");

    // Both readers split their text at LF before they parse, so only such
    // lines can give entries that are saved.
    if (line.find('\n') == std::string::npos)
        fuzz_support::check_entry_loads_back(entry->hash, entry->size, entry->name);
    delete entry;
    return 0;
}
