/*
 * Tests the extra_desc list code: taking nodes from the pool with get_extra_struct(), appending,
 * copying and freeing lists. It also covers writing and reading lists in the tagged #E/#A/#S/#L
 * text format, and in the keyword-and-tilde form read by fget_user_entered_string_list(). Lists
 * are built from node_text values, saved or read through real files in a temp_dir, then turned
 * back into node_text vectors for comparison. Reader errors and pool messages are captured from
 * the log and compared word for word.
 */
#include "tarq_extra_desc.h"

#include "tarq_memory_pool.h"
#include "tarq_notify.h"

#include "log_reports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A node as plain values, for building lists and comparing them.
struct node_text {
    // Three integer values and three strings, any of which may be null for absent.
    int e[3];
    const char* a;
    const char* s;
    const char* l;
};

bool operator==(const node_text& x, const node_text& y)
{
    // Two nulls match, a null never matches a string, and two strings match by content.
    auto same = [](const char* p, const char* q) { return (!p && !q) || (p && q && strcmp(p, q) == 0); };
    return x.e[0] == y.e[0] && x.e[1] == y.e[1] && x.e[2] == y.e[2] && same(x.a, y.a) && same(x.s, y.s) &&
           same(x.l, y.l);
}

// Lets gtest print node_text vectors when an EXPECT_EQ on them fails, showing absent strings as
// null.
std::ostream& operator<<(std::ostream& out, const node_text& n)
{
    auto show = [](const char* p) { return p ? "'" + std::string(p) + "'" : std::string("null"); };
    return out << "{" << n.e[0] << " " << n.e[1] << " " << n.e[2] << " A=" << show(n.a) << " S=" << show(n.s)
               << " L=" << show(n.l) << "}";
}

// Each string is copied with tarq_string_dup(), so the list owns its text and is released with
// free_string_list().
extra_desc* make_list(const std::vector<node_text>& nodes)
{
    extra_desc* list = nullptr;
    for (const node_text& n : nodes) {
        extra_desc* node = get_extra_struct();
        memcpy(node->e_values, n.e, sizeof n.e);
        node->a_string = tarq_string_dup(n.a);
        node->s_string = tarq_string_dup(n.s);
        node->l_string = tarq_string_dup(n.l);
        add_extra_desc_to_list_tail(&list, node);
    }
    return list;
}

std::vector<node_text> list_values(const extra_desc* list)
{
    std::vector<node_text> out;
    // The node_text entries point at the list's own strings, so they are valid only until that
    // list is freed.
    for (; list; list = list->next)
        out.push_back({{list->e_values[0], list->e_values[1], list->e_values[2]}, list->a_string, list->s_string,
                       list->l_string});
    return out;
}

// Writes the list through a real file and gives back the file's text.
std::string saved_text(const temp_dir& dir, const extra_desc* list)
{
    // Every call reuses list.txt in dir, overwriting the previous file.
    std::string path = dir.file("list.txt");
    FILE* file = fopen(path.c_str(), "w");
    save_extra_list(file, list);
    fclose(file);
    return read_file(path);
}

// reader receives the opened file, and its result is passed back after the file is closed; the
// same input.txt is rewritten on each call.
template <class Reader> auto read_text(const temp_dir& dir, const std::string& text, Reader reader)
{
    std::string path = dir.file("input.txt");
    write_file(path, text);
    FILE* file = fopen(path.c_str(), "r");
    auto result = reader(file);
    fclose(file);
    return result;
}

} // namespace

