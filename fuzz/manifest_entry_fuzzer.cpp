// parse_manifest_entry on arbitrary lines.  Besides crashes it checks what
// the two manifests rely on: an entry's name is a safe file name in its
// canonical form, well-formed UTF-8 whose fold folds to itself again, none
// of the updater's own files, the verbatim end of the line unless the
// parser says it was spelt otherwise; its request target
// holds only what a path may hold and decodes to exactly the name; and
// every entry it gives, saved in the local manifest file and read back by
// its loader, is the same entry whole.

#include "fuzz_support.h"
#include "manifest_file_name.h"
#include "manifest_fuzz_check.h"
#include "manifest_name_fold.h"
#include "pvk_file_manifest_entry.h"

#include <cctype>
#include <cstring>
#include <string>

using fuzz_support::fail;

// Well-formed UTF-8 as The Unicode Standard's table 3-7 lists it, byte
// ranges by lead byte: apart from the decoder the parse uses.
static bool well_formed_utf8(const unsigned char* p, size_t length)
{
    const unsigned char* end = p + length;
    while (p < end) {
        unsigned char lead = *p++;
        if (lead < 0x80)
            continue;
        int more;
        unsigned char low = 0x80, high = 0xBF; // of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (end - p < more || *p < low || *p > high)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if (*p < 0x80 || *p > 0xBF)
                return false;
        }
    }
    return true;
}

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
    const manifest_directory& directory = fuzz_support::executables_directory();
    int result = parse_manifest_entry("downloaded data", line.c_str(), directory, &entry, nullptr, &respelt);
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
    size_t name_bytes = strlen(entry->name);
    if (!well_formed_utf8(reinterpret_cast<const unsigned char*>(entry->name.c_str()), name_bytes))
        fail("a name that is not well-formed UTF-8");
    std::string folded, folded_again;
    manifest_name_fold(entry->name, name_bytes, folded);
    manifest_name_fold(folded.data(), folded.size(), folded_again);
    if (folded_again != folded)
        fail("a folded name folds to another");
    bool again_respelt = true;
    if (directory.parse_name(entry->name, strlen(entry->name), nullptr, &again_respelt) != manifest_name_file ||
        again_respelt)
        fail("the name, parsed again, is not the same file name");
    Buffer target;
    if (!manifest_request_target("/dl", entry->name, target))
        fail("a name has no request target");
    std::string decoded;
    for (const char* p = target.data; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c == '%') {
            if (!isxdigit((unsigned char)p[1]) || !isxdigit((unsigned char)p[2]) || islower((unsigned char)p[1]) ||
                islower((unsigned char)p[2]))
                fail("a request target with a bad percent-encoding");
            decoded += (char)std::stoi(std::string(p + 1, 2), nullptr, 16);
            p += 2;
        } else if (c <= ' ' || c >= 127 || strchr("\"#<>?[\\]^`{|}", c)) {
            fail("a request target holds what a path may not");
        } else {
            decoded += (char)c;
        }
    }
    if (decoded != std::string("/dl/") + entry->name.c_str())
        fail("a request target names another file");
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
