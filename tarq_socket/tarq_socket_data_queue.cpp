#include "tarq_socket_data_queue.h"

#include "tarq_notify.h"

#include <climits>
#include <cstdint>
#include <mutex>

private_socket_queue_buffer* private_socket_queue_buffer::empty_buffer_list = nullptr;

// The free list is shared by every queue of the process, and the HTTP engines
// of a client and of a test server may run on different threads.
static std::mutex free_list_lock;

private_socket_queue_buffer* private_socket_queue_buffer::get_buffer()
{
    private_socket_queue_buffer* buffer;
    {
        std::lock_guard<std::mutex> hold(free_list_lock);
        buffer = empty_buffer_list;
        if (buffer)
            empty_buffer_list = buffer->next;
    }
    if (!buffer)
        buffer = new private_socket_queue_buffer;
    buffer->write_pos = 0;
    buffer->read_pos = 0;
    buffer->next = nullptr;
    buffer->bytes[0] = 0;
    return buffer;
}

static void release_buffer(private_socket_queue_buffer* buffer)
{
    std::lock_guard<std::mutex> hold(free_list_lock);
    buffer->next = private_socket_queue_buffer::empty_buffer_list;
    private_socket_queue_buffer::empty_buffer_list = buffer;
}

void private_socket_queue_buffer::free_buffer_list(private_socket_queue_buffer** list)
{
    private_socket_queue_buffer* buffer = *list;
    while (buffer) {
        private_socket_queue_buffer* next = buffer->next;
        release_buffer(buffer);
        buffer = next;
    }
    *list = nullptr;
}

static void queue_warning(const char* caller, const char* text)
{
    Buffer message;
    message.print("Warning in tarq_socket_data_queue::");
    message.print(caller);
    message.print("(), ");
    message.print(text);
    library_code_notify(message.data, notify_usage_error, module_sockets);
}

tarq_socket_data_queue::~tarq_socket_data_queue()
{
    private_socket_queue_buffer::free_buffer_list(&first_buffer);
}

void tarq_socket_data_queue::clear()
{
    private_socket_queue_buffer::free_buffer_list(&first_buffer);
    write_buffer = nullptr;
    buffer_count = 0;
    overflow = 0;
}

int tarq_socket_data_queue::try_create_new_buffer()
{
    if (max_buffers >= 1 && buffer_count >= max_buffers) {
        overflow = 1;
        return 0;
    }
    private_socket_queue_buffer* buffer = private_socket_queue_buffer::get_buffer();
    write_buffer = buffer;
    overflow = 0;
    private_socket_queue_buffer** end = &first_buffer;
    while (*end)
        end = &(*end)->next;
    *end = buffer;
    ++buffer_count;
    return 1;
}

int tarq_socket_data_queue::store(char c)
{
    if (!write_buffer && !try_create_new_buffer())
        return 0;
    write_buffer->bytes[write_buffer->write_pos++] = static_cast<unsigned char>(c);
    if (write_buffer->write_pos == socket_queue_buffer_bytes)
        write_buffer = nullptr;
    return 1;
}

int tarq_socket_data_queue::store(const char* bytes, int count)
{
    int stored = 0;
    while (stored < count && store(bytes[stored]))
        ++stored;
    return stored;
}

int tarq_socket_data_queue::store(const char* text)
{
    int stored = 0;
    while (text[stored] && store(text[stored]))
        ++stored;
    return stored;
}

int tarq_socket_data_queue::is_empty()
{
    if (!first_buffer)
        return 1;
    if (first_buffer->next)
        return 0;
    return first_buffer->read_pos == first_buffer->write_pos;
}

int tarq_socket_data_queue::get_data_size() const
{
    if (!first_buffer || first_buffer->read_pos == first_buffer->write_pos)
        return 0;
    int size = 0;
    for (const private_socket_queue_buffer* b = first_buffer; b; b = b->next)
        size += b->write_pos - b->read_pos;
    return size;
}

