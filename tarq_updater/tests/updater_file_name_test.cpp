// Manifest names become paths under the target directory, request paths
// and the names the local manifest and the boot keep: each is read in one
// canonical form, and only names of files strictly inside the directory
// pass.
#include "manifest_file_name.h"

#include "http_fetch_remote_manifest_data.h"
#include "pvk_file_manifest.h"
#include "pvk_file_manifest_entry.h"
#include "tarq_client_debug_log.h"
#include "tarq_notify.h"
#include "test_support.h"
#include "updater_test_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string hash20 = "0123456789abcdef0123";

std::vector<std::string> names_of(const pvk_file_manifest_entry* list)
{
    std::vector<std::string> names;
    for (; list; list = list->next)
        names.push_back(list->name);
    return names;
}

// The entries the remote manifest road makes of `text`: gzip, inflated and
// split as a fetch does.
std::vector<std::string> remote_names(const std::string& text)
{
    http_fetch_remote_manifest_data fetcher;
    EXPECT_EQ(fetcher.reset(), 1);
    std::string body = deflate_text(text);
    EXPECT_NE(http_fetch_remote_manifest_data::download_data_callback(&fetcher, (const unsigned char*)body.data(),
                                                                      (int)body.size()),
              0);
    fetcher.parse_last_line();
    fetcher.zlib_decompress_finish();
    return names_of(fetcher.entry_list);
}

} // namespace

// The same table through both roads a line takes: the remote manifest and
// the local manifest file.  Each name is read in its canonical form, or
// skipped with a report; the local manifest counts a line that spelt its
// name otherwise, so that it is written again in the plain form.
TEST(manifest_file_name_test, every_spelling_is_read_in_one_canonical_form)
{
    const char* const climbs = " - file name with a '..' component for line:";
    const char* const directory = " - file name of a directory for line:";
    const char* const blank = " - file name beginning with a blank for line:";
    struct case_t {
        const char* spelling;
        const char* canonical; // NULL: skipped
        const char* skipped;
    } cases[] = {
        { "tolvin_1.0.2", "tolvin_1.0.2", nullptr },
        { "./tolvin_1.0.2", "tolvin_1.0.2", nullptr },
        { "./././tolvin_1.0.2", "tolvin_1.0.2", nullptr },
        { ".//tolvin_1.0.2", "tolvin_1.0.2", nullptr },
        { "/tolvin_1.0.2", "tolvin_1.0.2", nullptr }, // placed under the target all the same
        { "\\tolvin_1.0.2", "tolvin_1.0.2", nullptr },
        { "sub//./b", "sub/b", nullptr },
        { "sub\\b", "sub/b", nullptr },
        { "./sub/./b", "sub/b", nullptr },
        { "with blanks/ b ", "with blanks/ b ", nullptr },
        { "Tolvin_1.0.2", "Tolvin_1.0.2", nullptr },
        { "a..b", "a..b", nullptr },
        { "..client", "..client", nullptr },
        { "client..", "client..", nullptr },
        { "...", "...", nullptr },
        { ".hidden/.x", ".hidden/.x", nullptr },
        // A directory, not a file: nothing may be made for it.
        { "tolvin_1.0.2/", nullptr, directory },
        { "tolvin_1.0.2\\", nullptr, directory },
        { "tolvin_1.0.2/.", nullptr, directory },
        { "tolvin_1.0.2//", nullptr, directory },
        { ".", nullptr, directory },
        { "/", nullptr, directory },
        { "./", nullptr, directory },
        { "/././/", nullptr, directory },
        { "\\", nullptr, directory },
        // The file " x": no saved line could give back its leading blank.
        { "/ x", nullptr, blank },
        { "./\tx", nullptr, blank },
        // No name with ".." is trusted, even one that stays inside.
        { "..", nullptr, climbs },
        { "../client", nullptr, climbs },
        { "/../client", nullptr, climbs },
        { "sub/../../client", nullptr, climbs },
        { "sub/..", nullptr, climbs },
        { "sub/../client", nullptr, climbs },
        { "..\\client", nullptr, climbs },
        { "../", nullptr, climbs },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.spelling);
        const std::string line = hash20 + " 5 " + c.spelling;
        std::vector<std::string> expected;
        if (c.canonical)
            expected.push_back(c.canonical);
        auto report = [&](const char* source) {
            return c.skipped ? "Entry skipped in " + std::string(source) + c.skipped + " '" + log_shown(line) + "'\n"
                             : "";
        };
        // A name beginning with a blank is a file, but not one a manifest
        // line can keep.
        EXPECT_EQ(manifest_file_name_is_safe(c.spelling), c.canonical != nullptr || c.skipped == blank);
        {
            log_capture log(debug_level_errors);
            EXPECT_EQ(remote_names(line + "\n"), expected);
            EXPECT_EQ(log.text(), report("downloaded data"));
        }
        temp_dir dir;
        write_file(dir.file("m.lst"), line + "\n");
        log_capture log(debug_level_errors);
        pvk_file_manifest local;
        int damaged = -1, respelt = -1;
        EXPECT_EQ(local.load_file(dir.file("m.lst").c_str(), &damaged, &respelt), (int)expected.size());
        EXPECT_EQ(names_of(local.entry_list), expected);
        EXPECT_EQ(damaged, c.canonical ? 0 : 1);
        EXPECT_EQ(respelt, c.canonical && std::string(c.canonical) != c.spelling ? 1 : 0);
        EXPECT_EQ(log.text(), report("file manifest"));
    }
    EXPECT_EQ(manifest_file_name_is_safe(nullptr), 0);
    EXPECT_EQ(manifest_file_name_is_safe(""), 0);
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

