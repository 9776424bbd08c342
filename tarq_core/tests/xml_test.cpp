/*
 * Tests the XML writer and reader by running them over real temporary files, and compares their
 * output and their log lines byte for byte. The written helper collects what a
 * tarq_xml_file_writer puts into a file, and xml_input feeds text to a tarq_xml_file_reader. The
 * reader keeps a tag_stack of open elements, which the tests inspect. read_tag pushes an entry
 * onto this stack and returns 1, or returns 0 when it meets a closing tag or the end of the input.
 * read_data, read_cdata and skip_data consume an element's contents and its closing tag. Cases
 * cover entities, byte ranges, nesting limits, malformed closing tags, caller buffer sizes and
 * null arguments.
 */
#include "tarq_xml.h"

#include "tarq_file_readers.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The 43 characters plus a newline make up the 44 bytes that print_standard_header returns in the
// launcher test.
const char* const declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// What a writer puts into a real file.
std::string written(const std::function<void(tarq_xml_writer&)>& calls)
{
    // The temp_dir is destroyed at the end of the call, after read_file has copied the contents
    // out.
    temp_dir dir;
    std::string path = dir.file("out.xml");
    FILE* file = fopen(path.c_str(), "wb");
    {
        // The writer lives in its own scope, so it is destroyed before its stream is closed by
        // fclose.
        tarq_xml_file_writer writer(file);
        calls(writer);
    }
    fclose(file);
    return read_file(path);
}

// A reader over a real file holding the text.
class xml_input {
public:
    // Writes the text to a file and reopens it for reading. The reader is allocated on the heap so
    // the destructor can delete it before the FILE it reads from is closed.
    explicit xml_input(const std::string& text)
    {
        std::string path = dir_.file("in.xml");
        write_file(path, text);
        file_ = fopen(path.c_str(), "rb");
        reader_ = new tarq_xml_file_reader(file_);
    }
    ~xml_input()
    {
        delete reader_;
        fclose(file_);
    }
    tarq_xml_reader& reader() { return *reader_; }
    FILE* file() { return file_; }
    // Returns the raw bytes the reader has not consumed, which shows exactly where a read stopped.
    std::string rest()
    {
        std::string text;
        for (int c; (c = fgetc(file_)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }
    // Gives the text of the innermost open element, or "(none)" when the stack is empty.
    std::string open_tag() const { return reader_->tag_stack ? reader_->tag_stack->tag : "(none)"; }

private:
    temp_dir dir_;
    FILE* file_;
    tarq_xml_file_reader* reader_;
};

} // namespace

// The configuration document, as the launcher writes it, byte for byte;
// then read back the way the launcher reads it.
TEST(Xml, LauncherConfigWrittenAndReadBack)
{
    log_capture capture(1);
    int header_result = 0;
    // With 1 as the second argument, start_tag puts a newline after the tag and indents the
    // children by two spaces. With 0, the text follows on the same line and end_tag goes right
    // after it. end_tag(nullptr, ...) closes the innermost element.
    std::string text = written([&](tarq_xml_writer& w) {
        header_result = w.print_standard_header();
        w.start_tag("launcher_config", 1, nullptr);
        w.start_tag("launcher_version", 0, nullptr);
        w.write_string("1.096-mac-rc4");
        w.end_tag(nullptr, 0);
        w.start_tag("beta_test_enable", 0, nullptr);
        w.write_string("1");
        w.end_tag(nullptr, 0);
        w.end_tag(nullptr, 1);
        w.print_blank_line();
    });
    // 43 bytes of declaration plus its newline.
    EXPECT_EQ(header_result, 44);
    EXPECT_EQ(text, std::string(declaration) +
                        "\n<launcher_config>\n"
                        "  <launcher_version>1.096-mac-rc4</launcher_version>\n"
                        "  <beta_test_enable>1</beta_test_enable>\n"
                        "</launcher_config>\n"
                        "\n");
    // 44 + 18 + 53 + 41 + 19 + 1 blank line = 176 bytes.
    EXPECT_EQ(text.size(), 176u);

    xml_input in(text);
    char line[1000] = "";
    // The declaration line is read by the test itself with fget_line and handed to
    // check_xml_header_string; read_tag then starts right after it.
    ASSERT_GT(fget_line(in.file(), line, sizeof line), 0);
    tarq_xml_reader& r = in.reader();
    EXPECT_EQ(r.check_xml_header_string(line), 1);
    char tag[1000], value[1000];
    int flag = -1;
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "launcher_config");
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "launcher_version");
    EXPECT_EQ(r.read_data(value, sizeof value), 1);
    EXPECT_STREQ(value, "1.096-mac-rc4");
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "beta_test_enable");
    // The int overload parses the element text, "1", and closes beta_test_enable.
    EXPECT_EQ(r.read_data(&flag), 1);
    EXPECT_EQ(flag, 1);
    // Meeting </launcher_config> pops the root element and returns 0; the stack is then empty.
    EXPECT_EQ(r.read_tag(tag, sizeof tag), 0); // the root's closing tag
    EXPECT_EQ(r.tag_stack, nullptr);
    EXPECT_EQ(r.read_tag(tag, sizeof tag), 0); // the end of the input, quietly
    EXPECT_EQ(capture.text(), "");
}

