// Manifest names become paths under the target directory: only names that
// stay strictly inside it may pass.
#include "manifest_file_name.h"

#include "pvk_file_manifest_entry.h"
#include "tarq_client_debug_log.h"
#include "tarq_notify.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(manifest_file_name_test, refuses_names_that_leave_or_are_the_target_directory)
{
    struct case_t {
        const char* name;
        int safe;
    } cases[] = {
        { "client_1.2", 1 },
        { "sub/dir/client", 1 },
        { "/client", 1 },           // placed under the target all the same
        { "./client", 1 },
        { "a..b", 1 },
        { "..client", 1 },
        { "client..", 1 },
        { "...", 1 },
        { "dir/", 1 },
        { "name with blanks \r", 1 },
        { NULL, 0 },
        { "", 0 },
        { "/", 0 },
        { "///", 0 },
        { ".", 0 },
        { "./", 0 },
        { "/././/", 0 },
        { "..", 0 },
        { "../client", 0 },
        { "/../client", 0 },
        { "sub/../../client", 0 },
        { "sub/..", 0 },
        { "sub/../client", 0 },     // stays inside, but no name with ".." is trusted
        { "..\\client", 0 },        // backslashes separate for tarq_recursive_mkdir
        { "sub\\..\\..\\client", 0 },
        { "\\", 0 },
    };
    for (const case_t& c : cases)
        EXPECT_EQ(manifest_file_name_is_safe(c.name), c.safe) << (c.name ? c.name : "NULL");
}

// Whether a download's path reaches one of the updater's own files: the
// same file, one under it, or a directory above it, however spelt.
TEST(manifest_file_name_test, paths_overlap_when_one_is_or_holds_the_other)
{
    struct case_t {
        const char* a;
        const char* b;
        int overlap;
    } cases[] = {
        { "/c/exe/update_manifest.lst", "/c/exe/update_manifest.lst", 1 },
        { "/c/exe/update_manifest.lst.tmp/x", "/c/exe/update_manifest.lst.tmp", 1 },
        { "/c/exe/sub", "/c/exe/sub/lock.tmp", 1 },
        { "/c/exe/./download.tmp/", "/c/exe/download.tmp", 1 },
        { "/c//exe\\DOWNLOAD.TMP", "/c/exe/download.tmp", 1 },
        { "c/exe/lock.tmp", "./c/exe/lock.tmp", 1 },
        { "/c/exe/update_manifest.lst.old", "/c/exe/update_manifest.lst", 0 },
        { "/c/exe/update_manifest.ls", "/c/exe/update_manifest.lst", 0 },
        { "/c/exe/sub/lock.tmp", "/c/exe/lock.tmp", 0 },
        { "/c/exe/build", "/c/exe/lock.tmp", 0 },
        // Without the working directory a relative path says nothing.
        { "c/exe/lock.tmp", "/c/exe/lock.tmp", 0 },
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(manifest_paths_overlap(c.a, c.b), c.overlap) << c.a << " and " << c.b;
        EXPECT_EQ(manifest_paths_overlap(c.b, c.a), c.overlap) << c.b << " and " << c.a;
    }
}

// Two names for one file under the target directory: the same components
// once "." and empty ones are dropped, letter case compared exactly, as
// Linux compares it.  The order is that of the components, bytes unsigned.
TEST(manifest_file_name_test, spellings_of_one_file_compare_equal)
{
    struct case_t {
        const char* a;
        const char* b;
        int order;  // of a against b, exactly
        int folded; // the same, ignoring ASCII case
    } cases[] = {
        { "tolvin_x", "tolvin_x", 0, 0 },
        { "./tolvin_x", "tolvin_x", 0, 0 },
        { ".//tolvin_x", "././tolvin_x", 0, 0 },
        { "/tolvin_x", "tolvin_x", 0, 0 },
        { "sub//./b/", "sub/b", 0, 0 },
        { "sub\\b", "sub/b", 0, 0 },
        { "Tolvin_X", "tolvin_x", -1, 0 },
        { "tolvin_x", "tolvin_y", -1, -1 },
        { "tolvin", "tolvin_x", -1, -1 },
        { "sub", "sub/b", -1, -1 },
        { "sub/b", "sub_b", -1, -1 },     // components, not characters
        { "a\xe9", "az", 1, 1 },          // bytes unsigned
        { "..", "../x", -1, -1 },
        { "", "./", 0, 0 },
        { NULL, "x", -1, -1 },
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const case_t& c : cases) {
        const char* a = c.a ? c.a : "NULL";
        EXPECT_EQ(sign(manifest_paths_compare(c.a, c.b, manifest_case_exact)), c.order) << a << " and " << c.b;
        EXPECT_EQ(sign(manifest_paths_compare(c.b, c.a, manifest_case_exact)), -c.order) << c.b << " and " << a;
        EXPECT_EQ(sign(manifest_paths_compare(c.a, c.b, manifest_case_ignored)), c.folded) << a << " and " << c.b;
    }
    EXPECT_EQ(manifest_file_system_case, manifest_case_exact);
}

// Of the entries naming one file, the first with a safe name is used and
// each later one is skipped, with one report naming both.
TEST(manifest_file_name_test, later_spellings_of_a_file_are_skipped)
{
    struct case_t {
        const char* what;
        std::vector<const char*> names;
        std::vector<int> first; // per entry: the position of the entry it repeats, or -1
    } cases[] = {
        { "no repeats", { "a", "b", "sub/a" }, { -1, -1, -1 } },
        { "five spellings", { "./x", ".//x", "././x", "/x", "x" }, { -1, 0, 0, 0, 0 } },
        { "the same name twice", { "x", "y", "x" }, { -1, -1, 0 } },
        { "case is a different file", { "x", "X" }, { -1, -1 } },
        { "interleaved", { "a", "b", "./a", "./b", "a/" }, { -1, -1, 0, 1, 0 } },
        { "unsafe and missing names take no part", { "../x", nullptr, "x", "", "./x" }, { -1, -1, -1, -1, 2 } },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<pvk_file_manifest_entry> entries(c.names.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].name = c.names[i] ? tarq_string_dup(c.names[i]) : nullptr;
            entries[i].next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
        }
        manifest_repeated_files repeated(&entries[0]);
        std::string expected_log;
        log_capture log(debug_level_errors);
        for (size_t i = 0; i < entries.size(); ++i) {
            const pvk_file_manifest_entry* first = c.first[i] < 0 ? nullptr : &entries[c.first[i]];
            EXPECT_EQ(repeated.first_listing((int)i), first) << i;
            EXPECT_EQ(repeated.skips((int)i, &entries[i]), first != nullptr) << i;
            if (first)
                expected_log += std::string("Entry skipped - '") + entries[i].name + "' is the file of the earlier "
                                "entry '" + first->name + "'.\n";
        }
        EXPECT_EQ(log.text(), expected_log);
        EXPECT_EQ(repeated.first_listing((int)entries.size()), nullptr);
        EXPECT_EQ(repeated.first_listing(-1), nullptr);
    }
    manifest_repeated_files none(nullptr);
    EXPECT_EQ(none.first_listing(0), nullptr);
}
