/*
 * Tests tarq_socket_data_queue, a byte queue held as a linked list of fixed buffers of
 * socket_queue_buffer_bytes each. The buffers are taken from and returned to the process-wide free
 * list private_socket_queue_buffer::empty_buffer_list. Data goes in through the char, C-string and
 * counted forms of store(). It comes out through read_block(), get_line() and
 * copy_text_without_remove(). The tests watch buffer_count, first_buffer and write_buffer to see
 * when buffers are taken and released. Other cases cover the max_buffers limit with its overflow
 * flag, get_remaining_space() near the int range, and the warnings readers log on unexpected
 * lists.
 */
#include "tarq_socket_data_queue.h"

#include "tarq_client_debug_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

// Drains the queue one get_line call at a time, adding '|' after each line, so an empty line shows
// as '|' alone. If a vector is passed, it receives each get_line return value. The loop stops when
// is_empty() turns true.
static std::string take_all_lines(tarq_socket_data_queue& q, std::vector<int>* results = nullptr)
{
    std::string joined;
    Buffer line;
    while (!q.is_empty()) {
        int n = q.get_line(line);
        if (results)
            results->push_back(n);
        // line.length is used rather than strlen, so NUL bytes inside a line are kept.
        joined += std::string(line.data, line.length) + "|";
    }
    return joined;
}

TEST(SocketDataQueue, BufferBoundaryAndReleaseToFreeList)
{
    tarq_socket_data_queue q;
    std::string full(socket_queue_buffer_bytes, 'a');
    // Exactly one full buffer is stored. write_buffer becomes nullptr, so the next store must take
    // a new buffer.
    EXPECT_EQ(q.store(full.data(), socket_queue_buffer_bytes), socket_queue_buffer_bytes);
    EXPECT_EQ(q.buffer_count, 1);
    EXPECT_EQ(q.write_buffer, nullptr);
    private_socket_queue_buffer* first = q.first_buffer;

    // One more byte opens a second buffer.
    EXPECT_EQ(q.store('b'), 1);
    EXPECT_EQ(q.buffer_count, 2);
    EXPECT_EQ(q.get_data_size(), socket_queue_buffer_bytes + 1);

    // Reading the full buffer out hands it back to the free list at once.
    std::vector<char> out(socket_queue_buffer_bytes);
    // Reading the first buffer's full length empties it. buffer_count drops to 1 and that buffer
    // becomes the head of empty_buffer_list.
    EXPECT_EQ(q.read_block(out.data(), socket_queue_buffer_bytes), socket_queue_buffer_bytes);
    EXPECT_EQ(q.buffer_count, 1);
    EXPECT_EQ(private_socket_queue_buffer::empty_buffer_list, first);

    // The released buffer is the next one handed out, cleared.
    tarq_socket_data_queue other;
    // The free list is process-wide, so another queue's first store gets that same buffer back,
    // with read_pos, write_pos and next reset.
    other.store('z');
    EXPECT_EQ(other.first_buffer, first);
    EXPECT_EQ(other.first_buffer->read_pos, 0);
    EXPECT_EQ(other.first_buffer->write_pos, 1);
    EXPECT_EQ(other.first_buffer->next, nullptr);

    // A drained, partly filled buffer stays for the next stores.
    char c;
    // The second buffer was only partly filled. It is drained but kept: buffer_count stays 1 and
    // the next read_block returns 0.
    EXPECT_EQ(q.read_block(&c, 1), 1);
    EXPECT_EQ(c, 'b');
    EXPECT_EQ(q.buffer_count, 1);
    EXPECT_EQ(q.is_empty(), 1);
    EXPECT_EQ(q.read_block(&c, 1), 0);
    // New stores continue in the kept buffer, and the data size counts only the two unread bytes.
    EXPECT_EQ(q.store("cd"), 2);
    EXPECT_EQ(q.get_data_size(), 2);
}

TEST(SocketDataQueue, DestructorAndClearReturnEveryBuffer)
{
    private_socket_queue_buffer* head;
    {
        tarq_socket_data_queue q;
        std::string text(3 * socket_queue_buffer_bytes, 'x');
        q.store(text.data(), static_cast<int>(text.size()));
        ASSERT_EQ(q.buffer_count, 3);
        // Keeps a pointer to the third and last buffer. The destructor releases buffers from the
        // first on, each onto the head of the free list, so this one ends up on top.
        head = q.first_buffer->next->next;
    }
    // Released from the first on, so the last buffer ends up at the head.
    EXPECT_EQ(private_socket_queue_buffer::empty_buffer_list, head);

    tarq_socket_data_queue q;
    // Under a limit of 1, storing one buffer plus one byte stores one buffer's worth and sets
    // overflow.
    q.max_buffers = 1;
    std::string text(socket_queue_buffer_bytes + 1, 'x');
    EXPECT_EQ(q.store(text.data(), static_cast<int>(text.size())), socket_queue_buffer_bytes);
    EXPECT_EQ(q.overflow, 1);
    // clear() releases every buffer and resets overflow but keeps max_buffers. The queue takes a
    // store again right away.
    q.clear();
    EXPECT_EQ(q.overflow, 0);
    EXPECT_EQ(q.buffer_count, 0);
    EXPECT_EQ(q.first_buffer, nullptr);
    EXPECT_EQ(q.max_buffers, 1);
    EXPECT_EQ(q.store('y'), 1);
}

