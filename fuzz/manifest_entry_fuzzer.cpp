// parse_manifest_entry on arbitrary lines.  Besides crashes it checks what
// the two manifests rely on: an entry's name is the verbatim end of the
// line, and an entry written back in the local manifest's line format
// parses to the same entry (so a saved manifest reads back as it was).

#include "fuzz_support.h"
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
    int result = parse_manifest_entry("downloaded data", line.c_str(), &entry);
    if (result != 0 && result != 1)
        fail("result is neither 0 nor 1");
    if (!entry)
        return 0;
    if (result != 1)
        fail("an entry came with a syntax error");
    if (!entry->name || !entry->hash || !entry->name[0])
        fail("an entry without a name or hash");
    size_t name_length = strlen(entry->name);
    if (name_length > line.size() || line.compare(line.size() - name_length, name_length, entry->name) != 0)
        fail("the name is not the end of the line");

    char size_text[32];
    snprintf(size_text, sizeof size_text, " %10d ", entry->size);
    std::string saved = std::string(entry->hash) + size_text + entry->name;
    pvk_file_manifest_entry* again = nullptr;
    if (parse_manifest_entry("file manifest", saved.c_str(), &again) != 1 || !again)
        fail("a saved entry does not parse");
    if (strcmp(again->hash, entry->hash) || again->size != entry->size || strcmp(again->name, entry->name))
        fail("a saved entry parses to another entry");
    delete again;
    delete entry;
    return 0;
}
