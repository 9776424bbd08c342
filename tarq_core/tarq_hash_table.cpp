/*
 * Implements a chained hash table of caller-owned things, placed and found through three
 * callbacks: thing_hash places a stored thing, key_hash places a lookup key, and key_match
 * compares a stored thing with a key. A bucket is chosen by masking a hash with bucket_count - 1.
 * Each entry keeps its thing's hash, so expand_hash_table can double the array without calling
 * thing_hash again. The table allocates and frees its entries, while the things they point to are
 * never deleted here.
 */
#include "tarq_hash_table.h"

#include "tarq_notify.h"

#include <cstdio>
#include <new>

// Every head starts null; a failed nothrow allocation returns null so the caller can report it and
// go on.
static hash_table_entry** new_bucket_array(uint32_t size)
{
    hash_table_entry** buckets = new (std::nothrow) hash_table_entry*[size];
    if (buckets) {
        for (uint32_t i = 0; i < size; ++i)
            buckets[i] = nullptr;
    }
    return buckets;
}

VoidPointerHashTable::VoidPointerHashTable(hash_table_thing_hash thing_hash, hash_table_key_hash key_hash,
                                           hash_table_key_match key_match)
    : buckets(nullptr), bucket_count(0), bucket_mask(0), count(0), thing_hash(thing_hash),
      key_hash(key_hash), key_match(key_match)
{
    // Without a bucket array the table stays empty: add() stores nothing,
    // get() and remove() find nothing.
    buckets = new_bucket_array(hash_table_initial_buckets);
    if (!buckets) {
        library_code_notify("Error in VoidPointerHashTable(), initial table alloc failed.", notify_alloc_fail,
                            module_core);
        return;
    }
    bucket_count = hash_table_initial_buckets;
    // With 16 buckets the mask is 15, so a hash of 37 lands in bucket 5.
    bucket_mask = bucket_count - 1;
}

VoidPointerHashTable::~VoidPointerHashTable()
{
    thing_hash = nullptr;
    key_hash = nullptr;
    key_match = nullptr;
    if (buckets) {
        clear();
        delete[] buckets;
    }
    buckets = nullptr;
    count = 0;
    bucket_count = 0;
    bucket_mask = 0;
}

void VoidPointerHashTable::add(hash_table_thing* thing)
{
    if (!buckets)
        return;
    // With 16 buckets, the add that finds 9 things stored doubles the table first; if that fails
    // the thing still goes into the old table.
    if (count > bucket_count / 2)
        expand_hash_table();
    uint32_t h = thing_hash(thing);
    uint32_t b = h & bucket_mask;
    int chain_length = 0;
    // Duplicates are detected by pointer only, so a distinct thing with an equal key is still
    // added.
    for (hash_table_entry* e = buckets[b]; e; e = e->next) {
        if (e->thing == thing) {
            library_code_notify("Error in VoidPointerHashTable::add(), attempt to add duplicate thing.",
                                notify_usage_error, module_core);
            return;
        }
        ++chain_length;
    }
    // A long chain is only reported; the thing is still added.
    if (chain_length >= hash_table_overfull_chain) {
        char message[128];
        snprintf(message, sizeof(message), "Error in VoidPointerHashTable::add(), found %d things in bucket %d.",
                 chain_length, static_cast<int>(b));
        library_code_notify(message, notify_performance, module_core);
    }
    hash_table_entry* entry = new (std::nothrow) hash_table_entry;
    if (!entry) {
        library_code_notify("Error in VoidPointerHashTable::add(), unable to allocate entry.", notify_alloc_fail,
                            module_core);
        return;
    }
    entry->hash_value = h;
    entry->thing = thing;
    // Pushed at the head, so get() finds the latest of several matching things until an expansion
    // reverses the chain.
    entry->next = buckets[b];
    buckets[b] = entry;
    ++count;
}

// Only the bucket chosen by key_hash is searched, so key_hash(key) must equal thing_hash of a
// matching thing or it is not found.
hash_table_thing* VoidPointerHashTable::get(const hash_table_key* key)
{
    if (!buckets)
        return nullptr;
    // The stored hash is deliberately not compared first: key_match decides.
    for (hash_table_entry* e = buckets[key_hash(key) & bucket_mask]; e; e = e->next) {
        if (key_match(e->thing, key))
            return e->thing;
    }
    return nullptr;
}

int VoidPointerHashTable::remove(const hash_table_thing* thing)
{
    if (!buckets)
        return 0;
    // Walks a pointer to each link, so unlinking the head and an inner entry take the same step;
    // thing_hash must give the value it gave at add() or the wrong bucket is searched and 0
    // returned.
    for (hash_table_entry** link = &buckets[thing_hash(thing) & bucket_mask]; *link; link = &(*link)->next) {
        hash_table_entry* e = *link;
        if (e->thing == thing) {
            *link = e->next;
            delete e;
            --count;
            return 1;
        }
    }
    return 0;
}

// Frees every entry but none of the things; the bucket array keeps its size.
void VoidPointerHashTable::clear()
{
    for (uint32_t b = 0; b < bucket_count; ++b) {
        while (hash_table_entry* e = buckets[b]) {
            buckets[b] = e->next;
            delete e;
        }
    }
    count = 0;
}

void VoidPointerHashTable::expand_hash_table()
{
    uint32_t new_count = bucket_count * 2;
    hash_table_entry** fresh = new_bucket_array(new_count);
    if (!fresh) {
        char message[160];
        snprintf(message, sizeof(message),
                 "Error in VoidPointerHashTable::expand_hash_table(), unable to allocate table of size %d.  Using "
                 "old table.",
                 static_cast<int>(new_count));
        library_code_notify(message, notify_error, module_core);
        return;
    }
    uint32_t new_mask = new_count - 1;
    // Entries are pushed onto the new heads one by one, so each new chain
    // holds its old relative order reversed.
    for (uint32_t b = 0; b < bucket_count; ++b) {
        while (hash_table_entry* e = buckets[b]) {
            buckets[b] = e->next;
            // Uses the stored hash: going from 16 to 32 buckets, hash 53 moves from bucket 5 to
            // bucket 21.
            hash_table_entry** head = &fresh[e->hash_value & new_mask];
            e->next = *head;
            *head = e;
        }
    }
    delete[] buckets;
    buckets = fresh;
    bucket_count = new_count;
    bucket_mask = new_mask;
}
