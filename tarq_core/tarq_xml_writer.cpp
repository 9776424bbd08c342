/*
 * Writes XML through internal_print_function, which the file writer sends to a stream with
 * fprintf. start_tag pushes the name and raises indent_level; end_tag lowers the level, pops the
 * name and writes the stored name, so each start_tag needs one end_tag in reverse order. Names and
 * text are entity-escaped, and CDATA is written as hex lines that read_cdata decodes.
 */
#include "tarq_xml.h"

#include "tarq_notify.h"

#include <cstring>

static void delete_tag_stack(tag_stack_entry** stack)
{
    while (*stack) {
        tag_stack_entry* entry = *stack;
        *stack = entry->next;
        delete entry;
    }
}

tarq_xml_writer::~tarq_xml_writer()
{
    delete_tag_stack(&tag_stack);
}

// One print per character, as the entities must replace single bytes.
void tarq_xml_writer::print_escaped(const char* text)
{
    // This one-character string is reused for each byte that needs no entity.
    char single[2] = {0, 0};
    for (; *text; ++text) {
        if (*text == '&')
            internal_print_function("&amp;");
        else if (*text == '<')
            internal_print_function("&lt;");
        else if (*text == '>')
            internal_print_function("&gt;");
        else {
            single[0] = *text;
            internal_print_function(single);
        }
    }
}

void tarq_xml_writer::print_indent()
{
    for (int level = 0; level < indent_level; ++level)
        internal_print_function("  ");
}

int tarq_xml_writer::print_standard_header()
{
    return internal_print_function("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
}

int tarq_xml_writer::print_blank_line()
{
    return internal_print_function("\n");
}

// The stack keeps the name cut to xml_tag_max_chars, while the full name is printed. Attributes
// are printed unescaped, and with newline 0 the text follows on the same line.
void tarq_xml_writer::start_tag(const char* tag, int newline, const char* attributes)
{
    if (!tag) {
        library_code_notify("Error in tarq_xml_writer::write_tag(), NULL tag.\n", notify_usage_error, module_xml);
        return;
    }
    tag_stack_entry* entry = new tag_stack_entry;
    strncpy(entry->tag, tag, xml_tag_max_chars);
    entry->tag[xml_tag_max_chars] = 0;
    entry->next = tag_stack;
    tag_stack = entry;

    print_indent();
    internal_print_function("<");
    print_escaped(tag);
    if (attributes) {
        internal_print_function(" ");
        internal_print_function(attributes);
    }
    internal_print_function(newline ? ">\n" : ">");
    ++indent_level;
}

void tarq_xml_writer::write_string(const char* text)
{
    if (!text) {
        library_code_notify("Error in tarq_xml_writer::write_string(), NULL data.\n", notify_usage_error, module_xml);
        return;
    }
    print_escaped(text);
}

void tarq_xml_writer::end_tag(const char* tag, int indent)
{
    // Lowered first, even with nothing open, so a stray end_tag leaves the
    // level below 0 and the next start_tag writes no indentation.
    --indent_level;
    // With indent set, the closing tag lines up with its start tag.
    if (indent && indent_level > 0)
        print_indent();
    internal_print_function("</");
    // An empty stack still gets a placeholder name and '>', so the line is finished.
    if (!tag_stack) {
        library_code_notify("Error in tarq_xml_writer::end_tag(), tag stack empty.\n", notify_usage_error, module_xml);
        internal_print_function("_BOGUS_ENDING_TAG_");
        internal_print_function(">\n");
        return;
    }
    tag_stack_entry* entry = tag_stack;
    tag_stack = entry->next;
    // A mismatched name is only warned about: start_tag("a") followed by end_tag("b") writes
    // "</a>", and a NULL tag skips the check.
    if (tag && strcmp(tag, entry->tag) != 0)
        library_code_notify("Warning in tarq_xml_writer::end_tag(), tried to close wrong tag.\n", notify_parse_warning,
                            module_xml);
    print_escaped(entry->tag);
    delete entry;
    internal_print_function(">\n");
}

// Touches neither the tag stack nor indent_level, so it needs no end_tag.
void tarq_xml_writer::write_isolated_tag(const char* tag, const char* attributes)
{
    print_indent();
    internal_print_function("<");
    if (tag)
        print_escaped(tag);
    else
        library_code_notify("Error in tarq_xml_writer::write_string(), NULL data.\n", notify_usage_error, module_xml);
    if (attributes) {
        internal_print_function(" ");
        internal_print_function(attributes);
    }
    internal_print_function(" />\n");
}

// Each byte becomes two lowercase hex digits, with a break after every xml_cdata_bytes_per_line
// bytes: 0x4a and 0x0f give "4a0f". Length 0 writes only the header and "]]>".
void tarq_xml_writer::write_cdata(const char* data, int length)
{
    static const char hex_digits[] = "0123456789abcdef";
    internal_print_function("<![CDATA[\n");
    char digits[3] = {0, 0, 0};
    for (int i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(data[i]);
        digits[0] = hex_digits[byte >> 4];
        digits[1] = hex_digits[byte & 0x0f];
        internal_print_function(digits);
        if ((i + 1) % xml_cdata_bytes_per_line == 0)
            internal_print_function("\n");
    }
    // A final partial line gets its break here; a full line already has one.
    if (length > 0 && length % xml_cdata_bytes_per_line != 0)
        internal_print_function("\n");
    internal_print_function("]]>\n");
}

tarq_xml_file_writer::tarq_xml_file_writer(FILE* file) : file(file)
{
    if (!file)
        library_code_notify("Error in tarq_xml_file_writer::tarq_xml_file_writer(), NULL file handle.\n",
                            notify_alloc_fail, module_xml);
}

tarq_xml_file_writer::~tarq_xml_file_writer()
{
    file = nullptr;
}

int tarq_xml_file_writer::internal_print_function(const char* text)
{
    if (!file)
        return -1;
    // Printing through "%s" keeps a '%' in the text from being read as a conversion.
    return fprintf(file, "%s", text);
}