TEST(SocketDataQueue, LimitRefusesUntilFullBufferIsReadOut)
{
    tarq_socket_data_queue q;
    q.max_buffers = 1;
    std::string full(socket_queue_buffer_bytes, 'a');
    // The C-string form of store takes its length from the terminating NUL.
    EXPECT_EQ(q.store(full.c_str()), socket_queue_buffer_bytes);
    EXPECT_EQ(q.store('b'), 0);
    EXPECT_EQ(q.overflow, 1);
    EXPECT_EQ(q.get_remaining_space(), 0);

    std::vector<char> out(socket_queue_buffer_bytes);
    // Reads all but the last byte, so the full buffer stays in the list and still counts against
    // the limit.
    EXPECT_EQ(q.read_block(out.data(), socket_queue_buffer_bytes - 1), socket_queue_buffer_bytes - 1);
    EXPECT_EQ(q.store('b'), 0) << "consumed bytes of the first buffer still count";
    // Asking for 5 with 1 byte left returns 1. Releasing the emptied buffer clears overflow and
    // brings buffer_count to 0.
    EXPECT_EQ(q.read_block(out.data(), 5), 1);
    EXPECT_EQ(q.overflow, 0);
    EXPECT_EQ(q.buffer_count, 0);
    EXPECT_EQ(q.store('b'), 1);
}

TEST(SocketDataQueue, RemainingSpace)
{
    tarq_socket_data_queue unlimited;
    unlimited.store("abc");
    // With no max_buffers set, the result is -1.
    EXPECT_EQ(unlimited.get_remaining_space(), -1);

    tarq_socket_data_queue two;
    two.max_buffers = 2;
    std::string hundred(100, 'x');
    two.store(hundred.c_str());
    char out[50];
    two.read_block(out, 50);
    // Two whole buffers minus the 100 bytes stored. The 50 bytes read back do not return space,
    // which comes back only when a buffer is released.
    EXPECT_EQ(two.get_remaining_space(), 2 * socket_queue_buffer_bytes - 100);

    // A limit of 0 means no limit to store(), but leaves no space to count.
    log_capture log(debug_level_errors);
    tarq_socket_data_queue zero;
    zero.max_buffers = 0;
    // Limit 0 with nothing stored gives 0 and logs nothing. After one stored byte the raw space
    // would be negative, so a warning is logged and 0 is still returned.
    EXPECT_EQ(zero.get_remaining_space(), 0);
    EXPECT_EQ(log.text(), "");
    zero.store('x');
    EXPECT_EQ(zero.get_remaining_space(), 0);
    EXPECT_EQ(log.text(), "Warning in tarq_socket_data_queue::get_remaining_space(), negative available space?\n");
}

// Past INT_MAX / 4072 buffers the space no longer fits an int: it is counted
// wide, bytes already stored taken off, and only the result is held to INT_MAX.
TEST(SocketDataQueue, RemainingSpaceOfLargeLimits)
{
    // fitting is the largest buffer count whose total byte size still fits an int. over is how far
    // fitting + 1 buffers exceed INT_MAX.
    constexpr int fitting = INT_MAX / socket_queue_buffer_bytes;
    constexpr int64_t over = static_cast<int64_t>(fitting + 1) * socket_queue_buffer_bytes - INT_MAX;
    struct Case {
        int max_buffers;
        int stored;
        int expected;
    } cases[] = {
        {fitting, 0, fitting * socket_queue_buffer_bytes},
        {fitting, 10, fitting * socket_queue_buffer_bytes - 10},
        {fitting + 1, 0, INT_MAX},
        {fitting + 1, static_cast<int>(over) - 1, INT_MAX},
        {fitting + 1, static_cast<int>(over), INT_MAX},
        {fitting + 1, static_cast<int>(over) + 1, INT_MAX - 1},
        {1000000, 0, INT_MAX},
        {INT_MAX, 100, INT_MAX},
    };
    // Up to fitting buffers the space is exact. At fitting + 1 the wide total, minus the bytes
    // stored, is held to INT_MAX. It stays INT_MAX until more than over bytes are stored, then
    // drops by one per byte: over + 1 stored gives INT_MAX - 1. Limits of 1000000 or INT_MAX
    // buffers must give INT_MAX without a warning.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.max_buffers << " buffers, " << c.stored << " bytes stored");
        log_capture log(debug_level_errors);
        tarq_socket_data_queue q;
        q.max_buffers = c.max_buffers;
        std::string bytes(static_cast<size_t>(c.stored), 'x');
        ASSERT_EQ(q.store(bytes.data(), c.stored), c.stored);
        EXPECT_EQ(q.get_remaining_space(), c.expected);
        EXPECT_EQ(log.text(), "");
    }
}

