/*
 * Computes 32-bit hashes of a NUL-terminated string and of a byte block: both start from a fixed
 * seed, mix in each byte in turn and end with the same final scramble.
 */
#include "tarq_hash_functions.h"

#include <cstdint>

static const uint32_t hash_seed = 0x5D3B915D;

static inline uint32_t hash_mix(uint32_t h, unsigned char c)
{
    h = (h + c) * 1025u;
    return h ^ (h >> 6);
}

static inline uint32_t hash_finish(uint32_t h)
{
    h *= 9u;
    h ^= h >> 11;
    return h * 32769u;
}

unsigned int calc_string_uint32_hash(const char* s)
{
    uint32_t h = hash_seed;
    uint32_t length = 0;
    if (!s)
        s = "";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p, ++length)
        h = hash_mix(h, *p);
    // The length follows as four bytes, lowest first, so "ab" mixes 'a', 'b', 2, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        h = hash_mix(h, static_cast<unsigned char>(length >> shift));
    return hash_finish(h);
}

unsigned int calc_data_uint32_hash(const unsigned char* data, int length)
{
    if (length < 0)
        length = 0;
    uint32_t h = hash_seed + static_cast<uint32_t>(length);
    for (int i = 0; i < length; ++i)
        h = hash_mix(h, data[i]);
    return hash_finish(h);
}
