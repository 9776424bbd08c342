#include "pointerarray.h"

#include <climits>
#include <cstdlib>
#include <cstring>

VoidPointerArray::VoidPointerArray() : array(local_storage), max_count(pointer_array_inline_slots), count(0)
{
    local_storage[0] = nullptr;
}

VoidPointerArray::~VoidPointerArray()
{
    if (array != local_storage)
        free(array);
    array = nullptr;
}

void VoidPointerArray::push(const void* p)
{
    if (count >= max_count) {
        // Out of memory (or of int) the pointer is dropped rather than
        // written past the storage we hold.
        if (max_count > INT_MAX / 2)
            return;
        int grown = max_count * 2;
        const void** bigger = static_cast<const void**>(malloc(sizeof(const void*) * grown));
        if (!bigger)
            return;
        memcpy(bigger, array, sizeof(const void*) * count);
        if (array != local_storage)
            free(array);
        array = bigger;
        max_count = grown;
    }
    array[count++] = p;
}
