// Manifest names become paths under the target directory, request targets
// and the names the local manifest and the boot keep: each is read in one
// canonical form by the parse, which passes only names of files strictly
// inside the directory that are none of its owner's files there.
#include "manifest_file_name.h"

#include "http_fetch_remote_manifest_data.h"
#include "manifest_name_fold.h"
#include "pvk_file_manifest.h"
#include "pvk_file_manifest_entry.h"
#include "tarq_client_debug_log.h"
#include "tarq_file_updater.h"
#include "tarq_notify.h"
#include "test_support.h"
#include "updater_test_helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const std::string hash20 = "0123456789abcdef0123";

std::vector<std::string> names_of(const pvk_file_manifest_entry* list)
{
    std::vector<std::string> names;
    for (; list; list = list->next)
        names.push_back(list->name.c_str());
    return names;
}

// The entries the remote manifest road makes of `text`: gzip, inflated and
// split as a fetch does.
std::vector<std::string> remote_names(const std::string& text, const manifest_directory& directory)
{
    http_fetch_remote_manifest_data fetcher(directory);
    EXPECT_EQ(fetcher.reset(), 1);
    std::string body = deflate_text(text);
    EXPECT_NE(http_fetch_remote_manifest_data::download_data_callback(&fetcher, (const unsigned char*)body.data(),
                                                                      (int)body.size()),
              0);
    fetcher.parse_last_line();
    fetcher.zlib_decompress_finish();
    return names_of(fetcher.entry_list);
}

// The executables directory as the launcher's updater describes it.
void describe_executables(manifest_directory& directory, const std::string& exe = "exe")
{
    tarq_file_updater::describe_directory(directory, exe.c_str(), (exe + "/update_manifest.lst").c_str(),
                                          (exe + "/download.tmp").c_str(), (exe + "/lock.tmp").c_str());
}

} // namespace

