#include "tarq_base64.h"

#include <cstring>

static const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char base64_encode_byte(int value)
{
    if (value > 63)
        return '=';
    if (value < 0)
        return static_cast<char>(static_cast<signed char>(65 + value));
    return base64_alphabet[value];
}

// The one append rule of the unit: a character is taken only while the
// Buffer is below its last position, and the text stays terminated.
static void base64_append(Buffer& out, char c)
{
    if (out.length < buffer_max_chars) {
        out.data[out.length++] = c;
        out.data[out.length] = 0;
    }
}

static int base64_buffer_result(const Buffer& out)
{
    return out.length < buffer_max_chars ? 1 : 0;
}

int base64_encode(Buffer& out, const unsigned char* bytes, int count)
{
    if (!bytes)
        return 0;
    int pending = 0; // bits left over from the previous byte: 0, 2 or 4
    int carry = 0;
    for (int i = 0; i < count; ++i) {
        int byte = bytes[i];
        if (pending == 0) {
            base64_append(out, base64_alphabet[byte >> 2]);
            carry = byte & 0x03;
            pending = 2;
        } else if (pending == 2) {
            base64_append(out, base64_alphabet[(carry << 4) | (byte >> 4)]);
            carry = byte & 0x0f;
            pending = 4;
        } else {
            base64_append(out, base64_alphabet[(carry << 2) | (byte >> 6)]);
            base64_append(out, base64_alphabet[byte & 0x3f]);
            pending = 0;
        }
    }
    if (pending == 2) {
        base64_append(out, base64_alphabet[carry << 4]);
        base64_append(out, '=');
        base64_append(out, '=');
    } else if (pending == 4) {
        base64_append(out, base64_alphabet[carry << 2]);
        base64_append(out, '=');
    }
    return base64_buffer_result(out);
}

int base64_encode(Buffer& out, const char* text)
{
    if (!text)
        return 0;
    size_t length = strlen(text);
    // Only the first bytes can reach a Buffer (four characters for three),
    // so capping the count changes nothing but keeps a huge text's length
    // from overflowing the int count.
    int count = length > static_cast<size_t>(buffer_capacity) * 2 ? buffer_capacity * 2 : static_cast<int>(length);
    return base64_encode(out, reinterpret_cast<const unsigned char*>(text), count);
}

static int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0; // not skipped: it takes its place in the block like 'A'
}

static bool base64_text_ends(char c)
{
    return c == 0 || c == '=';
}

// Walks the text and hands each completed byte to the sink; the sink
// returns false to stop.  Returns the position after the last character
// used.
template <class Sink> static const char* base64_decode_text(const char* text, Sink sink)
{
    int previous = 0;
    int place = 0; // position of the character within its block of four
    for (; !base64_text_ends(*text); ++text) {
        int value = base64_value(*text);
        int byte = -1;
        if (place == 1)
            byte = (previous << 2) | (value >> 4);
        else if (place == 2)
            byte = ((previous & 0x0f) << 4) | (value >> 2);
        else if (place == 3)
            byte = ((previous & 0x03) << 6) | value;
        previous = value;
        place = (place + 1) & 3;
        if (byte >= 0 && !sink(static_cast<unsigned char>(byte)))
            return text + 1;
    }
    return text;
}

int base64_decode(unsigned char* out, int capacity, const char* text)
{
    if (!out || !text || !*text || capacity < 1)
        return 0;
    int written = 0;
    const char* rest = base64_decode_text(text, [&](unsigned char byte) {
        out[written++] = byte;
        return written < capacity;
    });
    // A full array with text still to decode: the caller's array was too small.
    if (written == capacity && !base64_text_ends(*rest))
        return 0;
    return written;
}

int base64_decode(Buffer& out, const char* text)
{
    if (!text)
        return 0;
    base64_decode_text(text, [&](unsigned char byte) {
        base64_append(out, static_cast<char>(byte));
        return true;
    });
    return base64_buffer_result(out);
}