TEST(Xml, DeclarationLines)
{
    const struct {
        const char* line;
        const char* expect_warning; // nullptr: accepted
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", nullptr},
        {"<?xml encoding=\"ISO-8859-1\" version=\"1.0\"?>", nullptr},
        {"<?xml version = \"1.0\" encoding = \"UTF-8\" ?>", nullptr},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"", nullptr}, // no "?>"
        {"<?XML version=\"1.0\" encoding=\"UTF-8\"?>", nullptr},
        {"<?xml version=\"1\" version=\"2\" encoding=\"x\"?> anything", nullptr},
        {" <?xml version=\"1.0\" encoding=\"UTF-8\"?>", "missing opening '<?xml' tag."},
        {"<xml version=\"1.0\" encoding=\"UTF-8\"?>", "missing opening '<?xml' tag."},
        {"", "missing opening '<?xml' tag."},
        {"<?xml", "didn't get either version or encoding."},
        {"<?xml ?>", "unknown tag found."},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", "unknown tag found."},
        {"<?xml version=\"1.0\"?>", "didn't get encoding."},
        {"<?xml encoding=\"UTF-8\"?>", "didn't get version."},
        {"<?xml version \"1.0\"", "'version' tag found, but no version."},
        {"<?xml version=1.0", "'version' tag found, but no opening version quote."},
        {"<?xml version=\"1.0", "'version' tag found, but no closing version quote."},
        {"<?xml version=\"1.0\" encoding:\"x\"", "'encoding' tag found, but no encoding."},
        {"<?xml encoding='x'", "'encoding' tag found, but no opening encoding quote."},
        {"<?xml encoding=\"x", "'encoding' tag found, but no closing encoding quote."},
    };
    // Each case gets a fresh capture. The reader works on an empty file, because
    // check_xml_header_string looks only at the string it is given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log_capture capture(1);
        xml_input in("");
        // From the cases: "<?xml" is matched without regard to case but only at the very start of
        // the line. Both version and encoding must be present and given in double quotes, and
        // spaces around '=' are allowed. A missing "?>", a repeated attribute or trailing text is
        // accepted, while any other attribute counts as an unknown tag.
        EXPECT_EQ(in.reader().check_xml_header_string(c.line), c.expect_warning ? 0 : 1);
        EXPECT_EQ(capture.text(), c.expect_warning ? std::string("Warning in tarq_xml_reader::check_xml_header_string(), ") +
                                                         c.expect_warning + "\n"
                                                   : "");
    }
}