int tarq_socket_data_queue::get_remaining_space() const
{
    if (max_buffers < 0)
        return -1;
    // Consumed bytes of the first buffer still occupy it until it is released.
    // A limit above INT_MAX / 4072 buffers holds more than an int counts: the
    // space is worked out in 64 bits and reported as at most INT_MAX.
    int64_t space = static_cast<int64_t>(max_buffers) * socket_queue_buffer_bytes;
    for (const private_socket_queue_buffer* b = first_buffer; b; b = b->next)
        space -= b->write_pos;
    if (space < 0) {
        library_code_notify("Warning in tarq_socket_data_queue::get_remaining_space(), negative available space?",
                            notify_usage_error, module_sockets);
        return 0;
    }
    return space > INT_MAX ? INT_MAX : static_cast<int>(space);
}

// The check every reader makes before it takes anything: 1 when the first
// buffer holds an unread byte.
int tarq_socket_data_queue::has_unread_first_buffer(const char* caller)
{
    if (!first_buffer)
        return 0;
    if (first_buffer->read_pos < first_buffer->write_pos)
        return 1;
    if (first_buffer->next)
        queue_warning(caller, "top buffer empty in list of other buffers.");
    return 0;
}

// Takes the next byte.  Returns 1 when a byte was taken, 0 when there was
// none; *drained becomes 1 when nothing is left to take after it.
int tarq_socket_data_queue::take_byte(unsigned char* c, int* drained, const char* caller)
{
    private_socket_queue_buffer* buffer = first_buffer;
    // A buffer added by try_create_new_buffer may still be empty: never read
    // past what was written.
    if (!buffer || buffer->read_pos >= buffer->write_pos) {
        *drained = 1;
        return 0;
    }
    *c = buffer->bytes[buffer->read_pos++];
    *drained = 0;
    if (buffer->read_pos < buffer->write_pos)
        return 1;
    if (buffer->write_pos == socket_queue_buffer_bytes) {
        first_buffer = buffer->next;
        if (write_buffer == buffer)
            write_buffer = nullptr;
        release_buffer(buffer);
        --buffer_count;
        overflow = 0;
        *drained = !first_buffer || first_buffer->read_pos >= first_buffer->write_pos;
        return 1;
    }
    // A partly filled buffer that is read out stays in the list for the next
    // stores; only a direct try_create_new_buffer can put another behind it.
    if (buffer->next)
        queue_warning(caller, "more buffers in list than expected.");
    *drained = 1;
    return 1;
}

int tarq_socket_data_queue::read_block(char* destination, int size)
{
    if (!has_unread_first_buffer("read_block"))
        return 0;
    int taken = 0;
    int drained = 0;
    unsigned char c;
    while (taken < size && !drained && take_byte(&c, &drained, "read_block"))
        destination[taken++] = static_cast<char>(c);
    return taken;
}

int tarq_socket_data_queue::get_line(Buffer& line)
{
    line.clear();
    if (!has_unread_first_buffer("get_line"))
        return 0;
    int drained = 0;
    unsigned char c;
    while (!drained && take_byte(&c, &drained, "get_line")) {
        if (c == '\n')
            break;
        line.print_char(static_cast<char>(c));
        if (line.length == buffer_max_chars) {
            queue_warning("get_line", "dest buffer full.");
            break;
        }
    }
    return line.length;
}

int tarq_socket_data_queue::copy_text_without_remove(Buffer& text)
{
    if (!first_buffer)
        return 1;
    if (!has_unread_first_buffer("copy_text_without_remove"))
        return 0;
    text.clear();
    for (const private_socket_queue_buffer* b = first_buffer; b; b = b->next) {
        for (int i = (b == first_buffer) ? b->read_pos : 0; i < b->write_pos; ++i) {
            if (b->bytes[i] == 0) {
                queue_warning("copy_text_without_remove", "bailing on data zero.");
                return 0;
            }
            text.print_char(static_cast<char>(b->bytes[i]));
            if (text.length == buffer_max_chars) {
                queue_warning("copy_text_without_remove", "dest buffer full.");
                return 0;
            }
        }
    }
    return 1;
}
