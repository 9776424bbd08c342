#include "sortedheap.h"

#include <climits>
#include <cstdlib>
#include <cstring>

SortedVoidHeap::SortedVoidHeap(sorted_heap_compare compare)
    : heap(static_cast<const void**>(malloc(sizeof(const void*) * (sorted_heap_initial_max_count + 2)))),
      max_count(sorted_heap_initial_max_count), count(0), compare(compare)
{
}

SortedVoidHeap::~SortedVoidHeap()
{
    free(heap);
    heap = nullptr;
}

void SortedVoidHeap::reset(sorted_heap_compare new_compare)
{
    count = 0;
    compare = new_compare;
}

void SortedVoidHeap::store(const void* p)
{
    if (!p || !heap)
        return;
    int n = count + 1;
    if (n >= max_count) {
        // Out of memory (or of int) the entry is dropped rather than
        // written past the slots we hold.
        if (max_count > (INT_MAX - 4) / 2)
            return;
        int grown = max_count * 2 + 2;
        const void** bigger = static_cast<const void**>(malloc(sizeof(const void*) * (grown + 2)));
        if (!bigger)
            return;
        memcpy(bigger + 1, heap + 1, sizeof(const void*) * (n - 1));
        free(heap);
        heap = bigger;
        max_count = grown;
    }
    count = n;
    heap[n] = p;
    // Sift up; an entry equal to its parent stays below it.
    for (int child = n; child >= 2; child /= 2) {
        int parent = child / 2;
        if (compare(heap[child], heap[parent]) >= 0)
            break;
        const void* swap = heap[child];
        heap[child] = heap[parent];
        heap[parent] = swap;
    }
}

const void* SortedVoidHeap::get()
{
    int n = count;
    if (n < 1)
        return nullptr;
    const void* result = heap[1];
    heap[1] = heap[n];
    count = n - 1;
    if (n == 1)
        return result;
    // Sift down over slots 1..n - 1: slot n held the entry now at the root.
    n -= 1;
    for (int i = 1; 2 * i <= n;) {
        int c = 2 * i;
        if (c + 1 <= n && compare(heap[c], heap[c + 1]) > 0)
            ++c;
        if (compare(heap[c], heap[i]) >= 0)
            break;
        const void* swap = heap[c];
        heap[c] = heap[i];
        heap[i] = swap;
        i = c;
    }
    return result;
}