TEST(Xml, EntitiesRoundTrip)
{
    const std::string text = "a&b <c> \"q\" 'x' &amp;";
    std::string document = written([&](tarq_xml_writer& w) {
        w.start_tag("t", 0, nullptr);
        w.write_string(text.c_str());
        w.end_tag("t", 0);
    });
    // The writer escapes &, < and > but leaves both kinds of quotes as they are; the & of the
    // existing "&amp;" is escaped again.
    EXPECT_EQ(document, "<t>a&amp;b &lt;c&gt; \"q\" 'x' &amp;amp;</t>\n");

    log_capture capture(1);
    xml_input in(document);
    char tag[100], value[100];
    ASSERT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
    EXPECT_EQ(in.reader().read_data(value, sizeof value), 1);
    // The reader turns each entity back, giving the original text, "&amp;" included.
    EXPECT_EQ(value, text);
    EXPECT_EQ(capture.text(), "");
}

TEST(Xml, EntitiesRead)
{
    const struct {
        const char* element_text;
        const char* expect;
        int expect_warnings;
    } cases[] = {
        {"&lt;&gt;&amp;", "<>&", 0},
        {"&amp;lt;", "&lt;", 0}, // one pass, left to right
        {"&quot;x&apos;", "&quot;x&apos;", 2},
        {"a & b", "a & b", 1},
        {"&", "&", 1},
        {"&lt", "&lt", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element_text);
        log_capture capture(1);
        xml_input in(std::string("<e>") + c.element_text + "</e>");
        char tag[100], value[100];
        ASSERT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
        EXPECT_EQ(in.reader().read_data(value, sizeof value), 1);
        EXPECT_STREQ(value, c.expect);
        std::string expect_log;
        for (int i = 0; i < c.expect_warnings; ++i)
            expect_log += "Warning in tarq_xml_reader::compact_string(), unknown '&' conversion found?\n";
        EXPECT_EQ(capture.text(), expect_log);
    }
}

// A text with a byte outside 32..126 is refused and its element stays open;
// the next read_tag meets its closing tag and closes it.
TEST(Xml, InvalidTextLeavesElementOpen)
{
    for (bool as_number : {false, true}) {
        // Tab, newline, carriage return, 0xe9 and 0x7f all fall outside 32..126, and each is tried
        // with both read_data overloads.
        for (const char* bad : {"x\ty", "two\nlines", "x\ry", "caf\xe9", "del\x7f"}) {
            SCOPED_TRACE(std::string(bad) + (as_number ? " as a number" : ""));
            log_capture capture(1);
            xml_input in(std::string("<a>") + bad + "</a><b>2</b>");
            tarq_xml_reader& r = in.reader();
            char tag[100], value[100];
            ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
            if (as_number) {
                int number = 7;
                // The int overload leaves the destination untouched when the text is refused, and
                // the refusal itself logs nothing.
                EXPECT_EQ(r.read_data(&number), 0);
                EXPECT_EQ(number, 7);
            } else {
                EXPECT_EQ(r.read_data(value, sizeof value), 0);
                EXPECT_STREQ(value, bad); // left as read
            }
            // The refused text does not close the element, so "a" is still on the stack until the
            // next read_tag.
            EXPECT_EQ(in.open_tag(), "a");
            EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
            EXPECT_EQ(r.tag_stack, nullptr);
            // After the stray </a> has been popped, reading goes on normally with the sibling
            // element.
            ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
            EXPECT_EQ(r.read_data(value, sizeof value), 1);
            EXPECT_STREQ(value, "2");
            EXPECT_EQ(capture.text(), "");
        }
    }
}

// A further read_data after a refused text reads on past the '<' that the
// refusal took ("/a" as text, "2 " as its closing tag); the next read_tag
// must then look for a '<' of its own, not take " 1" for a tag.
TEST(Xml, ReadTagAfterRereadingARefusedText)
{
    xml_input in("<a>x\ty</a>2 > 1<b>3</b>");
    tarq_xml_reader& r = in.reader();
    char tag[100], value[100];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    EXPECT_EQ(r.read_data(value, sizeof value), 0);
    // This second read returns 1 and the stack ends up empty; the value it reads is not checked.
    EXPECT_EQ(r.read_data(value, sizeof value), 1);
    EXPECT_EQ(r.tag_stack, nullptr);
    // read_tag skips the leftover " 1" and starts at the '<' of <b>.
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "b");
    EXPECT_EQ(r.read_data(value, sizeof value), 1);
    EXPECT_STREQ(value, "3");
}

