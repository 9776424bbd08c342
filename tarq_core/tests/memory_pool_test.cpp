#include "tarq_memory_pool.h"

#include "log_reports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Chunk arithmetic: whole 8-byte slots, as many as fit, at least one; the
// objects linked in address order, the last link null; the statistics grow
// by one chunk of count x slot bytes; the allocation is reported.
TEST(MemoryPool, ChunkArithmetic)
{
    const struct {
        int size;
        int chunk_bytes;
        int expect_count;
        int expect_slot;
    } cases[] = {
        {1, 65536, 8192, 8}, {8, 65536, 8192, 8}, {9, 100, 6, 16}, {0, 64, 8, 8},
        {-5, 64, 8, 8},      {24, 10, 1, 24},     {24, 0, 1, 24},  {56, 65536, 1170, 56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " in " + std::to_string(c.chunk_bytes));
        log_capture capture(3);
        int bytes_before, chunks_before, bytes_after, chunks_after;
        tarq_bulk_allocate_get_chunk_statistics(&bytes_before, &chunks_before);

        char* first = static_cast<char*>(tarq_bulk_allocate(c.size, "thing", c.chunk_bytes));

        ASSERT_NE(first, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % tarq_pool_slot_granularity, 0u);
        int count = 0;
        for (char* object = first; object; object = *reinterpret_cast<char**>(object)) {
            EXPECT_EQ(object, first + count * c.expect_slot);
            ++count;
            if (count > c.expect_count)
                break;
        }
        EXPECT_EQ(count, c.expect_count);
        tarq_bulk_allocate_get_chunk_statistics(&bytes_after, &chunks_after);
        EXPECT_EQ(bytes_after - bytes_before, c.expect_count * c.expect_slot);
        EXPECT_EQ(chunks_after - chunks_before, 1);

        char expect_report[200];
        snprintf(expect_report, sizeof expect_report, "Allocating %6d objects of size %6d (%9d bytes), type 'thing'\n",
                 c.expect_count, c.expect_slot, c.expect_count * c.expect_slot);
        EXPECT_EQ(reports_logged(capture), expect_report);
    }
}

TEST(MemoryPool, StatisticsSkipNullPointers)
{
    int chunks = -1;
    tarq_bulk_allocate_get_chunk_statistics(nullptr, &chunks);
    EXPECT_GE(chunks, 0);
    tarq_bulk_allocate_get_chunk_statistics(nullptr, nullptr);
}

namespace {
struct pooled {
    void* link;
    int value;
};
} // namespace

// A pool of 16-byte objects in 64-byte chunks: four objects per chunk, a
// new chunk only when the free list is empty, last returned first taken.
TEST(MemoryPool, ReuseBeforeNewChunk)
{
    log_capture capture(3);
    tarq_memory_pool<pooled> pool("pooled", 64);
    int chunks_start, chunks;
    tarq_bulk_allocate_get_chunk_statistics(nullptr, &chunks_start);

    pooled* taken[4];
    for (pooled*& object : taken)
        object = pool.allocate();
    tarq_bulk_allocate_get_chunk_statistics(nullptr, &chunks);
    EXPECT_EQ(chunks - chunks_start, 1);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(reinterpret_cast<char*>(taken[i]), reinterpret_cast<char*>(taken[0]) + 16 * i);
    EXPECT_EQ(pool.free_list, nullptr);

    pool.release(taken[1]);
    pool.release(taken[3]);
    EXPECT_EQ(pool.allocate(), taken[3]);
    EXPECT_EQ(pool.allocate(), taken[1]);
    tarq_bulk_allocate_get_chunk_statistics(nullptr, &chunks);
    EXPECT_EQ(chunks - chunks_start, 1);

    pooled* fifth = pool.allocate(); // the list is empty again: a second chunk
    tarq_bulk_allocate_get_chunk_statistics(nullptr, &chunks);
    EXPECT_EQ(chunks - chunks_start, 2);
    for (pooled* object : taken)
        EXPECT_NE(fifth, object);
    fifth->value = 7; // the slot is usable memory (the sanitizer build checks)

    EXPECT_EQ(reports_logged(capture),
              "Allocating      4 objects of size     16 (       64 bytes), type 'pooled'\n"
              "Allocating      4 objects of size     16 (       64 bytes), type 'pooled'\n");
}
