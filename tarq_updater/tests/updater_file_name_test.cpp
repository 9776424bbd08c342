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
