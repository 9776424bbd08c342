#ifndef TARQ_HASH_TABLE_H
#define TARQ_HASH_TABLE_H

#include <cstdint>

// Chained hash table of caller-owned objects ("things") found by a separate
// key type.  The table never copies, frees or touches the things themselves.
//
// The two types are declared and never defined: owners write their callbacks
// with exactly these parameter types and cast to their own types inside, so
// that no callback is ever called through a cast function-pointer type (which
// is undefined behaviour and hides signature mistakes from the compiler).
struct hash_table_thing;
struct hash_table_key;

typedef unsigned int (*hash_table_thing_hash)(const hash_table_thing* thing);
// For a key that matches a thing it must give that thing's hash.
typedef unsigned int (*hash_table_key_hash)(const hash_table_key* key);
// Non-zero when the thing matches the key.
typedef int (*hash_table_key_match)(const hash_table_thing* thing, const hash_table_key* key);

constexpr uint32_t hash_table_initial_buckets = 256;
// A chain this long before an add is reported as a performance problem: the
// owner's hash is probably poor.
constexpr int hash_table_overfull_chain = 51;

struct hash_table_entry {
    uint32_t hash_value; // the thing's hash, kept so growth needs no callback
    hash_table_thing* thing;
    hash_table_entry* next;
};

class VoidPointerHashTable {
public:
    hash_table_entry** buckets;
    uint32_t bucket_count; // always a power of two
    uint32_t bucket_mask;
    uint32_t count;
    hash_table_thing_hash thing_hash;
    hash_table_key_hash key_hash;
    hash_table_key_match key_match;

    VoidPointerHashTable(hash_table_thing_hash thing_hash, hash_table_key_hash key_hash,
                         hash_table_key_match key_match);
    ~VoidPointerHashTable();
    VoidPointerHashTable(const VoidPointerHashTable&) = delete;
    VoidPointerHashTable& operator=(const VoidPointerHashTable&) = delete;

    // The same pointer twice is refused with a report; equal keys are not
    // detected, and get() then finds the most recently added one (until a
    // growth reverses the order of a chain).
    void add(hash_table_thing* thing);
    hash_table_thing* get(const hash_table_key* key);
    // Compares pointers, not keys.  1 when the thing was stored, else 0.
    int remove(const hash_table_thing* thing);
    // Keeps the bucket count: the table never shrinks.
    void clear();
    void expand_hash_table();
};

#endif