// Past the nesting limit the input is malformed: one report, and nothing
// more is read from it, whether the elements are opened one by one or
// skipped.  The limit counts open elements, not elements read.
TEST(Xml, NestingDepthIsBounded)
{
    const std::string refusal = "Warning in tarq_xml_reader::push_stack_entry(), elements nested deeper than " +
                                std::to_string(xml_max_open_elements) +
                                " - malformed input, the rest is not read.\n";
    const std::string after = "<after>1</after>";
    const struct {
        int depth;
        bool skip;
    } cases[] = {
        {xml_max_open_elements, false},
        {xml_max_open_elements, true},
        {xml_max_open_elements + 1, false},
        {xml_max_open_elements + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << (c.skip ? ", skipped" : ", opened"));
        // The limit itself is allowed; only one element more than the limit is refused.
        const bool refused = c.depth > xml_max_open_elements;
        std::string open, close;
        for (int i = 0; i < c.depth; ++i) {
            open += "<e>";
            close += "</e>";
        }
        log_capture capture(1);
        xml_input in(open + "x" + close + after);
        tarq_xml_reader& r = in.reader();
        char tag[100];
        if (c.skip) {
            ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
            // Skipping starts after only the outermost element has been opened, so the nesting
            // depth is reached inside skip_data.
            r.skip_data();
        } else {
            int opened = 0;
            // read_tag returns 1 for each opened element and 0 at the first text or refusal. At
            // the limit this means every element is opened; one deeper, the last one is refused,
            // so both cases count the limit.
            while (r.read_tag(tag, sizeof tag))
                ++opened;
            EXPECT_EQ(opened, xml_max_open_elements);
        }
        if (refused) {
            EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
            // Reading stops right after the opening tag that was refused: the text, all closing
            // tags and the sibling are left in the stream.
            EXPECT_TRUE(in.rest() == "x" + close + after) << "read on past the refusal";
            EXPECT_EQ(capture.text(), refusal);
        } else {
            EXPECT_EQ(capture.text(), "");
        }
        // When the depth is not over the limit, skip_data closes the whole nest, and the reader
        // goes on to the sibling.
        if (c.skip && !refused) {
            EXPECT_EQ(r.tag_stack, nullptr);
            ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
            EXPECT_STREQ(tag, "after");
        }
    }

    std::string siblings = "<root>";
    // limit + 1 siblings. Each one is closed before the next opens, so at most two elements are
    // open at any time and the limit is never reached.
    for (int i = 0; i <= xml_max_open_elements; ++i)
        siblings += "<s>1</s>";
    log_capture capture(1);
    xml_input in(siblings + "</root>");
    tarq_xml_reader& r = in.reader();
    char tag[100];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    int read = 0, value = 0;
    // read_data(&value) closes each sibling; the loop ends at </root>, where read_tag returns 0
    // and pops the root.
    while (r.read_tag(tag, sizeof tag) && r.read_data(&value))
        ++read;
    EXPECT_EQ(read, xml_max_open_elements + 1);
    EXPECT_EQ(r.tag_stack, nullptr);
    EXPECT_EQ(capture.text(), "");
}