TEST(ExtraDesc, SaveFormat)
{
    temp_dir dir;
    // The expected texts show the format. #E is left out when all three values are zero and a
    // string is present, while a node with nothing at all still gets #E 0 0 0. Each #L text ends
    // with ';', and the list closes with #end.
    const struct {
        std::vector<node_text> nodes;
        const char* expect;
    } cases[] = {
        {{}, "#end\n"},
        {{{{1, 2, 3}, nullptr, "abc", nullptr}}, "#E 1 2 3\n#S abc\n#end\n"},
        {{{{0, 0, 0}, nullptr, "abc", nullptr}}, "#S abc\n#end\n"}, // zero values with a string: no #E
        {{{{0, 0, 0}, nullptr, nullptr, nullptr}}, "#E 0 0 0\n#end\n"},
        {{{{-4, 0, 9}, "a text", "s text", "two\nlines"}}, "#E -4 0 9\n#A a text\n#S s text\n#L two\nlines;\n#end\n"},
        {{{{0, 0, 0}, nullptr, "x", nullptr}, {{0, 0, 0}, nullptr, "y", nullptr}}, "#S x\n#S y\n#end\n"},
        // An #A after a node that ended with #E would be read as part of
        // that node: this node gets its #E line.
        {{{{5, 0, 0}, nullptr, nullptr, nullptr}, {{0, 0, 0}, "late", nullptr, nullptr}},
         "#E 5 0 0\n#E 0 0 0\n#A late\n#end\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        extra_desc* list = make_list(c.nodes);
        EXPECT_EQ(saved_text(dir, list), c.expect);
        free_string_list(&list);
    }
}

// Every list shape comes back from its file as it was written.
TEST(ExtraDesc, ListRoundTrip)
{
    temp_dir dir;
    const std::vector<std::vector<node_text>> lists = {
        {},
        {{{1, 2, 3}, nullptr, "abc", "first line\nsecond line"}},
        {{{0, 0, 0}, "only a", nullptr, nullptr}, {{7, 8, 9}, nullptr, nullptr, nullptr}},
        {{{7, 8, 9}, nullptr, nullptr, nullptr}, {{0, 0, 0}, "only a", nullptr, nullptr}},
        {{{0, 0, 0}, nullptr, nullptr, "l"}, {{0, 0, 0}, nullptr, nullptr, "l again"}},
        {{{0, 0, 0}, "a", "s", nullptr}, {{0, 0, 0}, nullptr, nullptr, "l"}, {{0, 0, 0}, nullptr, "s2", nullptr}},
        {{{-1, 2147483647, -2147483647}, "x y z", "  spaced", "semi; colon"}},
    };
    for (const auto& nodes : lists) {
        extra_desc* list = make_list(nodes);
        std::string text = saved_text(dir, list);
        SCOPED_TRACE(text);
        extra_desc* back = nullptr;
        int count = read_text(dir, text, [&](FILE* f) { return fget_extra_list(f, &back); });
        std::vector<node_text> expect = nodes;
        // A ';' in the last node's #L text cuts it, so "semi; colon" reads back as "semi".
        if (!expect.empty() && expect.back().l && strchr(expect.back().l, ';'))
            expect.back().l = "semi"; // the format ends an #L text at its first ';'
        // fget_extra_list() returns the number of nodes read.
        EXPECT_EQ(count, static_cast<int>(nodes.size()));
        EXPECT_EQ(list_values(back), expect);
        free_string_list(&back);
        free_string_list(&list);
    }
}

TEST(ExtraDesc, ReadList)
{
    temp_dir dir;
    // The cases show that an unknown or lower-case tag is logged and ends reading with the nodes
    // so far. #END ends reading silently, and a tag at end of file yields an empty string.
    const struct {
        const char* text;
        int expect_count;
        std::vector<node_text> expect;
        const char* expect_log;
    } cases[] = {
        {"#E 1 2 3\n#S abc\n#L two\nlines;\n#end\n", 1, {{{1, 2, 3}, nullptr, "abc", "two\nlines"}}, ""},
        {"#S one\n#S two\n#end\n", 2, {{{0, 0, 0}, nullptr, "one", nullptr}, {{0, 0, 0}, nullptr, "two", nullptr}}, ""},
        {"#E 1 2 3\n#X what\n#S later\n", 1, {{{1, 2, 3}, nullptr, nullptr, nullptr}},
         "Error in fget_extra_list(), invalid tag 'X' found.\n"},
        {"#e 1 2 3\n", 0, {}, "Error in fget_extra_list(), invalid tag 'e' found.\n"},
        {"#END\n#S not read\n", 0, {}, ""},
        {"", 0, {}, ""},
        {"#S no end line\n", 1, {{{0, 0, 0}, nullptr, "no end line", nullptr}}, ""},
        // The same tag twice in a row starts a new node each time.
        {"#A 1\n#A 2\n#end\n", 2, {{{0, 0, 0}, "1", nullptr, nullptr}, {{0, 0, 0}, "2", nullptr, nullptr}}, ""},
        // Tags right at the end of the file: empty values, never garbage.
        {"#S", 1, {{{0, 0, 0}, nullptr, "", nullptr}}, ""},
        {"#E 4 5 6\n#L", 1, {{{4, 5, 6}, nullptr, nullptr, ""}}, ""},
        {"#A", 1, {{{0, 0, 0}, "", nullptr, nullptr}}, ""},
        {"#A first\n#L", 1, {{{0, 0, 0}, "first", nullptr, ""}}, ""}, // not the previous tag's text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        log_capture capture(1);
        // The list starts non-empty to show that the reader replaces it rather than appending to
        // it.
        extra_desc* list = make_list({{{9, 9, 9}, "old", nullptr, nullptr}}); // emptied by the reader
        int count = read_text(dir, c.text, [&](FILE* f) { return fget_extra_list(f, &list); });
        EXPECT_EQ(count, c.expect_count);
        EXPECT_EQ(list_values(list), c.expect);
        EXPECT_EQ(capture.text(), c.expect_log);
        free_string_list(&list);
    }
}

TEST(ExtraDesc, UserEnteredStringList)
{
    temp_dir dir;
    // Each #keyword line becomes s_string, and the lines after it become l_string up to a '~' that
    // ends a line. A '~' elsewhere stays in the text, a missing '~' keeps the rest of the file,
    // and #end or #END stops the list.
    const struct {
        std::string text;
        std::vector<node_text> expect;
        const char* expect_log;
    } cases[] = {
        {"#greeting\nHello ~~ there~A~\n#END\n", {{{0, 0, 0}, nullptr, "greeting", "Hello ~~ there~A"}}, ""},
        {"#one\nfirst~\n#two words\nsecond\ntext~\n",
         {{{0, 0, 0}, nullptr, "one", "first"}, {{0, 0, 0}, nullptr, "two words", "second\ntext"}}, ""},
        {"#end\n#never\nx~\n", {}, ""},
        {"no keyword at all", {}, ""},
        {"#last\nunfinished", {{{0, 0, 0}, nullptr, "last", "unfinished"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        log_capture capture(1);
        extra_desc* list = make_list({{{1, 1, 1}, nullptr, "old", nullptr}});
        read_text(dir, c.text, [&](FILE* f) {
            fget_user_entered_string_list(f, &list);
            return 0;
        });
        EXPECT_EQ(list_values(list), c.expect);
        EXPECT_EQ(capture.text(), c.expect_log);
        free_string_list(&list);
    }
}

// A keyword line longer than the reader's array is cut with the readers'
// warning, and the rest of the list is still read.
TEST(ExtraDesc, UserListKeywordLineIsBounded)
{
    temp_dir dir;
    log_capture capture(1);
    // 500 bytes longer than extra_desc_line_bytes, so the keyword must be cut to
    // extra_desc_line_bytes - 1 characters.
    std::string keyword(extra_desc_line_bytes + 500, 'k');
    extra_desc* list = nullptr;
    read_text(dir, "#" + keyword + "\ntext~\n#next\nmore~\n", [&](FILE* f) {
        fget_user_entered_string_list(f, &list);
        return 0;
    });
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->s_string), keyword.substr(0, extra_desc_line_bytes - 1));
    EXPECT_STREQ(list->l_string, "text");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->s_string, "next");
    // rfind from position 0 matches only at the start, so this checks the warning's opening words.
    EXPECT_EQ(capture.text().rfind("Warning in fget_pound_string(), string overflow.  String was: '", 0), 0u);
    free_string_list(&list);
}

TEST(ExtraDesc, CopyList)
{
    std::vector<node_text> nodes = {{{1, 2, 3}, "a", nullptr, "l"}, {{0, 0, 0}, nullptr, nullptr, nullptr},
                                    {{4, 5, 6}, nullptr, "s", nullptr}};
    extra_desc* source = make_list(nodes);
    extra_desc* copy = make_list({{{7, 7, 7}, "replaced", nullptr, nullptr}});
    // The destination's old node is replaced, and each node and a_string in the copy is a new
    // allocation.
    copy_string_list(&copy, source);
    EXPECT_EQ(list_values(copy), nodes);
    for (extra_desc *c = copy, *s = source; c; c = c->next, s = s->next) {
        EXPECT_NE(c, s);
        if (c->a_string) {
            EXPECT_NE(c->a_string, s->a_string); // strings are duplicated, not shared
        }
    }

    // Copying from null leaves the destination empty.
    copy_string_list(&copy, nullptr);
    EXPECT_EQ(copy, nullptr);

    // Source and destination overlapping: the whole list, then its tail.
    copy_string_list(&source, source);
    EXPECT_EQ(list_values(source), nodes);
    copy_string_list(&source, source->next);
    EXPECT_EQ(list_values(source), std::vector<node_text>(nodes.begin() + 1, nodes.end()));
    free_string_list(&source);
}

TEST(ExtraDesc, AddToTail)
{
    extra_desc* list = nullptr;
    extra_desc* first = get_extra_struct();
    add_extra_desc_to_list_tail(&list, first);
    EXPECT_EQ(list, first);

    // A chain is appended whole: the node keeps its own next.
    extra_desc* chain = make_list({{{1, 0, 0}, nullptr, nullptr, nullptr}, {{2, 0, 0}, nullptr, nullptr, nullptr}});
    // chain keeps its own next link, so both of its nodes join and the list has three.
    add_extra_desc_to_list_tail(&list, chain);
    EXPECT_EQ(list->next, chain);
    EXPECT_EQ(list_values(list).size(), 3u);
    // A null list pointer is ignored.
    add_extra_desc_to_list_tail(nullptr, first); // no list: nothing happens
    free_string_list(&list);
    EXPECT_EQ(list, nullptr);
}

// Nodes come zeroed, a returned node is the next one handed out, and the
// pool takes a new chunk only when every node of the last one is in use.
TEST(ExtraDesc, PoolReuseAndChunks)
{
    // A freed node comes back from the next get_extra_struct() with its values, strings and next
    // cleared.
    extra_desc* node = get_extra_struct();
    node->e_values[2] = 5;
    node->next = node;
    node->s_string = tarq_string_dup("x");
    free_extra_struct(node);
    extra_desc* again = get_extra_struct();
    EXPECT_EQ(again, node);
    EXPECT_EQ(again->e_values[0] | again->e_values[1] | again->e_values[2], 0);
    EXPECT_EQ(again->s_string, nullptr);
    EXPECT_EQ(again->next, nullptr);

    log_capture capture(3);
    int bytes_before, chunks_before, chunks;
    tarq_bulk_allocate_get_chunk_statistics(&bytes_before, &chunks_before);
    // per_chunk is how many nodes one chunk holds. most_free, from the first statistic, is taken
    // as an upper bound on free nodes already in the pool, so the loop below runs long enough to
    // use them all and force one new chunk.
    const int per_chunk = extra_desc_chunk_bytes / static_cast<int>(sizeof(extra_desc));
    // Earlier tests in this process may have left any number of free nodes.
    const int most_free = bytes_before / static_cast<int>(sizeof(extra_desc));
    extra_desc* held = again;
    chunks = chunks_before;
    // The loop ends as soon as the chunk count changes, so exactly one new chunk is expected and
    // its allocation message is the only one logged.
    for (int i = 0; i <= most_free + per_chunk && chunks == chunks_before; ++i) {
        extra_desc* more = get_extra_struct();
        more->next = held;
        held = more;
        tarq_bulk_allocate_get_chunk_statistics(nullptr, &chunks);
    }
    EXPECT_EQ(chunks, chunks_before + 1);
    char expect[200];
    snprintf(expect, sizeof expect,
             "Allocating %6d objects of size %6d (%9d bytes), type 'struct extra_desc'\n", per_chunk,
             static_cast<int>(sizeof(extra_desc)), per_chunk * static_cast<int>(sizeof(extra_desc)));
    EXPECT_EQ(reports_logged(capture), expect);
    // Frees the whole held chain, including again.
    free_string_list(&held);
}
