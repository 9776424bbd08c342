// The XML reader on launcher.cfg-shaped input: a declaration line read with
// fget_line, then elements.  The first input byte picks how the elements are
// consumed: 0 reads them as the launcher reads its configuration (a root
// element whose known children are read as text or number, the rest
// skipped); any other value seeds a random walk over every reading call,
// with random array sizes, so that the size edges are reached too.  Every
// array the reader fills is a heap block of exactly the size it is told.

#include "fuzz_support.h"
#include "tarq_file_readers.h"
#include "tarq_string.h"
#include "tarq_xml.h"

#include <cstring>
#include <vector>

using fuzz_support::fail;

namespace {

// Launcher.cfg's tag and line arrays: 999 characters and the NUL.
const int config_text_size = 1000;
const int max_depth = 64;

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
    // fmemopen refuses an empty buffer; one spare byte it never reads.
    std::vector<unsigned char> text(data + 1, data + size);
    text.push_back(0);
    FILE* file = fmemopen(text.data(), size - 1 ? size - 1 : 1, "rb");
    if (!file)
        fail("fmemopen");
    if (size == 1)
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
    }
    fclose(file);
    return 0;
}
