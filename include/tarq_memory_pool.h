#ifndef TARQ_MEMORY_POOL_H
#define TARQ_MEMORY_POOL_H

#include <type_traits>

// Fixed-size objects handed out from chunks allocated in bulk.  A returned
// object goes onto a free list (its first pointer-sized word becomes the
// link) and is the next one handed out; chunks are never given back to the
// system.  Unlocked: a pool is used by one thread at a time.

// Objects occupy slots of a multiple of this many bytes, which is also the
// alignment the pool guarantees.
constexpr int tarq_pool_slot_granularity = 8;

// A new chunk of objects of `size` bytes (rounded up to whole slots, at
// least one slot) linked into a free list; returns the first object.
// Reports the allocation; when even a single object cannot be had it
// reports that and ends the process with status 1, so it never returns NULL.
void* tarq_bulk_allocate(int size, const char* type_name, int chunk_bytes);

// Total bytes and number of chunks allocated so far; NULL pointers are
// skipped.
void tarq_bulk_allocate_get_chunk_statistics(int* bytes, int* chunks);

struct tarq_memory_pool_base {
    void* free_list;
    const char* type_name; // named in the allocation reports
    int chunk_bytes;
    int object_size;

    constexpr tarq_memory_pool_base(const char* name, int chunk, int size)
        : free_list(nullptr), type_name(name), chunk_bytes(chunk), object_size(size)
    {
    }

    // Takes a new chunk as the free list and returns it.
    void* bulk_allocate();

    void* allocate_slot()
    {
        if (!free_list)
            bulk_allocate();
        void* object = free_list;
        free_list = *static_cast<void**>(object);
        return object;
    }

    void release_slot(void* object)
    {
        *static_cast<void**>(object) = free_list;
        free_list = object;
    }
};

// The pool hands out raw slots: T must need no construction or
// destruction, and must have room for the free-list link.
template <class T> struct tarq_memory_pool : tarq_memory_pool_base {
    static_assert(std::is_trivial<T>::value, "pooled objects are not constructed");
    static_assert(sizeof(T) >= sizeof(void*), "a free object holds the link to the next");
    static_assert(alignof(T) <= tarq_pool_slot_granularity, "slots are aligned to 8 bytes");

    constexpr tarq_memory_pool(const char* name, int chunk)
        : tarq_memory_pool_base(name, chunk, static_cast<int>(sizeof(T)))
    {
    }
    ~tarq_memory_pool()
    {
        type_name = nullptr;
        free_list = nullptr;
    }

    // Last returned, first taken.  The object's contents are whatever they
    // were (the link in its first word included).
    T* allocate() { return static_cast<T*>(allocate_slot()); }
    void release(T* object) { release_slot(object); }
};

#endif
