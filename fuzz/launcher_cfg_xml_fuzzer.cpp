// The XML reader on launcher.cfg-shaped input: a declaration line read with
// fget_line, then elements.  The first input byte picks how the elements are
// consumed: 0 reads them as the launcher reads its configuration (a root
// element whose known children are read as text or number, the rest
// skipped); any other value seeds a random walk over every reading call,
// with random array sizes, so that the size edges are reached too.  Every
// array the reader fills is a heap block of exactly the size it is told.
//
// When the first byte has both top bits set, they are taken off it and the
// second byte tells how many times the text after the declaration line is
// repeated, up to well past the reader's nesting limit: a few input bytes
// such as "<a>" then nest deep enough to reach it.  The reader must never
// hold more elements open than the limit.

#include "fuzz_support.h"
#include "tarq_file_readers.h"
#include "tarq_string.h"
#include "tarq_xml.h"

#include <algorithm>
#include <cstring>
#include <vector>

using fuzz_support::fail;

namespace {

// Launcher.cfg's tag and line arrays: 999 characters and the NUL.
const int config_text_size = 1000;
// The walk may open elements one by one up to the reader's limit and past it.
const int max_depth = xml_max_open_elements + 1;

// Both top bits of the first byte: a quarter of the runs, since a repeated
// text costs each run many times more.
const unsigned repeat_flags = 0xc0;
// So that the count byte's largest value repeats well past the limit.
const int repeat_unit = xml_max_open_elements / 128 + 1;
// Enough for "<a>" past the limit; more would only slow every run down.
const size_t max_expanded_bytes = 8 * xml_max_open_elements;

void check_open_elements(const tarq_xml_reader& reader)
{
    int open = 0;
    for (const tag_stack_entry* e = reader.tag_stack; e; e = e->next)
        if (++open > xml_max_open_elements)
            fail("more elements open than the nesting limit");
}

void check_text(const std::vector<char>& dest, int result)
{
    size_t length = strnlen(dest.data(), dest.size());
    if (length == dest.size())
        fail("text not terminated within the array");
    if (result != 1)
        return;
    for (size_t i = 0; i < length; ++i)
        if (dest[i] < 32 || dest[i] > 126)
            fail("an accepted text holds a byte outside printable ASCII");
}

int read_text(tarq_xml_reader& reader, int size)
{
    std::vector<char> dest(size);
    int result = reader.read_data(dest.data(), size);
    check_text(dest, result);
    return result;
}

void read_launcher_children(tarq_xml_reader& reader)
{
    std::vector<char> tag(config_text_size);
    while (reader.read_tag(tag.data(), config_text_size)) {
        check_text(tag, 1);
        if (wordcmp(tag.data(), "launcher_version")) {
            read_text(reader, config_text_size);
        } else if (wordcmp(tag.data(), "beta_test_enable")) {
            int value = 0;
            reader.read_data(&value);
        } else {
            reader.skip_data();
            check_open_elements(reader);
        }
    }
}

struct walker {
    tarq_xml_reader& reader;
    unsigned state;

    unsigned next()
    {
        // xorshift32: cheap choices that follow the seed byte.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    int size() { return next() % 4 == 0 ? 1 + (int)(next() % 12) : 1 + (int)(next() % 1100); }

    void walk(int depth)
    {
        for (;;) {
            int tag_size = size();
            std::vector<char> tag(tag_size);
            if (!reader.read_tag(tag.data(), tag_size))
                return;
            check_text(tag, 1);
            switch (next() % 6) {
            case 0:
                read_text(reader, size());
                break;
            case 1: {
                int value = 0;
                reader.read_data(&value);
                break;
            }
            case 2: {
                int cdata_size = size();
                std::vector<char> bytes(cdata_size);
                int stored = reader.read_cdata(bytes.data(), cdata_size);
                if (stored < 0 || stored > cdata_size)
                    fail("read_cdata stored more than its array holds");
                break;
            }
            case 3:
                reader.skip_data();
                check_open_elements(reader);
                break;
            default:
                if (depth < max_depth)
                    walk(depth + 1);
                else
                    reader.skip_data();
                break;
            }
            // A closing tag with nothing open must not upset the reader.
            if (next() % 16 == 0)
                reader.skip_data();
        }
    }
};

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
    size_t offset = 1;
    int repeats = 1;
    if ((mode & repeat_flags) == repeat_flags) {
        if (size < 2)
            return 0;
        mode &= ~repeat_flags;
        repeats = 1 + data[1] * repeat_unit;
        offset = 2;
    }
    std::vector<unsigned char> text(data + offset, data + size);
    if (repeats > 1) {
        auto body_start = std::find(text.begin(), text.end(), '\n');
        if (body_start != text.end())
            ++body_start;
        std::vector<unsigned char> body(body_start, text.end());
        for (int i = 1; i < repeats && text.size() + body.size() <= max_expanded_bytes; ++i)
            text.insert(text.end(), body.begin(), body.end());
    }
    size_t length = text.size();
    // fmemopen refuses an empty buffer; one spare byte it never reads.
    text.push_back(0);
    FILE* file = fmemopen(text.data(), length ? length : 1, "rb");
    if (!file)
        fail("fmemopen");
    if (!length)
        fgetc(file);

    std::vector<char> line(config_text_size);
    fget_line(file, line.data(), config_text_size);
    check_text(line, 0);
    {
        tarq_xml_file_reader reader(file);
        if (mode == 0) {
            if (reader.check_xml_header_string(line.data())) {
                while (reader.read_tag(line.data(), config_text_size)) {
                    if (wordcmp(line.data(), "launcher_config"))
                        read_launcher_children(reader);
                    else
                        reader.skip_data();
                }
            }
        } else {
            reader.check_xml_header_string(line.data());
            walker w{ reader, mode * 2654435761u };
            w.walk(0);
        }
        check_open_elements(reader);
    }
    fclose(file);
    return 0;
}
