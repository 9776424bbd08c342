// How a directory compares names, asked of its file system: the probe file
// is made, looked up in capitals and removed, and nothing stays behind.
#include "tarq_directory_case.h"

#include "tarq_core.h"

#include "exfat_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// exFAT (under the exFAT fixture) ignores case; the file systems of /tmp
// here count it.  A directory that cannot be written cannot be asked, and
// neither can one that is missing.
TEST(DirectoryCase, on_exfat_the_file_system_says_how_it_compares_names)
{
    const char* exfat = getenv(exfat_directory_variable);
    temp_dir counting;
    temp_dir locked;
    write_file(locked.file("kept"), "x");
    ASSERT_EQ(0, chmod(locked.path().c_str(), 0500));
    struct place {
        std::string directory;
        int expected;
    };
    std::vector<place> places = {
        {counting.path(), directory_case_counts},
        {counting.file("missing"), directory_case_unknown},
        // Root writes anywhere.
        {locked.path(), geteuid() == 0 ? directory_case_counts : directory_case_unknown},
    };
    std::string on_exfat = exfat ? std::string(exfat) + "/probed" : "";
    if (exfat) {
        ASSERT_EQ(0, mkdir(on_exfat.c_str(), 0700));
        places.push_back({on_exfat, directory_case_ignored});
    }
    for (const place& p : places) {
        tarq_private_directory held;
        held.open(p.directory.c_str(), path_must_exist);
        EXPECT_EQ(held.ignores_case(), p.expected) << p.directory;
    }
    for (const std::string& probed : {counting.path(), on_exfat})
        EXPECT_TRUE(probed.empty() || names_in(probed).empty()) << probed;
    EXPECT_EQ(names_in(locked.path()), std::vector<std::string>{"kept"});
    ASSERT_EQ(0, chmod(locked.path().c_str(), 0700));
    if (exfat)
        remove_tree(on_exfat);
}

} // namespace