// The same table through both roads a line takes: the remote manifest and
// the local manifest file, for the executables directory with the
// updater's own files in it.  Each name is read in its canonical form, or
// skipped with a report; the local manifest counts a line that spelt its
// name otherwise, so that it is written again in the plain form.
TEST(manifest_file_name_test, every_spelling_is_read_in_one_canonical_form_and_own_files_never)
{
    const char* const climbs = " - file name with a '..' component for line:";
    const char* const directory = " - file name of a directory for line:";
    const char* const blank = " - file name beginning with a blank for line:";
    const char* const own = " - file name of one of the updater's own files for line:";
    const char* const not_utf8 = " - file name that is not well-formed UTF-8 for line:";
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
        { "q?x=1 #h%2e", "q?x=1 #h%2e", nullptr },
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
        // The updater's own files, a path under or above one, in any
        // spelling and any letter case, look-alikes that a file system that
        // ignores case takes for them included.
        { "download.tmp", nullptr, own },
        { "./Download.TMP", nullptr, own },
        { "update_manifest.lst", nullptr, own },
        { "UPDATE_MANIFEST.LST", nullptr, own },
        { "update_manifest.lst.tmp", nullptr, own },
        { "update_manifest.lst.tmp/x", nullptr, own },
        { "lock.tmp\\sub", nullptr, own },
        { "loc\u212a.tmp", nullptr, own },          // KELVIN SIGN
        { "update_manife\u017ft.lst", nullptr, own }, // LATIN SMALL LETTER LONG S
        { "lo\u200bck.tmp", nullptr, own },           // ZERO WIDTH SPACE
        { "lock.tmp.", nullptr, own },                   // trailing dots and blanks
        { "download.tmp .", nullptr, own },
        { "UPDATE~1.LST", nullptr, own },                // FAT's short names
        { "updat~12.lst/x", nullptr, own },
        { "DOWNLO~1.TMP", nullptr, own },
        { "UP3F2A~1.LST", nullptr, own },
        { "UPDATE~1.TMP", nullptr, own },                // update_manifest.lst.tmp
        { "UPDATE~1.TXT", "UPDATE~1.TXT", nullptr },
        { "UPDATE~X.LST", "UPDATE~X.LST", nullptr },
        { "AB~1.LST", "AB~1.LST", nullptr },
        { "UPDATEMA~1.LST", "UPDATEMA~1.LST", nullptr },
        { "DOWNLOAD\u0130.tmp", "DOWNLOAD\u0130.tmp", nullptr }, // a dotted I is no i
        // Names that only contain them are builds like any other.
        { "lock.tmp.old", "lock.tmp.old", nullptr },
        { "sub/lock.tmp", "sub/lock.tmp", nullptr },
        { "lock.tm", "lock.tm", nullptr },
        // Not well-formed UTF-8: exfat-fuse finds "lock.tmp" under the first
        // four (an encoded NUL ends the name there, an overlong form is its
        // character), and makes an entry with a '/' of the fifth.
        { "lock.tmp\xc0\x80x", nullptr, not_utf8 },
        { "update_manifest.lst\xc0\x80x", nullptr, not_utf8 },
        { "loc\xc1\xab.tmp", nullptr, not_utf8 },
        { "lock\xc0\xaetmp", nullptr, not_utf8 },
        { "a\xc0\xaf" "b", nullptr, not_utf8 },
        { "tolvin_1.0.2\xc0\x80" "1", nullptr, not_utf8 },
        { "a\xe0\x80\xaf" "b", nullptr, not_utf8 },             // overlong in three bytes,
        { "a\xf0\x80\x80\xaf" "b", nullptr, not_utf8 },         // four,
        { "a\xf8\x80\x80\x80\xaf" "b", nullptr, not_utf8 },     // five
        { "a\xfc\x80\x80\x80\x80\xaf" "b", nullptr, not_utf8 }, // and six
        { "\xed\xa0\x80\xed\xb0\x80", nullptr, not_utf8 },        // CESU-8 for U+10000
        { "a\xed\xbf\xbf", nullptr, not_utf8 },                  // a surrogate
        { "a\xf4\x90\x80\x80", nullptr, not_utf8 },              // past U+10FFFF
        { "build\xc3", nullptr, not_utf8 },                      // cut short
        { "bu\xe2\x82ld", nullptr, not_utf8 },
        { "\x80" "build", nullptr, not_utf8 },                   // astray
        { "\xff", nullptr, not_utf8 },
        { "sub/../\xc0\x80", nullptr, not_utf8 },
        // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF.
        { "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
          "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", nullptr },
    };
    manifest_directory exe;
    describe_executables(exe);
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
        auto logged = [](const log_capture& log) { return log.text(); };
        {
            log_capture log(debug_level_errors);
            EXPECT_EQ(remote_names(line + "\n", exe), expected);
            EXPECT_EQ(logged(log), report("downloaded data"));
        }
        temp_dir dir;
        write_file(dir.file("m.lst"), line + "\n");
        log_capture log(debug_level_errors);
        pvk_file_manifest local;
        int damaged = -1, respelt = -1;
        EXPECT_EQ(local.load_file(dir.file("m.lst").c_str(), exe, &damaged, &respelt), (int)expected.size());
        EXPECT_EQ(names_of(local.entry_list), expected);
        EXPECT_EQ(damaged, c.canonical ? 0 : 1);
        EXPECT_EQ(respelt, c.canonical && std::string(c.canonical) != c.spelling ? 1 : 0);
        EXPECT_EQ(logged(log), report("file manifest"));
        // Whatever the directory.
        for (int name_case : { manifest_case_counts, manifest_case_ignored }) {
            manifest_directory bare;
            bare.set_name_case(name_case);
            EXPECT_EQ(bare.parse_name(c.spelling, strlen(c.spelling), nullptr, nullptr) == manifest_name_not_utf8,
                      c.skipped == not_utf8);
        }
    }
}

