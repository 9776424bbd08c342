#ifndef TARQ_HASH_FUNCTIONS_H
#define TARQ_HASH_FUNCTIONS_H

// 32-bit one-at-a-time hashes.  The values are part of no file format, but
// the hash table's chain order (and so which of two equal keys it finds)
// depends on them, so they stay fixed.

// The string's length is mixed in after its bytes; NULL hashes as "".
unsigned int calc_string_uint32_hash(const char* s);

// A negative length hashes like an empty block.
unsigned int calc_data_uint32_hash(const unsigned char* data, int length);

#endif
