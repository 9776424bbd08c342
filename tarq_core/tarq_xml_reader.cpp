/*
 * Reads XML one character at a time from internal_get_character_function, which the file reader
 * feeds with fgetc. Each opening tag read is pushed onto the tag_stack list and each closing tag
 * pops it, so read_tag, read_data, skip_data and read_cdata keep the nesting in step. Two flags
 * carry state between calls: open_bracket_read marks a '<' already taken by a refused text read,
 * and input_refused makes every later read act as end of input.
 */
#include "tarq_xml.h"

#include "buffer.h"
#include "tarq_notify.h"
#include "tarq_string.h"

#include <cstdio>
#include <cstring>
#include <new>

static void xml_report(const char* message, int bits)
{
    library_code_notify(message, bits, module_xml);
}

// A message made of three pieces, the middle one from the input.
static void xml_report_quoting(const char* head, const char* text, const char* tail, int bits)
{
    Buffer message;
    message.print(head);
    message.print(text);
    message.print(tail);
    xml_report(message.data, bits);
}

// The argument check every reading operation starts with.
static int usable_dest(const char* dest, int size, const char* null_message, const char* small_message)
{
    if (!dest) {
        xml_report(null_message, notify_usage_error);
        return 0;
    }
    if (size < 1) {
        xml_report(small_message, notify_usage_error);
        return 0;
    }
    return 1;
}

// Frees the entries of elements still open when reading stopped.
tarq_xml_reader::~tarq_xml_reader()
{
    while (tag_stack) {
        tag_stack_entry* entry = tag_stack;
        tag_stack = entry->next;
        delete entry;
    }
}

static void header_warning(const char* what)
{
    xml_report_quoting("Warning in tarq_xml_reader::check_xml_header_string(), ", what, "", notify_protocol_warning);
}

// Only the space character is skipped, so a tab before '=' or a quote counts as a missing value or
// quote.
static const char* skip_spaces(const char* p)
{
    while (*p == ' ')
        ++p;
    return p;
}

// Accepts attributes in any order, each as name, optional spaces, '=', optional spaces and a
// double-quoted value whose content is not checked; both must be seen for a 1, and a repeated one
// is accepted again.
int tarq_xml_reader::check_xml_header_string(const char* line)
{
    if (!wordcmp(line, "<?xml")) {
        header_warning("missing opening '<?xml' tag.");
        return 0;
    }
    const char* p = next_arg(line);
    if (!p) {
        header_warning("didn't get either version or encoding.");
        return 0;
    }
    struct attribute {
        const char* name;
        const char* no_value;
        const char* no_opening_quote;
        const char* no_closing_quote;
    };
    static const attribute attributes[2] = {
        {"version", "'version' tag found, but no version.", "'version' tag found, but no opening version quote.",
         "'version' tag found, but no closing version quote."},
        {"encoding", "'encoding' tag found, but no encoding.", "'encoding' tag found, but no opening encoding quote.",
         "'encoding' tag found, but no closing encoding quote."},
    };
    bool seen[2] = {false, false};
    for (;;) {
        int which = -1;
        for (int i = 0; i < 2; ++i)
            if (strncmp(p, attributes[i].name, strlen(attributes[i].name)) == 0)
                which = i;
        if (which < 0) {
            header_warning("unknown tag found.");
            return 0;
        }
        const attribute& a = attributes[which];
        p = skip_spaces(p + strlen(a.name));
        if (*p != '=') {
            header_warning(a.no_value);
            return 0;
        }
        p = skip_spaces(p + 1);
        if (*p != '"') {
            header_warning(a.no_opening_quote);
            return 0;
        }
        const char* closing = strchr(p + 1, '"');
        if (!closing) {
            header_warning(a.no_closing_quote);
            return 0;
        }
        p = skip_spaces(closing + 1);
        seen[which] = true;
        // The loop ends at the end of the line or at "?>"; anything else after the spaces must
        // start the next attribute name.
        if (!*p || strncmp(p, "?>", 2) == 0)
            break;
    }
    if (seen[0] && seen[1])
        return 1;
    if (seen[1])
        header_warning("didn't get version.");
    else if (seen[0])
        header_warning("didn't get encoding.");
    else
        header_warning("didn't get either version or encoding.");
    return 0;
}