// An own file is reached by the names that lead to it from the directory,
// however the two paths are spelt; one outside the directory, or one whose
// path cannot be compared without the working directory, by none.
TEST(manifest_file_name_test, own_files_are_judged_relative_to_the_directory)
{
    struct case_t {
        const char* directory;
        const char* own_file;
        const char* name;
        int refused;
    } cases[] = {
        { "/c/exe", "/c/exe/lock.tmp", "lock.tmp", 1 },
        { "/c//exe/", "/c/exe/./lock.tmp", "LOCK.tmp", 1 },
        { "/C/Exe", "/c/exe/lock.tmp", "lock.tmp", 1 }, // the directory's spelling is folded too
        { "/c/exe", "/c/exe/sub/lock.tmp", "sub", 1 },  // a file where its directory belongs
        { "/c/exe", "/c/exe/sub/lock.tmp", "sub/lock.tmp/x", 1 },
        { "/c/exe", "/c/exe/sub/lock.tmp", "sub/other", 0 },
        { "/c/exe", "/c/exe/sub/lock.tmp", "lock.tmp", 0 },
        { "/c/exe", "/c/lock.tmp", "lock.tmp", 0 },
        { "/c/exe", "/c/exe", "exe", 0 },
        { "exe", "./exe/lock.tmp", "lock.tmp", 1 },
        { "", "lock.tmp", "lock.tmp", 1 },
        // Without the working directory a relative path says nothing.
        { "exe", "/c/exe/lock.tmp", "lock.tmp", 0 },
        { "/c/exe", "exe/lock.tmp", "lock.tmp", 0 },
        { "", "/lock.tmp", "lock.tmp", 0 },
    };
    for (const case_t& c : cases) {
        manifest_directory directory;
        directory.set_path(c.directory);
        directory.add_own_file(c.own_file);
        int kind = directory.parse_name(c.name, strlen(c.name), nullptr, nullptr);
        EXPECT_EQ(kind == manifest_name_own_file, c.refused == 1)
            << c.name << " in " << c.directory << " with " << c.own_file;
        EXPECT_EQ(kind == manifest_name_file, c.refused == 0);
    }
}

// Where a directory ignores case, one file answers to many names; the fold
// joins every pair that exFAT, NTFS or a case-folding file system would
// join, and never parts what one of them joins.
TEST(manifest_file_name_test, the_fold_joins_the_names_case_blind_file_systems_join)
{
    struct case_t {
        const char* a;
        const char* b;
        bool one_file;
    } cases[] = {
        { "build", "BUILD", true },
        { "build", "Build ", true },                      // trailing dots and blanks
        { "sub./lock.tmp.. ", "SUB/LOCK.TMP", true },
        { "a.b", "ab", false },
        { "build", " build", false },
        { "lock.tmp", "loc\u212a.tmp", true },          // KELVIN SIGN, folded to k
        { "manifest.lst", "manife\u017ft.lst", true },  // LONG S, upper-cased to S
        { "file", "f\u0131le", true },                  // dotless i, upper-cased to I (exFAT)
        { "FILE", "f\u0130le", false },                 // dotted I is I and a dot
        { "f\u0130le", "fi\u0307le", true },
        { "stra\u00dfe", "STRASSE", true },              // full folding
        { "stra\u1e9ee", "strasse", true },
        { "\u2126", "\u03c9", true },                    // OHM SIGN
        { "\u212b", "a\u030a", true },                   // ANGSTROM SIGN, decomposed
        { "caf\u00e9", "CAFE\u0301", true },
        { "caf\u00e9", "cafe", false },
        { "a\u0316\u0301", "a\u0301\u0316", true },      // marks in canonical order
        { "a\u0301\u0302", "a\u0302\u0301", false },     // marks of one class keep their order
        { "a\u0345\u0323", "a\u0323\u0345", true },      // ordered before U+0345 folds to iota
        { "\u1fb3\u0323", "\u0391\u0323\u0399", true },  // an NFC form against a case of its NFD
        { "\u1fb3\u0323", "\u03b1\u0399\u0323", false }, // the dot below on the iota
        { "\ud55c", "\u1112\u1161\u11ab", true },        // a Hangul syllable and its letters
        { "lo\u200bck", "lock", true },                  // ignorable code points
        { "\xef\xbb\xbflock", "LOCK", true },
        { "\uff21", "A", false },                        // full width stays itself
        { "\xff", "\xfe", false },                       // bytes that are not UTF-8 stay themselves
        { "\xc3\x28", "\xc3\x28", true },
        { "\xc0\xaf", "/", false },                      // no overlong form
        { "e\xcc\u200b\x81", "e\u0301", false },          // nor a character of bytes astray
        { "\xc0\x80", "", false },
        { "\u01c4", "\u01c5", true },                    // title case
        { "\u03c2", "\u03a3", true },                    // final sigma
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(manifest_names_fold_equal(c.a, c.b), c.one_file) << c.a << " and " << c.b;
        EXPECT_EQ(manifest_names_fold_equal(c.b, c.a), c.one_file) << c.b << " and " << c.a;
        if (c.one_file) {
            EXPECT_EQ(manifest_name_fold_hash(c.a), manifest_name_fold_hash(c.b)) << c.a << " and " << c.b;
        }
    }
    manifest_directory counts, ignored;
    ignored.set_name_case(manifest_case_ignored);
    EXPECT_FALSE(counts.same_file("build", "BUILD"));
    EXPECT_TRUE(counts.same_file("build", "build"));
    EXPECT_TRUE(ignored.same_file("lock", "LOC\u212a"));
    EXPECT_FALSE(ignored.same_file("lock", "locks"));
}