// Closing tags with nothing open (a hand-edited file) are reported and
// read on from; nothing is popped from the empty stack.
TEST(Xml, ClosingTagWithEmptyStack)
{
    log_capture capture(1);
    xml_input in("</stray><a>1</a></a></b>\n<c>word</c>");
    tarq_xml_reader& r = in.reader();
    char tag[100], value[100];
    // "</stray>" gives 0 and a warning, and reading goes on from the next tag.
    EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    EXPECT_EQ(r.read_data(value, sizeof value), 1);
    // The extra </a> and </b> each give 0 and one warning; the newline before <c> is passed over
    // by the next read_tag.
    EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
    EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
    EXPECT_EQ(r.tag_stack, nullptr);
    // Reading an element's text with none open meets the same closing tag.
    EXPECT_EQ(r.read_tag(tag, sizeof tag), 1);
    EXPECT_EQ(r.read_data(value, sizeof value), 1);
    EXPECT_STREQ(value, "word");
    // Nothing is left after </c>, so the closing '>' is never found and the end-of-file warning is
    // logged.
    EXPECT_EQ(r.read_data(value, sizeof value), 0); // end of the input
    // With the stack empty, skip_data logs an error instead of reading.
    r.skip_data();
    int number = 0;
    // At the end of the input the int overload also returns 0 and repeats the end-of-file warning.
    EXPECT_EQ(r.read_data(&number), 0);
    const std::string no_element = "' found with no element open.\n";
    EXPECT_EQ(capture.text(),
              "Warning in tarq_xml_reader::pop_stack_entry() - closing tag 'stray" + no_element +
                  "Warning in tarq_xml_reader::pop_stack_entry() - closing tag 'a" + no_element +
                  "Warning in tarq_xml_reader::pop_stack_entry() - closing tag 'b" + no_element +
                  "Warning in tarq_xml_reader::read_block(), file corruption - got EOF before trailing bracket.\n"
                  "Error in tarq_xml_reader::skip_data() - you must read at least the opening tag before skipping "
                  "data.\n"
                  "Warning in tarq_xml_reader::read_block(), file corruption - got EOF before trailing bracket.\n");

    // read_data right away on a fresh reader: the text, then a closing tag
    // with nothing open.
    log_capture fresh_capture(1);
    xml_input fresh("text</x>");
    // read_data needs no read_tag first: it reads the text up to "</x>" and then reports that
    // closing tag because nothing is open.
    EXPECT_EQ(fresh.reader().read_data(value, sizeof value), 1);
    EXPECT_STREQ(value, "text");
    EXPECT_EQ(fresh_capture.text(), "Warning in tarq_xml_reader::pop_stack_entry() - closing tag 'x" + no_element);
}

