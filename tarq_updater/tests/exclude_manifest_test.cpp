/*
 * Tests loading an exclude manifest from a file and matching names against it exactly. Each load
 * case writes the content into a fresh temporary directory and loads it against a directory
 * description. It then compares the count returned and the names kept, in file order. A missing
 * file gives -1 and leaves the list empty.
 */
#include "pvk_exclude_manifest.h"

#include "tarq_file_updater.h"
#include "tarq_notify.h"
#include "test_support.h"
#include "updater_test_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the kept names in list order, and checks that every excluded entry carries no hash and
// a size of 0.
std::vector<std::string> names(const pvk_exclude_manifest& manifest)
{
    std::vector<std::string> out;
    for (const pvk_file_manifest_entry* e = manifest.entry_list; e; e = e->next) {
        EXPECT_EQ(e->hash, nullptr);
        EXPECT_EQ(e->size, 0);
        out.push_back(e->name.c_str());
    }
    return out;
}

int contains(const pvk_exclude_manifest& manifest, const char* name)
{
    // When parsed_entry gives null, a default-constructed entry is asked about instead; either way
    // the key is deleted after the lookup.
    pvk_file_manifest_entry* key = parsed_entry(hash_word(1), 0, name);
    if (!key)
        key = new pvk_file_manifest_entry;
    int found = manifest.contains(key);
    delete key;
    return found;
}

} // namespace

TEST(ExcludeManifest, Load)
{
    struct Case {
        const char* what;
        std::string content;
        int expect_result;
        std::vector<std::string> expect_names;
    } cases[] = {
        {"comment, blank and indented lines", "# not this\n\n  name one\n", 1, {"name one"}},
        {"indented comment and tab-only line", "\t# x\n\t\n\tb\n", 1, {"b"}},
        {"trailing blanks kept, CR ends a line", "a \r\nsub/b\t\nc", 3, {"a ", "sub/b\t", "c"}},
        {"no names", "# only\n\n", 0, {}},
        // In the form the manifests' names take; what names no file the
        // parse would give could exclude nothing, and is dropped.
        {"names in their plain form", "./a\n/sub//b\nc/\n../d\nlock.tmp\n", 2, {"a", "sub/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.file("exclude.lst"), c.content);
        pvk_exclude_manifest manifest;
        manifest_directory target;
        // "lock.tmp" is registered as the updater's own file, so the last case drops it. In that
        // case "./a" and "/sub//b" become "a" and "sub/b", while "c/" and "../d" are dropped too,
        // giving 2.
        tarq_file_updater::describe_directory(target, "", nullptr, nullptr, "lock.tmp");
        EXPECT_EQ(manifest.load_file(dir.file("exclude.lst").c_str(), target), c.expect_result);
        EXPECT_EQ(names(manifest), c.expect_names);
    }
}

TEST(ExcludeManifest, MissingFile)
{
    temp_dir dir;
    pvk_exclude_manifest manifest;
    EXPECT_EQ(manifest.load_file(dir.file("absent").c_str(), plain_directory()), -1);
    EXPECT_EQ(manifest.entry_list, nullptr);
}

TEST(ExcludeManifest, ContainsMatchesExactly)
{
    temp_dir dir;
    pvk_exclude_manifest manifest;
    // An empty manifest, before any load, contains nothing.
    EXPECT_EQ(contains(manifest, "anything"), 0);
    write_file(dir.file("exclude.lst"), "Client\nspaced \n");
    ASSERT_EQ(manifest.load_file(dir.file("exclude.lst").c_str(), plain_directory()), 2);
    struct Case {
        const char* name;
        int expect;
    } cases[] = {
        {"Client", 1}, {"client", 0}, {"Clien", 0}, {"spaced ", 1}, {"spaced", 0}, {"", 0},
    };
    // Matching is exact: case and trailing blanks count, so "client" and "spaced" miss.
    for (const Case& c : cases)
        EXPECT_EQ(contains(manifest, c.name), c.expect) << "[" << c.name << "]";
}
