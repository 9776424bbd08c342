#include "buffer.h"

#include <cstring>

// Leaves a recognisable mark so that a buffer used after its end reads "dead".
Buffer::~Buffer()
{
    length = 4;
    memcpy(data, "dead", 5);
}