// Of the entries naming one file, the first is used and each later one is
// skipped with a report: the first reports_per_kind_max of a list, then
// their count.  The names are those the parser made, so every spelling of
// a file is one name.
TEST(manifest_file_name_test, later_spellings_of_a_file_are_skipped)
{
    const std::string more = "5 more reports of the kind \"Entry skipped - the file of an earlier entry\" were not "
                             "written.\n";
    std::vector<const char*> many(reports_per_kind_max + 6, "./x");
    std::vector<int> many_first(many.size(), 0);
    many_first[0] = -1;
    struct case_t {
        const char* what;
        std::vector<const char*> names; // spellings in the manifest; NULL: an entry without a name
        std::vector<int> first;         // per entry: the position of the entry it repeats, or -1
        std::string summary;
    } cases[] = {
        { "no repeats", { "a", "b", "sub/a" }, { -1, -1, -1 }, "" },
        { "five spellings", { "./x", ".//x", "././x", "/x", "x" }, { -1, 0, 0, 0, 0 }, "" },
        { "the same name twice", { "x", "y", "x" }, { -1, -1, 0 }, "" },
        { "case is a different file", { "x", "X" }, { -1, -1 }, "" },
        { "interleaved", { "a", "b", "./a", "./b", "sub\\a", "sub/a" }, { -1, -1, 0, 1, -1, 4 }, "" },
        // Names the parser never gives, in a list made otherwise.
        { "unsafe and missing names take no part", { "../x", nullptr, "x", "", "./x" }, { -1, -1, -1, -1, 2 }, "" },
        { "more repeats than are reported", many, many_first, more },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<pvk_file_manifest_entry*> entries;
        for (const char* spelling : c.names) {
            pvk_file_manifest_entry* entry = nullptr;
            if (spelling && manifest_file_name_is_safe(spelling)) {
                EXPECT_EQ(parse_manifest_entry("test", (hash20 + " 5 " + spelling).c_str(), &entry), 1);
            } else {
                entry = new pvk_file_manifest_entry;
                entry->name = tarq_string_dup(spelling);
            }
            if (!entries.empty())
                entries.back()->next = entry;
            entries.push_back(entry);
        }
        std::string expected_log;
        log_capture log(debug_level_errors);
        {
            manifest_repeated_files repeated(entries[0]);
            int reported = 0;
            for (size_t i = 0; i < entries.size(); ++i) {
                const pvk_file_manifest_entry* first = c.first[i] < 0 ? nullptr : entries[c.first[i]];
                EXPECT_EQ(repeated.first_listing((int)i), first) << i;
                EXPECT_EQ(repeated.skips((int)i, entries[i]), first != nullptr) << i;
                if (first && reported++ < reports_per_kind_max)
                    expected_log += std::string("Entry skipped - '") + entries[i]->name + "' is the file of an earlier "
                                    "entry.\n";
            }
            EXPECT_EQ(repeated.first_listing((int)entries.size()), nullptr);
            EXPECT_EQ(repeated.first_listing(-1), nullptr);
        }
        EXPECT_EQ(log.text(), expected_log + c.summary);
        delete_manifest_entry_list(entries[0]);
    }
    manifest_repeated_files none(nullptr);
    EXPECT_EQ(none.first_listing(0), nullptr);
}