// Names that are canonically equivalent (The Unicode Standard, section
// 3.11) are one file wherever case is ignored: the same base and marks, the
// marks of each class in the same order.  Every order of three marks after
// bases whose case fold or decomposition brings marks of their own, and a
// long run of marks in descending class order against the same marks in
// canonical order.
TEST(manifest_file_name_test, canonically_equivalent_names_fold_alike)
{
    struct mark {
        const char* text;
        int combining_class;
    } marks[] = {
        { "\u0345", 240 }, { "\u0323", 220 }, { "\u0301", 230 }, { "\u0308", 230 },
        { "\u0327", 202 }, { "\u0334", 1 },   { "\u05b0", 10 },
    };
    // Alpha and iota, capital iota, alpha with ypogegrammeni, capital I
    // with a dot.
    for (const char* base : { "a", "\u03b1", "\u0399", "\u1fb3", "\u0130" }) {
        std::map<std::string, std::string> folded_by_form; // the marks of each class, in order
        for (const mark& first : marks) {
            for (const mark& second : marks) {
                for (const mark& third : marks) {
                    std::map<int, std::string> by_class;
                    std::string name = base;
                    for (const mark* m : { &first, &second, &third }) {
                        by_class[m->combining_class] += m->text;
                        name += m->text;
                    }
                    std::string form;
                    for (const auto& run : by_class)
                        form += std::to_string(run.first) + ":" + run.second + ";";
                    std::string folded;
                    manifest_name_fold(name.data(), name.size(), folded);
                    auto known = folded_by_form.emplace(form, folded);
                    EXPECT_EQ(known.first->second, folded) << name;
                }
            }
        }
    }
    // Classes 240, 230, 220 and 1, two marks of each, so that their order
    // within a class shows.
    const char* by_class[] = { "\u0345\u0345", "\u0301\u0308", "\u0323\u0316", "\u0334\u0335" };
    std::string descending = "x", ascending = "x";
    for (int i = 0; i < 60; ++i) {
        for (const char* run : by_class)
            descending += run;
    }
    for (int c = 3; c >= 0; --c) {
        for (int i = 0; i < 60; ++i)
            ascending += by_class[c];
    }
    std::string folded_descending, folded_ascending;
    manifest_name_fold(descending.data(), descending.size(), folded_descending);
    manifest_name_fold(ascending.data(), ascending.size(), folded_ascending);
    EXPECT_EQ(folded_descending, folded_ascending);
    EXPECT_NE(folded_descending.find("\u0334\u0335\u0334"), std::string::npos);
}

