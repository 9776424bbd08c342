/*
 * Exercises two containers of untyped pointers. VoidPointerArray keeps its first 64 entries in
 * inline storage and doubles its capacity when full. SortedVoidHeap hands stored pointers back
 * smallest first, by a comparator given at construction or at reset(). PointerArray<T> is checked
 * as a typed view over the same pushes. Comparators receive the stored pointers themselves as
 * const void* and cast them back.
 */
#include "pointerarray.h"
#include "sortedheap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(PointerArray, StaysInlineFor64AndMovesOnThe65thPush)
{
    int things[200];
    VoidPointerArray a;
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.array, a.local_storage);
    for (int i = 0; i < 64; ++i)
        a.push(&things[i]);
    EXPECT_EQ(a.array, a.local_storage);
    EXPECT_EQ(a.max_count, 64);

    // The 65th push leaves local_storage for a separate array of 128, copying the first 64 entries
    // in order; the 129th push doubles it again to 256.
    a.push(&things[64]);
    EXPECT_NE(a.array, a.local_storage);
    EXPECT_EQ(a.max_count, 128);
    EXPECT_EQ(a.count, 65);
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(a.array[i], &things[i]) << i;

    // Further growth keeps the order too; NULL is stored like any other.
    for (int i = 65; i < 200; ++i)
        a.push(i == 100 ? nullptr : &things[i]);
    EXPECT_EQ(a.max_count, 256);
    EXPECT_EQ(a.count, 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(a.array[i], i == 100 ? nullptr : &things[i]) << i;
}

TEST(PointerArray, TypedViewReadsWhatWasPushed)
{
    PointerArray<char const> names;
    std::vector<std::string> kept;
    for (int i = 0; i < 70; ++i)
        kept.push_back("name" + std::to_string(i));
    // Only the pointers are stored, so kept must outlive names.
    for (const std::string& s : kept)
        names.push(s.c_str());
    ASSERT_EQ(names.count, 70);
    EXPECT_STREQ(names[0], "name0");
    EXPECT_STREQ(names[69], "name69");
}

// The comparators cast their own arguments back; the heap only sees
// const void*.
int int_cmp(const void* a, const void* b)
{
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Yields -1, 0 or 1 by comparison rather than by x - y, which could overflow for far-apart
    // ints.
    return x < y ? -1 : x > y;
}

// The launcher's order of boot candidates: descending byte order.
int reverse_name_cmp(const void* a, const void* b)
{
    return strcmp(static_cast<const char*>(b), static_cast<const char*>(a));
}

TEST(SortedHeap, DrainsRandomEntriesInOrder)
{
    std::mt19937 random(12345);
    // 253 and 254 sit on either side of the heap's first growth, and 600 is past 510, so it forces
    // at least one more.
    for (int size : {1, 2, 3, 253, 254, 600}) {
        SCOPED_TRACE(size);
        std::vector<int> values(size);
        for (int& v : values)
            v = (int)(random() % 100) - 50; // plenty of equal keys
        SortedVoidHeap heap(int_cmp);
        for (const int& v : values)
            heap.store(&v);
        EXPECT_EQ(heap.count, size);
        EXPECT_GT(heap.max_count, heap.count);
        std::vector<int> drained;
        std::vector<const int*> seen;
        while (heap.count) {
            const int* p = static_cast<const int*>(heap.get());
            ASSERT_NE(p, nullptr);
            drained.push_back(*p);
            seen.push_back(p);
        }
        std::vector<int> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(drained, sorted);
        // Every entry came out exactly once.
        std::sort(seen.begin(), seen.end());
        // Once the addresses are sorted, adjacent_find finds no repeated pointer, so no entry was
        // returned twice.
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
        EXPECT_EQ(heap.get(), nullptr);
    }
}

TEST(SortedHeap, GrowsAtThe254thEntry)
{
    std::vector<int> values(254);
    SortedVoidHeap heap(int_cmp);
    for (int i = 0; i < 253; ++i) {
        // Values go in descending, so each new entry is the smallest so far; max_count rises from
        // 254 to 510 only at the 254th store.
        values[i] = 253 - i;
        heap.store(&values[i]);
    }
    EXPECT_EQ(heap.max_count, 254);
    values[253] = 0;
    heap.store(&values[253]);
    EXPECT_EQ(heap.max_count, 510);
    EXPECT_EQ(heap.count, 254);
    for (int expect = 0; expect < 254; ++expect)
        EXPECT_EQ(*static_cast<const int*>(heap.get()), expect);
}

TEST(SortedHeap, NullEmptyAndReset)
{
    int a = 1, b = 2;
    SortedVoidHeap heap(int_cmp);
    // A null pointer is not stored, and get() on an empty heap returns null without changing
    // count.
    heap.store(nullptr);
    EXPECT_EQ(heap.count, 0);
    EXPECT_EQ(heap.get(), nullptr);
    EXPECT_EQ(heap.count, 0);

    heap.store(&b);
    heap.store(&a);
    const void** slots = heap.heap;
    heap.reset(reverse_name_cmp);
    EXPECT_EQ(heap.count, 0);
    EXPECT_EQ(heap.get(), nullptr);

    // The new comparator, the same slots.
    const char* names[] = {"client-9", "client-10", "client-2", "client-1"};
    for (const char* n : names)
        heap.store(n);
    EXPECT_EQ(heap.heap, slots);
    std::vector<std::string> order;
    while (heap.count)
        order.push_back(static_cast<const char*>(heap.get()));
    // reverse_name_cmp puts the larger strcmp order first. After the common prefix "client-", '9'
    // > '2' > '1', and client-10 beats client-1 by being longer, giving 9, 2, 10, 1.
    EXPECT_EQ(order, (std::vector<std::string>{"client-9", "client-2", "client-10", "client-1"}));
}

} // namespace
