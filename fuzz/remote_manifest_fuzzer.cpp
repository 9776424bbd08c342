// The remote manifest's inflate-and-split path, fed as the downloader feeds
// it: body blocks into download_data_callback, then the last line flushed
// as fetch flushes it.  The first input byte picks the mode and the block
// size:
//   - bit 0 clear: the rest is the body as received (any bytes at all);
//   - bit 0 set: the rest is manifest text, compressed here with gzip or
//     zlib (bit 1) into a valid body, and the entries must be exactly those
//     that parse_manifest_entry gives for the text's lines, each cut to the
//     line buffer's capacity.  With bit 2 the text is repeated past three
//     inflate work areas first, so that one block inflates in several
//     pieces and lines straddle them.
//   - bits 3 to 7: the block size, 1 to 16 bytes or 4 KiB to 64 KiB.
// Either way the same body fed as one block and in blocks of that size must
// give the same result and the same entries; nothing after the end of the
// compressed data counts.  A valid gzip text gives the same again when it is
// cut into two members.

#include "fuzz_support.h"
#include "http_fetch_remote_manifest_data.h"
#include "manifest_fuzz_check.h"

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

using fuzz_support::fail;

namespace {

struct entry_t {
    std::string hash, name;
    int size;
    bool operator==(const entry_t& o) const { return hash == o.hash && name == o.name && size == o.size; }
};

struct outcome {
    int ok; // 1 when every block was taken, as the download would succeed
    int count;
    std::vector<entry_t> entries;
    // After a failure the caller ignores whatever entries are left.
    bool operator==(const outcome& o) const
    {
        return ok == o.ok && (!ok || (count == o.count && entries == o.entries));
    }
};

outcome run(const std::string& body, size_t block)
{
    http_fetch_remote_manifest_data fetcher(fuzz_support::executables_directory());
    if (!fetcher.reset())
        fail("the inflater does not start");
    outcome out{ 1, 0, {} };
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(body.data());
    int result = 1;
    size_t at = 0;
    // The end of the compressed data ends the body: the rest is not read.
    for (; at < body.size() && result == 1; at += block) {
        size_t piece = body.size() - at < block ? body.size() - at : block;
        result = http_fetch_remote_manifest_data::download_data_callback(&fetcher, bytes + at, (int)piece);
    }
    // As a body framed by its length.
    out.ok = fetcher.finish_fetch(result != 0, (int64_t)(body.size() - (at < body.size() ? at : body.size()))) >= 0;
    out.count = fetcher.entry_count;
    for (const pvk_file_manifest_entry* e = fetcher.entry_list; e; e = e->next) {
        if (!e->name || !e->hash)
            fail("an entry without a name or hash");
        out.entries.push_back({ e->hash, e->name.c_str(), e->size });
    }
    if ((size_t)out.count != out.entries.size())
        fail("entry_count differs from the list");
    return out;
}

std::string compress(const std::string& text, int window_bits)
{
    z_stream stream = {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("deflateInit2");
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = (Bytef*)text.data();
    stream.avail_in = (uInt)text.size();
    stream.next_out = (Bytef*)&out[0];
    stream.avail_out = (uInt)out.size();
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        fail("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// What the text must give: its lines (LF-separated, the last one without
// LF included; a CR right before an LF belongs to the line end), each cut
// to the line buffer's capacity, parsed one by one; a syntax error anywhere
// leaves no entries.
outcome expected_from_text(const std::string& text)
{
    outcome out{ 1, 0, {} };
    size_t start = 0;
    while (start <= text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line = text.substr(start, end - start);
        if (line.size() > (size_t)buffer_max_chars)
            line.resize(buffer_max_chars);
        if (lf != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        // A NUL byte ends the line's text for the parser.
        line.resize(strnlen(line.c_str(), line.size()));
        pvk_file_manifest_entry* entry = nullptr;
        if (!parse_manifest_entry("downloaded data", line.c_str(), fuzz_support::executables_directory(), &entry)) {
            out.entries.clear();
            out.count = 0;
            // Only a line ended by LF makes the download fail.
            if (lf != std::string::npos)
                out.ok = 0;
            return out;
        }
        if (entry) {
            out.entries.push_back({ entry->hash, entry->name.c_str(), entry->size });
            ++out.count;
            delete entry;
        }
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::log_to_nowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1)
        return 0;
    unsigned mode = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    bool valid = mode & 1;
    if (valid && (mode & 4) && !rest.empty()) {
        std::string unit = rest;
        while (rest.size() < 3 * (size_t)remote_manifest_inflate_bytes)
            rest += unit;
    }
    std::string body = valid ? compress(rest, (mode & 2) ? 15 : 31) : rest;
    unsigned block_choice = mode >> 3;
    size_t block = block_choice < 16 ? block_choice + 1 : (block_choice - 15) * 4096;

    outcome whole = run(body, body.size() ? body.size() : 1);
    outcome pieces = run(body, block);
    if (!(whole == pieces))
        fail("the result depends on how the body is cut into blocks");
    if (valid && !(whole == expected_from_text(rest)))
        fail("a valid body gives other entries than its text");
    // The same text as two gzip members, cut anywhere, gives the same.
    if (valid && !(mode & 2)) {
        size_t cut = rest.size() / 2;
        std::string members = compress(rest.substr(0, cut), 31) + compress(rest.substr(cut), 31);
        if (!(run(members, block) == whole))
            fail("two gzip members give other entries than one");
    }
    // Whatever the server sent, each entry the fetch gives can be recorded
    // in the local manifest and read back from it whole.
    if (whole.ok)
        for (const entry_t& e : whole.entries)
            fuzz_support::check_entry_loads_back(e.hash.c_str(), e.size, e.name.c_str());
    return 0;
}
