#ifndef TARQ_SOCKET_DATA_QUEUE_H
#define TARQ_SOCKET_DATA_QUEUE_H

#include "buffer.h"

// Size of one queue buffer: with its three header fields it makes a 4 KiB
// allocation.
constexpr int socket_queue_buffer_bytes = 4072;

// One fixed block of a queue.  Blocks come from a process-wide free list and
// go back to it, never to the heap, so a queue in steady use allocates
// nothing.
struct private_socket_queue_buffer {
    int write_pos;
    int read_pos;
    private_socket_queue_buffer* next;
    unsigned char bytes[socket_queue_buffer_bytes];

    // Head of the free list shared by every queue of the process (last
    // released, first reused).
    static private_socket_queue_buffer* empty_buffer_list;

    // A cleared buffer from the free list, or a new one when it is empty.
    static private_socket_queue_buffer* get_buffer();
    // Moves every buffer of the list to the free list; *list becomes NULL.
    static void free_buffer_list(private_socket_queue_buffer** list);
};

// Byte FIFO: stored a byte at a time at one end, taken as lines or blocks
// from the other.
//
// Every buffer of the list but the last is full; only the first can be
// partly consumed; write_buffer, when set, is the last and not full.  A
// fully read first buffer is released only once it is full, so an empty
// queue holds either no buffer or one drained, partly filled buffer.
class tarq_socket_data_queue {
public:
    private_socket_queue_buffer* first_buffer = nullptr;
    private_socket_queue_buffer* write_buffer = nullptr;
    int max_buffers = -1; // below 1: no limit
    int buffer_count = 0;
    int overflow = 0; // set by a store the limit refused

    tarq_socket_data_queue() = default;
    tarq_socket_data_queue(const tarq_socket_data_queue&) = delete;
    tarq_socket_data_queue& operator=(const tarq_socket_data_queue&) = delete;
    ~tarq_socket_data_queue();

    void clear();

    int store(char c);
    int store(const char* bytes, int count);
    int store(const char* text);

    // Adds a buffer at the end; only meaningful while write_buffer is NULL.
    int try_create_new_buffer();

    int is_empty();
    int get_data_size() const;
    int get_remaining_space() const;

    int read_block(char* destination, int size);
    int get_line(Buffer& line);
    int copy_text_without_remove(Buffer& text);

private:
    int has_unread_first_buffer(const char* caller);
    int take_byte(unsigned char* c, int* drained, const char* caller);
};

#endif