// Decodes in place: out never passes text, since each entity shrinks to one byte, e.g. "a&lt;b&x"
// becomes "a<b&x", with the unknown "&x" kept and warned about.
void tarq_xml_reader::compact_string(char* text)
{
    static const struct {
        const char* entity;
        char replacement;
    } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    char* out = text;
    while (*text) {
        if (*text == '&') {
            bool replaced = false;
            for (const auto& e : entities) {
                size_t length = strlen(e.entity);
                if (strncmp(text, e.entity, length) == 0) {
                    *out++ = e.replacement;
                    text += length;
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
            xml_report("Warning in tarq_xml_reader::compact_string(), unknown '&' conversion found?",
                       notify_parse_warning);
        }
        *out++ = *text++;
    }
    *out = 0;
}

// Taking any character puts a remembered '<' behind the reader, so the flag is cleared; once input
// is refused the source is not read again.
int tarq_xml_reader::take_character()
{
    open_bracket_read = false;
    return input_refused ? -1 : internal_get_character_function();
}

// Reads up to the next '<' or '>', consumes it and keeps it in last_block_end, storing at most
// size - 1 bytes: with size 4 and input "abcdef>", dest gets "abc". It returns 0 at end of input
// or when a stored byte is outside 32..126.
int tarq_xml_reader::read_block(char* dest, int size, int is_tag)
{
    if (!usable_dest(dest, size, "Error in tarq_xml_reader::read_block(), NULL dest?",
                     "Error in tarq_xml_reader::read_block(), dest is too small?"))
        return 0;
    int stored = 0;
    int bad = 0;
    int c;
    for (;;) {
        c = take_character();
        if (c < 0) {
            last_block_end = c;
            xml_report("Warning in tarq_xml_reader::read_block(), file corruption - got EOF before trailing bracket.",
                       notify_parse_warning);
            dest[stored] = 0;
            return 0;
        }
        if (c == '<' || c == '>')
            break;
        // Past the caller's array the rest is consumed and dropped.
        if (stored < size - 1) {
            dest[stored++] = static_cast<char>(c);
            // Control bytes count too, so a tab or line feed inside a block makes the read fail.
            if (c < 32 || c > 126)
                ++bad;
        }
    }
    last_block_end = c;
    // A tag should end at '>' and element text at '<'; the other bracket is only warned about, not
    // refused.
    if (is_tag && c == '<')
        xml_report("Warning in tarq_xml_reader::read_block(), got second open bracket?", notify_parse_warning);
    if (!is_tag && c == '>')
        xml_report("Warning in tarq_xml_reader::read_block(), got second closing bracket?", notify_parse_warning);
    dest[stored] = 0;
    if (bad)
        return 0;
    compact_string(dest);
    return 1;
}

// A '<' already consumed by a refused text read stands for the bracket wanted now, so nothing is
// read. Otherwise characters up to and including the next '<' are dropped.
int tarq_xml_reader::read_to_open_bracket(bool warn_closing_bracket)
{
    if (open_bracket_read) {
        open_bracket_read = false;
        return 1;
    }
    for (;;) {
        int c = take_character();
        if (c < 0)
            return 0;
        if (c == '<')
            return 1;
        if (c == '>' && warn_closing_bracket)
            xml_report("Warning in tarq_xml_reader::skip_chunk(), got closing bracket?", notify_parse_warning);
    }
}

int tarq_xml_reader::skip_chunk()
{
    return read_to_open_bracket(true);
}

// Past xml_max_open_elements, or when allocation fails, input_refused is set, so later reads see
// end of input and the stack stays bounded.
int tarq_xml_reader::push_stack_entry(const char* tag)
{
    tag_stack_entry* entry = nullptr;
    if (open_elements >= xml_max_open_elements) {
        char message[160];
        snprintf(message, sizeof message,
                 "Warning in tarq_xml_reader::push_stack_entry(), elements nested deeper than %d - malformed input, "
                 "the rest is not read.",
                 xml_max_open_elements);
        xml_report(message, notify_parse_warning);
    } else if (!(entry = new (std::nothrow) tag_stack_entry)) {
        xml_report("Error in tarq_xml_reader::push_stack_entry(), out of memory - the rest is not read.",
                   notify_alloc_fail);
    }
    if (!entry) {
        input_refused = true;
        return 0;
    }
    ++open_elements;
    strncpy(entry->tag, tag, xml_tag_max_chars);
    entry->tag[xml_tag_max_chars] = 0;
    entry->next = tag_stack;
    tag_stack = entry;
    return 1;
}

// Pops the top entry whatever the closing tag names: with "a" and "b" open, "/a" removes "b" with
// a warning. A NULL tag is taken as empty.
void tarq_xml_reader::pop_stack_entry(const char* closing_tag)
{
    if (!closing_tag)
        closing_tag = "";
    const char* compared = closing_tag;
    if (closing_tag[0] == '/')
        ++compared;
    else
        xml_report_quoting("Warning in tarq_xml_reader::pop_stack_entry() - got bad closing tag '", closing_tag, "'?",
                           notify_parse_warning);
    // A hand-edited file can close more elements than it opened.
    if (!tag_stack) {
        xml_report_quoting("Warning in tarq_xml_reader::pop_stack_entry() - closing tag '", compared,
                           "' found with no element open.", notify_parse_warning);
        return;
    }
    tag_stack_entry* entry = tag_stack;
    tag_stack = entry->next;
    --open_elements;
    if (strcmp(compared, entry->tag) != 0) {
        Buffer message;
        message.print("Warning in tarq_xml_reader::pop_stack_entry() - popped tag '");
        message.print(compared);
        message.print("' did not match expected tag '");
        message.print(entry->tag);
        message.print("'.");
        xml_report(message.data, notify_parse_warning);
    }
    delete entry;
}

// Returns 1 only for an opening tag, which is pushed; a closing tag is popped and returns 0, the
// same result as a failure.
int tarq_xml_reader::read_tag(char* dest, int size)
{
    if (!usable_dest(dest, size, "Error in tarq_xml_reader::read_tag(), NULL dest?",
                     "Error in tarq_xml_reader::read_tag(), dest is too small?"))
        return 0;
    if (!read_to_open_bracket(false))
        return 0;
    if (!read_block(dest, size, 1))
        return 0;
    if (dest[0] == '/') {
        pop_stack_entry(dest);
        return 0;
    }
    return push_stack_entry(dest);
}

// A refused text leaves its element open, and the reader just after the
// '<' that ended it.  Without remembering that, the next read_tag would
// skip the element's closing tag and open the following element inside it.
int tarq_xml_reader::read_element_text(char* dest, int size)
{
    if (read_block(dest, size, 0))
        return 1;
    // Only a block ended by '<' leaves a consumed bracket; at end of input or after '>' the flag
    // stays clear.
    open_bracket_read = last_block_end == '<';
    return 0;
}

// The closing tag's own validity does not matter: the element is closed.
void tarq_xml_reader::read_closing_tag_and_pop(char* scratch, int size)
{
    read_block(scratch, size, 1);
    pop_stack_entry(scratch);
}

// Returns 1 whenever the text was accepted, even when the closing tag does not match.
int tarq_xml_reader::read_data(char* dest, int size)
{
    if (!usable_dest(dest, size, "Error in tarq_xml_reader::read_data(char[]), NULL dest?",
                     "Error in tarq_xml_reader::read_data(char[]), dest is too small?"))
        return 0;
    if (!read_element_text(dest, size))
        return 0;
    char closing[xml_tag_bytes];
    read_closing_tag_and_pop(closing, sizeof closing);
    return 1;
}

int tarq_xml_reader::read_data(int* value)
{
    if (!value) {
        xml_report("Error in tarq_xml_reader::read_data(int), NULL dest?", notify_usage_error);
        return 0;
    }
    char text[xml_number_text_bytes];
    if (!read_element_text(text, sizeof text))
        return 0;
    // A non-number still has its closing tag read and popped, so the stack stays in step.
    int result = 1;
    if (!is_int(text, value)) {
        xml_report_quoting("Warning in tarq_xml_reader::read_data(int) - got non-number'", text, "'.",
                           notify_parse_warning);
        result = 0;
    }
    read_closing_tag_and_pop(text, sizeof text);
    return result;
}

// Skips the rest of the element read last, nested elements included. With x open and input
// "<y>t</y></x>", y is pushed and popped, then "/x" finds x on top, pops it and returns.
void tarq_xml_reader::skip_data()
{
    if (!tag_stack) {
        xml_report("Error in tarq_xml_reader::skip_data() - you must read at least the opening tag before skipping "
                   "data.",
                   notify_usage_error);
        return;
    }
    // The end is found by identity, not by name, so mismatched closing
    // tags inside still end the skip at the right depth.
    const tag_stack_entry* skipped = tag_stack;
    char block[xml_tag_bytes];
    for (;;) {
        if (!read_to_open_bracket(true)) {
            xml_report("Warning in tarq_xml_reader::skip_data() - unable to read chunk?", notify_parse_warning);
            return;
        }
        if (!read_block(block, sizeof block, 1)) {
            xml_report("Warning in tarq_xml_reader::skip_data() - unable to read block?", notify_parse_warning);
            return;
        }
        // Blocks starting with '!', such as comments, open nothing and so close nothing.
        if (block[0] == '!')
            continue;
        if (block[0] == '/') {
            // This is checked before the pop, which deletes the entry the pointer refers to.
            bool closes_skipped = tag_stack == skipped;
            pop_stack_entry(block);
            if (closes_skipped)
                return;
            continue;
        }
        if (!push_stack_entry(block))
            return;
    }
}

// Gives the value of one hex digit of either case, e.g. 'b' and 'B' give 11; any other character
// gives -1.
static int hex_digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// After "<![CDATA[", decodes two hex digits per byte, skipping non-digits, until '<', '>' or size
// bytes: "4a0f" stores 0x4a and 0x0f and returns 2. dest is not NUL-terminated.
int tarq_xml_reader::read_cdata(char* dest, int size)
{
    if (!usable_dest(dest, size, "Error in tarq_xml_reader::read_cdata(), NULL dest?",
                     "Error in tarq_xml_reader::read_cdata(), dest is too small?"))
        return 0;
    if (!read_to_open_bracket(false))
        return 0;
    // The header is read into dest itself, so no more than size - 1 of it.
    int header_chars = size - 1 < xml_cdata_header_chars ? size - 1 : xml_cdata_header_chars;
    for (int i = 0; i < header_chars; ++i) {
        int c = take_character();
        if (c < 0)
            return 0;
        dest[i] = static_cast<char>(c);
    }
    if (header_chars < xml_cdata_header_chars || memcmp(dest, "![CDATA[", xml_cdata_header_chars) != 0) {
        xml_report("Warning in tarq_xml_reader::read_cdata(), did not get ![CDATA[ header.", notify_parse_warning);
        return 0;
    }
    int stored = 0;
    int high = -1; // the first digit of a byte, waiting for its second
    while (stored < size) {
        int c = take_character();
        if (c < 0)
            return 0;
        if (c == '<' || c == '>')
            break;
        int digit = hex_digit_value(c);
        if (digit < 0)
            continue; // line breaks and the closing "]]"
        // A digit left without its partner when the text ends is dropped.
        if (high < 0) {
            high = digit;
        } else {
            dest[stored++] = static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    // Consumes the rest of the enclosing element, popping its closing tag here, so the caller must
    // not read that tag again.
    skip_data();
    return stored;
}

tarq_xml_file_reader::tarq_xml_file_reader(FILE* file) : file(file)
{
    if (!file)
        xml_report("Error in tarq_xml_file_reader::tarq_xml_file_reader(), NULL file handle.", notify_alloc_fail);
}

tarq_xml_file_reader::~tarq_xml_file_reader()
{
    file = nullptr;
}

// Without a stream the input is simply at its end.
int tarq_xml_file_reader::internal_get_character_function()
{
    if (!file)
        return -1;
    // fgetc gives bytes as 0..255, so a byte from 128 up never looks like the negative
    // end-of-input value.
    int c = fgetc(file);
    return c == EOF ? -1 : c;
}
