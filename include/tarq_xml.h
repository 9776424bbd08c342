#ifndef TARQ_XML_H
#define TARQ_XML_H

#include <cstdio>

// The small XML subset of the configuration files: a declaration line,
// nested elements without parsed attributes, element text of printable
// ASCII with the entities &lt; &gt; &amp;, and hexadecimal CDATA sections.
// Reader and writer each keep a stack of the elements open.

// Longest tag text kept on a stack (and so compared with a closing tag).
constexpr int xml_tag_max_chars = 999;
constexpr int xml_tag_bytes = xml_tag_max_chars + 1;
// Text of a number element, read by tarq_xml_reader::read_data(int*).
constexpr int xml_number_text_bytes = 100;
// "![CDATA[": the bytes after '<' that open a CDATA section.
constexpr int xml_cdata_header_chars = 8;
// Bytes per line of a CDATA section the writer makes.
constexpr int xml_cdata_bytes_per_line = 32;
// Elements the reader keeps open at once.  A configuration file nests a few
// levels; deeper input is refused as malformed, which bounds the stack
// entries (about 1 KB each) to a quarter of a megabyte.
constexpr int xml_max_open_elements = 256;

struct tag_stack_entry {
    char tag[xml_tag_bytes];
    tag_stack_entry* next; // the enclosing element; NULL for the outermost
};

// A pull reader: read_tag gives the next tag, then read_data, read_cdata or
// skip_data consume the element it opened.  Results are 1 for success and
// 0 otherwise; every problem is reported with module code module_xml.
class tarq_xml_reader {
public:
    tag_stack_entry* tag_stack = nullptr; // innermost open element

    tarq_xml_reader() = default;
    tarq_xml_reader(const tarq_xml_reader&) = delete;
    tarq_xml_reader& operator=(const tarq_xml_reader&) = delete;
    virtual ~tarq_xml_reader();

    // The next byte as 0..255, or -1 at the end of the input.
    virtual int internal_get_character_function() = 0;

    // The declaration is the caller's to read (the reader starts after it).
    int check_xml_header_string(const char* line);
    // 1 for an opening tag (now open); 0 for a closing tag (its element
    // closed), the end of the input or an error.
    int read_tag(char* dest, int size);
    // The text of the element just opened, cut to size - 1 characters; the
    // element is then closed.  An invalid text returns 0 and leaves it open.
    int read_data(char* dest, int size);
    // The same for an integer text; 0 (the value untouched) when it is not
    // a number, the element still closed.
    int read_data(int* value);
    // Skips the rest of the innermost element, children included.
    void skip_data();
    // Bytes of a hexadecimal CDATA section into dest; returns their count.
    int read_cdata(char* dest, int size);

    int read_block(char* dest, int size, int is_tag);
    void pop_stack_entry(const char* closing_tag);
    int skip_chunk();
    void compact_string(char* text);

private:
    // Set when a refused text ended at the '<' of its closing tag: that
    // bracket has been read, and the next tag read starts right after it.
    // Any further character taken makes it stale.
    bool open_bracket_read = false;
    // What ended the last block read: '<', '>' or -1 for the end of the input.
    int last_block_end = -1;
    int open_elements = 0;
    // Set once the input nested too deep: the rest counts as its end.
    bool input_refused = false;

    // The next character of the input, through which every read goes.
    int take_character();
    // 0 when the element cannot be opened (the input is then refused).
    int push_stack_entry(const char* tag);
    // Reads up to and including the next '<'; 0 at the end of the input.
    int read_to_open_bracket(bool warn_closing_bracket);
    // The text of an element; on refusal the element stays open.
    int read_element_text(char* dest, int size);
    void read_closing_tag_and_pop(char* scratch, int size);
};

class tarq_xml_file_reader : public tarq_xml_reader {
public:
    FILE* file; // borrowed: never closed by the reader

    explicit tarq_xml_file_reader(FILE* file);
    ~tarq_xml_file_reader() override;
    int internal_get_character_function() override;
};

// Writes the subset: elements indented two spaces per level, text and tag
// names escaped, attributes written as given.
class tarq_xml_writer {
public:
    int indent_level = 0; // open elements; can fall below 0 after a stray end_tag
    tag_stack_entry* tag_stack = nullptr;

    tarq_xml_writer() = default;
    tarq_xml_writer(const tarq_xml_writer&) = delete;
    tarq_xml_writer& operator=(const tarq_xml_writer&) = delete;
    // Elements still open are dropped without output.
    virtual ~tarq_xml_writer();

    // Prints the text; the result is passed on by print_standard_header and
    // print_blank_line.
    virtual int internal_print_function(const char* text) = 0;

    int print_standard_header();
    int print_blank_line();
    void start_tag(const char* tag, int newline, const char* attributes);
    void write_string(const char* text);
    // Closes the innermost element whatever `tag` says; `tag` (may be NULL)
    // only serves a check.
    void end_tag(const char* tag, int indent);
    void write_isolated_tag(const char* tag, const char* attributes);
    void write_cdata(const char* data, int length);
    void print_indent();

private:
    void print_escaped(const char* text);
};

class tarq_xml_file_writer : public tarq_xml_writer {
public:
    FILE* file; // borrowed: flushing and closing are the caller's

    explicit tarq_xml_file_writer(FILE* file);
    ~tarq_xml_file_writer() override;
    int internal_print_function(const char* text) override;
};

#endif
