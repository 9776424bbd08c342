#ifndef POINTERARRAY_H
#define POINTERARRAY_H

// A growable array of pointers that keeps its first 64 inside the object, so
// that small arrays never touch the heap; growth doubles the capacity.  It
// holds pointers only: the objects are never copied, inspected or freed.
// Callers read `array` and `count` directly.

constexpr int pointer_array_inline_slots = 64;

class VoidPointerArray {
public:
    const void* local_storage[pointer_array_inline_slots];
    // local_storage until the first growth, then a heap block of max_count.
    const void** array;
    int max_count;
    int count;

    VoidPointerArray();
    ~VoidPointerArray();
    // A copy would share or lose the storage; an array is never copied.
    VoidPointerArray(const VoidPointerArray&) = delete;
    VoidPointerArray& operator=(const VoidPointerArray&) = delete;

    // Appends p (NULL too).
    void push(const void* p);
};

// The same storage with a typed face.
template <typename T>
class PointerArray : public VoidPointerArray {
public:
    const T* operator[](int i) const { return static_cast<const T*>(array[i]); }
    void push(const T* p) { VoidPointerArray::push(p); }
};

#endif
