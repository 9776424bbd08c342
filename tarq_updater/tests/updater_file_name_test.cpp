// Manifest names become paths under the target directory: only names that
// stay strictly inside it may pass.
#include "manifest_file_name.h"

#include <gtest/gtest.h>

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