// The one request target a name makes: each component as an RFC 3986 path
// segment, so that the target names exactly that file on the server.
TEST(manifest_file_name_test, the_request_target_is_the_name)
{
    struct case_t {
        const char* spelling;
        const char* target;
    } cases[] = {
        { "plain_1.0.2", "/dl/plain_1.0.2" },
        { "./sub//x", "/dl/sub/x" },
        { "q?x=1", "/dl/q%3Fx=1" },
        { "h#frag", "/dl/h%23frag" },
        { "%2e%2e/%2e%2e/etc/passwd", "/dl/%252e%252e/%252e%252e/etc/passwd" },
        { "a b", "/dl/a%20b" },
        { "a%20b", "/dl/a%2520b" },
        { "!$&'()*+,;=:@-._~", "/dl/!$&'()*+,;=:@-._~" },
        { "\"<>[]^`{|}", "/dl/%22%3C%3E%5B%5D%5E%60%7B%7C%7D" },
        { "caf\u00e9\x7f\x01\t", "/dl/caf%C3%A9%7F%01%09" },
    };
    for (const case_t& c : cases) {
        pvk_file_manifest_entry* entry = parsed_entry(hash20, 5, c.spelling);
        ASSERT_NE(entry, nullptr) << c.spelling;
        Buffer target;
        EXPECT_EQ(manifest_request_target("/dl", entry->name, target), 1);
        EXPECT_STREQ(target.data, c.target) << c.spelling;
        delete entry;
    }
    manifest_name none;
    Buffer target;
    EXPECT_EQ(manifest_request_target("/dl", none, target), 0);
    EXPECT_STREQ(target.data, "");
}

// A path cut by the buffer names another file: the path maker never shows
// one in a report, only the empty path.
TEST(manifest_file_name_test, a_path_that_would_be_cut_is_never_given_out)
{
    pvk_file_manifest_entry* entry = parsed_entry(hash20, 5, "build.longer");
    ASSERT_NE(entry, nullptr);
    struct case_t {
        std::string directory;
        int whole;
        std::string path;
    } cases[] = {
        { "/c/exe", 1, "/c/exe/build.longer" },
        { "", 1, "build.longer" },
        { std::string(buffer_max_chars - 14, 'd'), 1, std::string(buffer_max_chars - 14, 'd') + "/build.longer" },
        // A path that fills the buffer may have been cut.
        { std::string(buffer_max_chars - 13, 'd'), 0, "" },
        // Cut right after "build": the path of another build.
        { std::string(buffer_max_chars - 7, 'd'), 0, "" },
        { std::string(buffer_max_chars + 100, 'd'), 0, "" },
    };
    for (const case_t& c : cases) {
        tarq_private_directory directory;
        directory.open(c.directory.c_str(), path_must_exist);
        manifest_file_path path(directory, entry->name);
        EXPECT_EQ(path.whole(), c.whole) << c.directory.size();
        EXPECT_EQ(path.shown(), c.path) << c.directory.size();
    }
    tarq_private_directory directory;
    directory.open("/c/exe", path_must_exist);
    manifest_file_path none(directory, manifest_name());
    EXPECT_EQ(none.whole(), 0);
    EXPECT_STREQ(none.shown(), "");
    delete entry;
}

