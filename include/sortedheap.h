#ifndef SORTEDHEAP_H
#define SORTEDHEAP_H

// A binary min-heap of pointers under a caller's comparator, in slots
// 1..count of `heap` (slot 0 unused; the children of slot i are 2i and
// 2i + 1).  It never copies or frees what it holds.  Not stable: entries
// that compare equal come out in no guaranteed order.

constexpr int sorted_heap_initial_max_count = 254;

// Negative when a is to come out before b, 0 when equal, positive otherwise.
// The entries are handed over untyped: a comparator casts them back itself,
// and is never called through a cast function-pointer type.
typedef int (*sorted_heap_compare)(const void* a, const void* b);

class SortedVoidHeap {
public:
    const void** heap; // max_count + 2 slots
    int max_count;
    int count;
    sorted_heap_compare compare;

    explicit SortedVoidHeap(sorted_heap_compare compare);
    ~SortedVoidHeap();
    SortedVoidHeap(const SortedVoidHeap&) = delete;
    SortedVoidHeap& operator=(const SortedVoidHeap&) = delete;

    // Drops the entries (untouched) and takes a new comparator; the slots stay.
    void reset(sorted_heap_compare compare);
    // A NULL p is ignored.
    void store(const void* p);
    // The smallest entry, removed; NULL when the heap is empty.
    const void* get();
};

#endif
