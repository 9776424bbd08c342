#ifndef UPDATER_TEST_HELPERS_H
#define UPDATER_TEST_HELPERS_H

// Shared by the updater's tests: compressing manifests as an update server
// publishes them, and making manifest lines.

#include "pvk_file_manifest_entry.h"

#include <cstdio>
#include <string>
#include <zlib.h>

enum { gzip_format = 31, zlib_format = 15 }; // deflate window bits with the wanted header

inline std::string deflate_text(const std::string& text, int format = gzip_format)
{
    z_stream stream = {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, format, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = (Bytef*)text.data();
    stream.avail_in = (uInt)text.size();
    stream.next_out = (Bytef*)&out[0];
    stream.avail_out = (uInt)out.size();
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A hash word of 32 lower-case hex digits made from a seed.
inline std::string hash_word(unsigned seed)
{
    char text[40];
    snprintf(text, sizeof text, "%08x%08x%08x%08x", seed * 2654435761u, seed + 17u, seed ^ 0x5bd1e995u, seed * 7u);
    return text;
}

inline std::string manifest_line(const std::string& hash, long long size, const std::string& name)
{
    return hash + " " + std::to_string(size) + " " + name + "\n";
}

// The directory the tests parse their names for unless they say otherwise:
// the working directory, with no own files, where case counts.
inline const manifest_directory& plain_directory()
{
    static const manifest_directory directory;
    return directory;
}

// The entry the parse makes of the line "hash size name" for `directory`,
// or NULL when the parse skips or refuses it (the caller deletes it).
inline pvk_file_manifest_entry* parsed_entry(const std::string& hash, long long size, const std::string& name,
                                             const manifest_directory& directory = plain_directory())
{
    pvk_file_manifest_entry* entry = nullptr;
    parse_manifest_entry("test", (hash + " " + std::to_string(size) + " " + name).c_str(), directory, &entry);
    return entry;
}

#endif
