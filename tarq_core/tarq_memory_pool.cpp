#include "tarq_memory_pool.h"

#include "tarq_notify.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int tarq_bulk_alloc_bytes_alloced = 0;
static int tarq_bulk_alloc_chunks_alloced = 0;

// Every chunk ends in one hidden word linking it to the chunk allocated
// before it.  Chunks are kept for the life of the process, and a pool
// whose objects are all free (or whose destructor has run) would otherwise
// hold no pointer into them: leak checkers would call them lost.
static void* tarq_bulk_alloc_last_chunk = nullptr;

static void report_bulk_allocation(const char* head, long long count, long long slot, const char* type_name,
                                   const char* tail, int bits)
{
    char message[400];
    snprintf(message, sizeof message, "%s%6lld objects of size %6lld (%9lld bytes), type '%s'%s", head, count,
             slot, count * slot, type_name ? type_name : "(null)", tail);
    library_code_notify(message, bits, module_memory_pool);
}

void* tarq_bulk_allocate(int size, const char* type_name, int chunk_bytes)
{
    // Counted in long long: the slot of a size near INT_MAX does not fit an int.
    long long slots_per_object = size <= 0 ? 1 : (static_cast<long long>(size) + 7) / tarq_pool_slot_granularity;
    long long slot = slots_per_object * tarq_pool_slot_granularity;
    long long count = chunk_bytes / slot;
    if (count < 1)
        count = 1;

    report_bulk_allocation("Allocating ", count, slot, type_name, "", notify_info);
    char* chunk = static_cast<char*>(malloc(count * slot + sizeof(void*)));
    if (!chunk) {
        report_bulk_allocation("Error in tarq_bulk_allocate(), malloc failed for ", count, slot, type_name,
                               ".  Trying single object.", notify_alloc_fail);
        count = 1;
        chunk = static_cast<char*>(malloc(slot + sizeof(void*)));
        if (!chunk) {
            report_bulk_allocation("Error in tarq_bulk_allocate(), malloc failed for ", count, slot, type_name,
                                   ".  Failing and exiting.", notify_alloc_fail);
            exit(1);
        }
    }

    long long bytes = count * slot;
    long long total = tarq_bulk_alloc_bytes_alloced + bytes;
    tarq_bulk_alloc_bytes_alloced = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    if (tarq_bulk_alloc_chunks_alloced < INT_MAX)
        ++tarq_bulk_alloc_chunks_alloced;
    memcpy(chunk + bytes, &tarq_bulk_alloc_last_chunk, sizeof(void*));
    tarq_bulk_alloc_last_chunk = chunk;

    for (long long i = 0; i < count; ++i) {
        void* next = i + 1 < count ? chunk + (i + 1) * slot : nullptr;
        memcpy(chunk + i * slot, &next, sizeof(void*));
    }
    return chunk;
}

void* tarq_memory_pool_base::bulk_allocate()
{
    free_list = tarq_bulk_allocate(object_size, type_name, chunk_bytes);
    return free_list;
}

void tarq_bulk_allocate_get_chunk_statistics(int* bytes, int* chunks)
{
    if (bytes)
        *bytes = tarq_bulk_alloc_bytes_alloced;
    if (chunks)
        *chunks = tarq_bulk_alloc_chunks_alloced;
}