// get_line splits only on LF, which it drops, and returns the line's length. CR stays as data, and
// a last line without LF is still returned.
TEST(SocketDataQueue, GetLineTable)
{
    struct Case {
        const char* name;
        std::string input;
        std::string lines; // each line followed by '|'
        std::vector<int> results;
    } cases[] = {
        {"cr stays, last line needs no lf", std::string("ab\r\ncd"), "ab\r|cd|", {3, 2}},
        {"leading lf is an empty line", std::string("\nxyz"), "|xyz|", {0, 3}},
        {"nul is an ordinary byte", std::string("a\0b\n", 4), std::string("a\0b|", 4), {3}},
        {"two empty lines", std::string("\n\n"), "||", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarq_socket_data_queue q;
        // The counted form of store keeps the embedded NUL.
        q.store(c.input.data(), static_cast<int>(c.input.size()));
        std::vector<int> results;
        EXPECT_EQ(take_all_lines(q, &results), c.lines);
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(q.get_data_size(), 0);
    }
}

TEST(SocketDataQueue, LinesAcrossBufferBoundaries)
{
    // A first line whose LF is the first byte of the second buffer, short
    // lines that straddle the next edge, and a last line that ends exactly
    // at the end of a buffer.
    std::vector<std::string> lines;
    lines.push_back(std::string(socket_queue_buffer_bytes, 'a'));
    for (int i = 0; i < 50; ++i)
        lines.push_back(std::string(99, static_cast<char>('b' + i % 20)));
    // Bytes used before the last line: one full buffer's worth of 'a' plus its LF, then 50 lines
    // of 99 characters plus LF. The last line plus its LF then ends exactly at the end of the
    // third buffer.
    int used = socket_queue_buffer_bytes + 1 + 50 * 100;
    lines.push_back(std::string(3 * socket_queue_buffer_bytes - used - 1, 'z'));

    tarq_socket_data_queue q;
    std::string expected;
    for (const std::string& line : lines) {
        q.store(line.c_str());
        q.store('\n');
        expected += line + "|";
    }
    ASSERT_EQ(q.buffer_count, 3);
    // write_buffer nullptr shows the third buffer is exactly full.
    ASSERT_EQ(q.write_buffer, nullptr);
    std::string got = take_all_lines(q);
    // EXPECT_TRUE keeps the thousands of characters out of a failure message.
    EXPECT_TRUE(got == expected) << "lines differ";
    EXPECT_EQ(q.buffer_count, 0) << "full buffers are released as they are read out";
}

// A line with no LF that is longer than buffer_max_chars comes out in pieces. The first get_line
// fills the destination to buffer_max_chars, warns that it is full and returns that length. The
// next call returns the remaining 7000 - buffer_max_chars bytes.
TEST(SocketDataQueue, OverlongLineIsHandedOutInPieces)
{
    log_capture log(debug_level_errors);
    tarq_socket_data_queue q;
    std::string line(7000, 'q');
    q.store(line.c_str());
    Buffer out;
    EXPECT_EQ(q.get_line(out), buffer_max_chars);
    // Building from out.data relies on get_line leaving the destination NUL-terminated.
    EXPECT_EQ(std::string(out.data), std::string(buffer_max_chars, 'q'));
    EXPECT_EQ(log.text(), "Warning in tarq_socket_data_queue::get_line(), dest buffer full.\n");
    EXPECT_EQ(q.get_line(out), 7000 - buffer_max_chars);
    EXPECT_TRUE(q.is_empty());
}

// read_block returns how many bytes it copied, which may be fewer than asked, and 0 when there is
// no buffer. The drained partial buffer is kept.
TEST(SocketDataQueue, ReadBlockShortQueue)
{
    tarq_socket_data_queue q;
    char out[10];
    EXPECT_EQ(q.read_block(out, 10), 0);
    q.store("wxyz");
    EXPECT_EQ(q.read_block(out, 10), 4);
    EXPECT_EQ(std::string(out, 4), "wxyz");
    EXPECT_TRUE(q.is_empty());
    EXPECT_EQ(q.buffer_count, 1);
}

// copy_text_without_remove copies the unread bytes into a Buffer without taking them. It returns 1
// on success. It returns 0 when it stops at a zero byte, or when the destination fills, even when
// the last queued byte would fit exactly. Across buffers, skipping socket_queue_buffer_bytes - 5
// leaves 5 bytes in the first buffer and 10 in the second: 15 in all.
TEST(SocketDataQueue, CopyTextWithoutRemove)
{
    struct Case {
        const char* name;
        std::string input;
        int consumed;
        int result;
        std::string text;
        std::string log;
    } cases[] = {
        {"plain text", "abc", 0, 1, "abc", ""},
        {"from the read position", "abcdef", 2, 1, "cdef", ""},
        {"zero byte stops", std::string("ab\0c", 4), 0, 0, "ab",
         "Warning in tarq_socket_data_queue::copy_text_without_remove(), bailing on data zero.\n"},
        {"full buffer fails even at the last byte", std::string(buffer_max_chars, 'm'), 0, 0,
         std::string(buffer_max_chars, 'm'),
         "Warning in tarq_socket_data_queue::copy_text_without_remove(), dest buffer full.\n"},
        {"across buffers", std::string(socket_queue_buffer_bytes + 10, 'n'), socket_queue_buffer_bytes - 5, 1,
         std::string(15, 'n'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log(debug_level_errors);
        tarq_socket_data_queue q;
        q.store(c.input.data(), static_cast<int>(c.input.size()));
        // One spare element keeps data() pointing at storage even when nothing is skipped.
        std::vector<char> skip(c.consumed + 1);
        q.read_block(skip.data(), c.consumed);
        int before = q.get_data_size();
        Buffer text;
        EXPECT_EQ(q.copy_text_without_remove(text), c.result);
        EXPECT_EQ(std::string(text.data, text.length), c.text);
        // The data size is unchanged, so nothing was removed.
        EXPECT_EQ(q.get_data_size(), before);
        EXPECT_EQ(log.text(), c.log);
    }

    // No buffer: success with the text untouched; a drained buffer: failure.
    tarq_socket_data_queue q;
    Buffer text;
    text.print("old");
    // With no buffer yet, the call returns 1 and leaves the old text. With an empty buffer present
    // it returns 0, and the text is still untouched.
    EXPECT_EQ(q.copy_text_without_remove(text), 1);
    EXPECT_STREQ(text.data, "old");
    q.store('x');
    char c;
    q.read_block(&c, 1);
    EXPECT_EQ(q.copy_text_without_remove(text), 0);
    EXPECT_STREQ(text.data, "old");
}

// try_create_new_buffer called directly while a partly filled buffer is the
// write buffer leaves a list the readers warn about but do not misread.
TEST(SocketDataQueue, ExtraBufferBehindPartialOneIsNotMisread)
{
    log_capture log(debug_level_errors);
    tarq_socket_data_queue q;
    q.store("ab");
    // The extra buffer is added while the partial one is still the write buffer. Readers then
    // return only "ab", and each read logs its own warning about the list.
    ASSERT_EQ(q.try_create_new_buffer(), 1);
    q.store("cd");
    char out[10];
    EXPECT_EQ(q.read_block(out, 10), 2);
    EXPECT_EQ(std::string(out, 2), "ab");
    EXPECT_EQ(log.text(), "Warning in tarq_socket_data_queue::read_block(), more buffers in list than expected.\n");
    EXPECT_EQ(q.read_block(out, 10), 0);
    EXPECT_EQ(log.text(), "Warning in tarq_socket_data_queue::read_block(), more buffers in list than expected.\n"
                          "Warning in tarq_socket_data_queue::read_block(), top buffer empty in list of other buffers.\n");

    // An empty buffer added after a full one is never read past its end.
    tarq_socket_data_queue full;
    std::string bytes(socket_queue_buffer_bytes, 'f');
    full.store(bytes.c_str());
    ASSERT_EQ(full.try_create_new_buffer(), 1);
    std::vector<char> big(socket_queue_buffer_bytes + 10);
    // A full buffer followed by an empty one: a read larger than both returns exactly one buffer's
    // worth. The empty buffer stays counted.
    EXPECT_EQ(full.read_block(big.data(), static_cast<int>(big.size())), socket_queue_buffer_bytes);
    EXPECT_EQ(full.read_block(big.data(), 1), 0);
    EXPECT_EQ(full.buffer_count, 1);
}