// Of the entries naming one file, the first is used and each later one is
// skipped with a report: the first reports_per_kind_max of a list, then
// their count.  The names are those the parser made, so every spelling of
// a file is one name, and where the directory ignores case, so is every
// case of it.
TEST(manifest_file_name_test, later_spellings_of_a_file_are_skipped)
{
    const std::string more = "5 more reports of the kind \"Entry skipped - the file of an earlier entry\" were not "
                             "written.\n";
    std::vector<const char*> many(reports_per_kind_max + 6, "./x");
    std::vector<int> many_first(many.size(), 0);
    many_first[0] = -1;
    struct case_t {
        const char* what;
        int name_case;
        std::vector<const char*> names; // spellings in the manifest; NULL: an entry without a name
        std::vector<int> first;         // per entry: the position of the entry it repeats, or -1
        std::string summary;
    } cases[] = {
        { "no repeats", manifest_case_counts, { "a", "b", "sub/a" }, { -1, -1, -1 }, "" },
        { "five spellings", manifest_case_counts, { "./x", ".//x", "././x", "/x", "x" }, { -1, 0, 0, 0, 0 }, "" },
        { "the same name twice", manifest_case_counts, { "x", "y", "x" }, { -1, -1, 0 }, "" },
        { "case is a different file where it counts", manifest_case_counts, { "x", "X" }, { -1, -1 }, "" },
        { "case is one file where the directory ignores it", manifest_case_ignored,
          { "build", "BUILD", "bui\u029fd", "Build", "sub/BUILD", "SUB/build", "bu\u0131ld" }, { -1, 0, -1, 0, -1, 4, 0 },
          "" },
        { "interleaved", manifest_case_counts, { "a", "b", "./a", "./b", "sub\\a", "sub/a" }, { -1, -1, 0, 1, -1, 4 },
          "" },
        { "entries without a name take no part", manifest_case_counts, { nullptr, "x", nullptr, "./x" },
          { -1, -1, -1, 1 }, "" },
        { "more repeats than are reported", manifest_case_counts, many, many_first, more },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        manifest_directory directory;
        directory.set_name_case(c.name_case);
        std::vector<pvk_file_manifest_entry*> entries;
        for (const char* spelling : c.names) {
            pvk_file_manifest_entry* entry = spelling ? parsed_entry(hash20, 5, spelling) : new pvk_file_manifest_entry;
            ASSERT_NE(entry, nullptr);
            if (!entries.empty())
                entries.back()->next = entry;
            entries.push_back(entry);
        }
        std::string expected_log;
        log_capture log(debug_level_errors);
        {
            manifest_repeated_files repeated(entries[0], directory);
            int reported = 0;
            for (size_t i = 0; i < entries.size(); ++i) {
                const pvk_file_manifest_entry* first = c.first[i] < 0 ? nullptr : entries[c.first[i]];
                EXPECT_EQ(repeated.first_listing((int)i), first) << i;
                EXPECT_EQ(repeated.skips((int)i, entries[i]), first != nullptr) << i;
                if (first && reported++ < reports_per_kind_max)
                    expected_log += "Entry skipped - '" + log_shown(entries[i]->name.c_str()) +
                                    "' is the file of an earlier entry.\n";
            }
            EXPECT_EQ(repeated.first_listing((int)entries.size()), nullptr);
            EXPECT_EQ(repeated.first_listing(-1), nullptr);
        }
        EXPECT_EQ(log.text(), expected_log + c.summary);
        delete_manifest_entry_list(entries[0]);
    }
    manifest_repeated_files none(nullptr, plain_directory());
    EXPECT_EQ(none.first_listing(0), nullptr);
}

// Where the directory ignores case, the local manifest holds one entry per
// file: a later line in another case is a repeat, and recording a download
// under another case changes the entry that is there.
TEST(manifest_file_name_test, the_local_manifest_keeps_one_entry_per_file_as_the_directory_compares)
{
    temp_dir dir;
    write_file(dir.file("m.lst"), hash20 + " 1 build\n" + hash20 + " 2 BUILD\n" + hash20 + " 3 Bui\u029fd\n");
    for (int name_case : { manifest_case_counts, manifest_case_ignored }) {
        SCOPED_TRACE(name_case);
        manifest_directory directory;
        directory.set_name_case(name_case);
        pvk_file_manifest manifest;
        log_capture log(debug_level_errors);
        int damaged = -1;
        int expected = name_case == manifest_case_ignored ? 2 : 3;
        EXPECT_EQ(manifest.load_file(dir.file("m.lst").c_str(), directory, &damaged), expected);
        EXPECT_EQ(damaged, 3 - expected);
        pvk_file_manifest_entry* remote = parsed_entry(hash20, 9, "BuIlD");
        ASSERT_NE(remote, nullptr);
        manifest.update_entry(remote);
        const pvk_file_manifest_entry* found = manifest.get(remote);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->size, 9);
        int entries = 0;
        for (const pvk_file_manifest_entry* e = manifest.entry_list; e; e = e->next)
            ++entries;
        EXPECT_EQ(entries, name_case == manifest_case_ignored ? 2 : 4);
        delete remote;
    }
}