TEST(Xml, ClosingTagMismatches)
{
    const struct {
        const char* document;
        const char* expect_log;
    } cases[] = {
        {"<a>x</A>", "Warning in tarq_xml_reader::pop_stack_entry() - popped tag 'A' did not match expected tag 'a'.\n"},
        {"<a k=\"1\">x</a>",
         "Warning in tarq_xml_reader::pop_stack_entry() - popped tag 'a' did not match expected tag 'a k=\"1\"'.\n"},
        // Without its '/' the closing text is compared whole, and matches.
        {"<a>x<a>", "Warning in tarq_xml_reader::pop_stack_entry() - got bad closing tag 'a'?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        log_capture capture(1);
        xml_input in(c.document);
        char tag[100], value[100];
        ASSERT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
        EXPECT_EQ(in.reader().read_data(value, sizeof value), 1);
        EXPECT_STREQ(value, "x");
        // The warning never stops the pop, so every case ends with an empty stack.
        EXPECT_EQ(in.reader().tag_stack, nullptr); // closed all the same
        EXPECT_EQ(capture.text(), c.expect_log);
    }
}

TEST(Xml, SkipDataOverNestedChildren)
{
    const struct {
        const char* skipped;
        const char* expect_log;
    } cases[] = {
        {"<skip><x><y>t</y><!-- a note --><z></z></x>text &amp; more</skip>", ""},
        // The end is the skipped element itself, found by depth, not by name.
        {"<skip><x></y></skip>",
         "Warning in tarq_xml_reader::pop_stack_entry() - popped tag 'y' did not match expected tag 'x'.\n"},
        {"<skip>a > b</skip>", "Warning in tarq_xml_reader::skip_chunk(), got closing bracket?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skipped);
        log_capture capture(1);
        xml_input in(std::string("<root>\n  ") + c.skipped + "\n  <keep>5</keep>\n</root>\n");
        tarq_xml_reader& r = in.reader();
        char tag[100];
        ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
        ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
        // Saves the root's entry, which lies just under <skip>, so the test can check that
        // skip_data pops exactly one level.
        tag_stack_entry* root = r.tag_stack->next;
        r.skip_data();
        EXPECT_EQ(r.tag_stack, root);
        ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
        EXPECT_STREQ(tag, "keep");
        int value = 0;
        EXPECT_EQ(r.read_data(&value), 1);
        EXPECT_EQ(value, 5);
        EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
        EXPECT_EQ(r.tag_stack, nullptr);
        EXPECT_EQ(capture.text(), c.expect_log);
    }
}

TEST(Xml, SkipDataStopsAtEndOfInput)
{
    log_capture capture(1);
    xml_input in("<a><b>unfinished");
    char tag[100];
    ASSERT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
    in.reader().skip_data();
    // The input ends inside <b>, so skip_data logs one warning and returns.
    EXPECT_EQ(capture.text(), "Warning in tarq_xml_reader::skip_data() - unable to read chunk?\n");
}

TEST(Xml, NumberElements)
{
    const struct {
        const char* text;
        int expect_result;
        int expect_value;
        const char* expect_log;
    } cases[] = {
        {"42", 1, 42, ""},
        {"-17", 1, -17, ""},
        {"+", 1, 0, ""},
        {"12abc", 1, 12, ""},
        {"word", 0, 7, "Warning in tarq_xml_reader::read_data(int) - got non-number'word'.\n"},
        {"", 0, 7, "Warning in tarq_xml_reader::read_data(int) - got non-number''.\n"},
        {" 3", 0, 7, "Warning in tarq_xml_reader::read_data(int) - got non-number' 3'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        log_capture capture(1);
        // The trailing "<after>" keeps the closing tag from being the last bytes of the input.
        xml_input in(std::string("<n>") + c.text + "</n><after>");
        char tag[100];
        ASSERT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
        int value = 7;
        EXPECT_EQ(in.reader().read_data(&value), c.expect_result);
        EXPECT_EQ(value, c.expect_value);
        EXPECT_EQ(in.reader().tag_stack, nullptr);
        EXPECT_EQ(capture.text(), c.expect_log);
    }
}

// A text longer than the caller's array is cut quietly and the element
// closed; an over-long tag is cut the same way.
TEST(Xml, LongTextCutToCallersArray)
{
    log_capture capture(1);
    xml_input in("<element>" + std::string(50, 'x') + "</element><next>");
    // Each array holds one character fewer than its size, before the terminating NUL: tag[5] gives
    // "elem" and value[10] gives nine 'x'.
    char tag[5], value[10];
    ASSERT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "elem");
    EXPECT_EQ(in.reader().read_data(value, sizeof value), 1);
    EXPECT_EQ(std::string(value), std::string(9, 'x'));
    // The rest of the text and the closing tag are consumed even though they did not fit.
    EXPECT_EQ(in.rest(), "<next>");
    // The closing tag is compared with the cut name, so cutting the tag itself produces this
    // mismatch warning.
    EXPECT_EQ(capture.text(), "Warning in tarq_xml_reader::pop_stack_entry() - popped tag 'element' did not match "
                              "expected tag 'elem'.\n");
}

TEST(Xml, BracketsInsideBlocks)
{
    const struct {
        const char* document;
        int expect_tag_result;
        const char* expect_log;
    } cases[] = {
        {"<a<b>", 1, "Warning in tarq_xml_reader::read_block(), got second open bracket?\n"},
        {"<a", 0, "Warning in tarq_xml_reader::read_block(), file corruption - got EOF before trailing bracket.\n"},
        {"<a\tb>", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        log_capture capture(1);
        xml_input in(c.document);
        char tag[100];
        EXPECT_EQ(in.reader().read_tag(tag, sizeof tag), c.expect_tag_result);
        EXPECT_EQ(in.reader().tag_stack != nullptr, c.expect_tag_result == 1);
        EXPECT_EQ(capture.text(), c.expect_log);
    }

    log_capture capture(1);
    xml_input in("<a>x>y</a>");
    char tag[100], value[100];
    ASSERT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
    // The text stops at the first '>', so value holds only "x".
    EXPECT_EQ(in.reader().read_data(value, sizeof value), 1);
    EXPECT_STREQ(value, "x");
    // rfind(..., 0) == 0 checks that the log starts with this line; whatever follows it is not
    // checked.
    EXPECT_EQ(capture.text().rfind("Warning in tarq_xml_reader::read_block(), got second closing bracket?\n", 0), 0u);
}

TEST(Xml, UsageErrors)
{
    log_capture capture(1);
    xml_input in("<a>1</a>");
    tarq_xml_reader& r = in.reader();
    char buffer[100];
    EXPECT_EQ(r.read_tag(nullptr, 10), 0);
    EXPECT_EQ(r.read_tag(buffer, 0), 0);
    EXPECT_EQ(r.read_data(nullptr, 10), 0);
    // A negative size is reported as too small, the same as a size of zero.
    EXPECT_EQ(r.read_data(buffer, -1), 0);
    EXPECT_EQ(r.read_data(static_cast<int*>(nullptr)), 0);
    EXPECT_EQ(r.read_cdata(nullptr, 10), 0);
    EXPECT_EQ(r.read_cdata(buffer, 0), 0);
    EXPECT_EQ(r.read_block(nullptr, 10, 1), 0);
    // Every call above is rejected before it reads anything.
    EXPECT_EQ(in.rest(), "<a>1</a>"); // nothing consumed
    EXPECT_EQ(capture.text(), "Error in tarq_xml_reader::read_tag(), NULL dest?\n"
                              "Error in tarq_xml_reader::read_tag(), dest is too small?\n"
                              "Error in tarq_xml_reader::read_data(char[]), NULL dest?\n"
                              "Error in tarq_xml_reader::read_data(char[]), dest is too small?\n"
                              "Error in tarq_xml_reader::read_data(int), NULL dest?\n"
                              "Error in tarq_xml_reader::read_cdata(), NULL dest?\n"
                              "Error in tarq_xml_reader::read_cdata(), dest is too small?\n"
                              "Error in tarq_xml_reader::read_block(), NULL dest?\n");
}

// Neither class may crash over a missing stream: the reader sees the end
// of the input, the writer prints nothing and says so.
TEST(Xml, NullStreams)
{
    log_capture capture(1);
    tarq_xml_file_reader reader(nullptr);
    char tag[10];
    EXPECT_EQ(reader.read_tag(tag, sizeof tag), 0);
    tarq_xml_file_writer writer(nullptr);
    // A negative result means the header was not written.
    EXPECT_LT(writer.print_standard_header(), 0);
    writer.start_tag("a", 1, nullptr);
    writer.end_tag(nullptr, 1);
    // The writer's messages end with an extra newline, hence "\n\n"; the start_tag and end_tag
    // calls on the null stream add nothing to the log.
    EXPECT_EQ(capture.text(), "Error in tarq_xml_file_reader::tarq_xml_file_reader(), NULL file handle.\n"
                              "Error in tarq_xml_file_writer::tarq_xml_file_writer(), NULL file handle.\n\n");
}

TEST(Xml, WriterNestingAndMistakes)
{
    log_capture capture(1);
    std::string text = written([](tarq_xml_writer& w) {
        w.start_tag("a", 1, nullptr);
        // The attribute string goes out after a single space, without escaping.
        w.start_tag("b", 1, "x=\"1\" y='<&>'"); // attributes go out as given
        // An empty attribute string still adds the space, which gives "<c >".
        w.start_tag("c", 1, "");
        w.end_tag("c", 1);
        // The name given to end_tag is only compared with the open one: a mismatch logs a warning,
        // and the innermost element, b, is closed anyway.
        w.end_tag("wrong", 1); // closes b all the same
        w.end_tag(nullptr, 1);
        EXPECT_EQ(w.indent_level, 0);
        // Closing with nothing open logs an error, writes "</_BOGUS_ENDING_TAG_>" and drops
        // indent_level to -1.
        w.end_tag(nullptr, 1); // nothing open
        EXPECT_EQ(w.indent_level, -1);
        // The tag name is escaped on output ("d&lt;"), and starting this element brings
        // indent_level back to 0.
        w.start_tag("d<", 0, nullptr);
        EXPECT_EQ(w.indent_level, 0);
        w.write_isolated_tag("e", "k=v");
        // These three null calls produce the three errors at the end of the log, and only "< />"
        // in the output.
        w.start_tag(nullptr, 1, nullptr);
        w.write_string(nullptr);
        w.write_isolated_tag(nullptr, nullptr);
        w.end_tag("d<", 0);
    });
    EXPECT_EQ(text, "<a>\n"
                    "  <b x=\"1\" y='<&>'>\n"
                    "    <c >\n"
                    "    </c>\n"
                    "  </b>\n"
                    "</a>\n"
                    "</_BOGUS_ENDING_TAG_>\n"
                    "<d&lt;><e k=v />\n"
                    "< />\n"
                    "</d&lt;>\n");
    EXPECT_EQ(capture.text(), "Warning in tarq_xml_writer::end_tag(), tried to close wrong tag.\n\n"
                              "Error in tarq_xml_writer::end_tag(), tag stack empty.\n\n"
                              "Error in tarq_xml_writer::write_tag(), NULL tag.\n\n"
                              "Error in tarq_xml_writer::write_string(), NULL data.\n\n"
                              "Error in tarq_xml_writer::write_string(), NULL data.\n\n");
}

// Elements left open when the writer goes are dropped without output.
TEST(Xml, WriterDestroyedWithOpenElements)
{
    std::string text = written([](tarq_xml_writer& w) {
        w.start_tag("a", 1, nullptr);
        w.start_tag("b", 0, nullptr);
        w.write_string("x");
    });
    // No closing tags are written for a or b, and the text "x" is left without a trailing newline.
    EXPECT_EQ(text, "<a>\n  <b>x");
}

TEST(Xml, CdataLayout)
{
    const struct {
        int length;
        std::string expect_body;
    } cases[] = {
        {0, ""},
        {1, "00\n"},
        {32, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"},
        {33, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n20\n"},
    };
    char data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = static_cast<char>(i);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text = written([&](tarq_xml_writer& w) { w.write_cdata(data, c.length); });
        EXPECT_EQ(text, "<![CDATA[\n" + c.expect_body + "]]>\n");
    }
}

TEST(Xml, CdataReadBack)
{
    char data[40];
    for (int i = 0; i < 40; ++i)
        data[i] = static_cast<char>(0xf0 + i * 7);
    std::string document = written([&](tarq_xml_writer& w) {
        w.start_tag("blob", 1, nullptr);
        w.write_cdata(data, 40);
        w.end_tag(nullptr, 1);
        w.start_tag("after", 0, nullptr);
    });

    const struct {
        int size;
        int expect;
        const char* expect_log;
    } cases[] = {
        {64, 40, ""},
        // A full array: the rest of the section is skipped, its "]]>" noticed.
        {10, 10, "Warning in tarq_xml_reader::skip_chunk(), got closing bracket?\n"},
        {8, 0, "Warning in tarq_xml_reader::read_cdata(), did not get ![CDATA[ header.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        log_capture capture(1);
        xml_input in(document);
        char tag[100], out[64];
        ASSERT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
        EXPECT_EQ(in.reader().read_cdata(out, c.size), c.expect);
        // Compares only the bytes that were reported as read; when the result is 0, nothing is
        // compared.
        EXPECT_EQ(std::string(out, c.expect), std::string(data, c.expect));
        if (c.expect > 0) {
            EXPECT_EQ(in.reader().tag_stack, nullptr);
            EXPECT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
            EXPECT_STREQ(tag, "after");
        }
        EXPECT_EQ(capture.text(), c.expect_log);
    }

    // Skipping is no way over a CDATA section written on several lines:
    // its line breaks make it an invalid tag.
    log_capture capture(1);
    xml_input in(document);
    char tag[100];
    ASSERT_EQ(in.reader().read_tag(tag, sizeof tag), 1);
    // skip_data gives up with a warning at the multi-line section and does not close blob.
    in.reader().skip_data();
    EXPECT_EQ(capture.text(), "Warning in tarq_xml_reader::skip_data() - unable to read block?\n");
}
