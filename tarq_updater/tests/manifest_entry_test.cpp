#include "pvk_file_manifest_entry.h"

#include "pvk_file_manifest.h"
#include "tarq_client_debug_log.h"
#include "test_support.h"
#include "updater_test_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

const std::string hash20 = "0123456789abcdef0123";

const char* const bad_hash = " - bad or missing hash field for line:";
const char* const bad_size = " - bad or missing file size for line:";
const char* const no_name = " - missing file name for line:";

} // namespace

// One table for the whole line syntax.  An entry is expected when
// expect_hash is set; a syntax error when error is set (then the report is
// the message and the raw line); otherwise a blank or comment line.
TEST(ManifestLine, Syntax)
{
    struct Case {
        std::string line;
        const char* expect_hash;
        int expect_size;
        std::string expect_name;
        const char* error;
    } cases[] = {
        {"", nullptr, 0, "", nullptr},
        {" \t  ", nullptr, 0, "", nullptr},
        {"  # 0123456789 5 commented", nullptr, 0, "", nullptr},
        {"# comment", nullptr, 0, "", nullptr},
        // A lone CR (CR LF text split at LF) is not blank.
        {"\r", nullptr, 0, "", bad_hash},
        {"012345678 5 nine-digits", nullptr, 0, "", bad_hash},
        {"012345678 5", nullptr, 0, "", bad_hash},
        {"01234A6789 5 upper-case", nullptr, 0, "", bad_hash},
        {"0123456789abcdefg 5 x", "0123456789abcdefg", 5, "x", nullptr},
        // After the first ten characters anything but a separator belongs
        // to the hash word.
        {"0123456789ABCDEF 5 x", "0123456789ABCDEF", 5, "x", nullptr},
        {"\t  " + hash20 + " 5 indented", hash20.c_str(), 5, "indented", nullptr},
        {hash20 + "\t12\tname", hash20.c_str(), 12, "name", nullptr},
        {hash20 + " 12ab name", hash20.c_str(), 12, "name", nullptr},
        {hash20 + " -34 name", hash20.c_str(), -34, "name", nullptr},
        {hash20 + " +x name", hash20.c_str(), 0, "name", nullptr},
        {hash20, nullptr, 0, "", bad_size},
        {hash20 + "   ", nullptr, 0, "", bad_size},
        {hash20 + " x12 name", nullptr, 0, "", bad_size},
        {hash20 + " - name", nullptr, 0, "", bad_size},
        {hash20 + " 7", nullptr, 0, "", no_name},
        {hash20 + " 7  \t ", nullptr, 0, "", no_name},
        // The name runs verbatim to the end of the line.
        {hash20 + " 7  my file ", hash20.c_str(), 7, "my file ", nullptr},
        {hash20 + " 7 a\tb  c\t", hash20.c_str(), 7, "a\tb  c\t", nullptr},
        {hash20 + " 7 # not a comment", hash20.c_str(), 7, "# not a comment", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("line: [" + c.line + "]");
        log_capture log(debug_level_errors);
        pvk_file_manifest_entry* entry = reinterpret_cast<pvk_file_manifest_entry*>(1);
        int result = parse_manifest_entry("file manifest", c.line.c_str(), plain_directory(), &entry);
        if (c.error) {
            EXPECT_EQ(result, manifest_line_refused);
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(log.text(), std::string("Syntax error in file manifest") + c.error + " '" + log_shown(c.line) + "'\n");
            continue;
        }
        EXPECT_EQ(result, manifest_line_read);
        EXPECT_EQ(log.text(), "");
        if (!c.expect_hash) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->hash, c.expect_hash);
        EXPECT_EQ(entry->size, c.expect_size);
        EXPECT_EQ(std::string(entry->name), c.expect_name);
        EXPECT_EQ(entry->next, nullptr);
        delete entry;
    }
}

TEST(ManifestLine, ReportNamesTheSource)
{
    struct Case {
        const char* source;
        const char* expect;
    } cases[] = {
        {"downloaded data", "Syntax error in downloaded data - bad or missing hash field for line: 'xyz'\n"},
        {nullptr, "Syntax error in (null) - bad or missing hash field for line: 'xyz'\n"},
    };
    for (const Case& c : cases) {
        log_capture log(debug_level_errors);
        pvk_file_manifest_entry* entry;
        EXPECT_EQ(parse_manifest_entry(c.source, "xyz", plain_directory(), &entry), manifest_line_refused);
        EXPECT_EQ(log.text(), c.expect);
    }
}

TEST(ManifestEntry, UpdateHashReplacesOrClears)
{
    pvk_file_manifest_entry entry;
    entry.update_hash("0123456789aa");
    EXPECT_STREQ(entry.hash, "0123456789aa");
    entry.update_hash("fedcba9876");
    EXPECT_STREQ(entry.hash, "fedcba9876");
    entry.update_hash(nullptr);
    EXPECT_EQ(entry.hash, nullptr);
}

// Every entry the parser gives must survive a save and a load of the local
// manifest whole.  An entry whose saved line ("%s %10d %s\n") would not fit
// the loader's line, or would be ended early by a CR (which ends lines for
// the loader), is skipped with a report, and the text it came in stays good.
TEST(ManifestLine, EntriesThatWouldNotLoadBackAreSkipped)
{
    const char* const too_long = " - saved line longer than 1022 characters for line:";
    const char* const has_cr = " - carriage return inside the entry for line:";
    auto line_of = [](size_t hash_chars, const char* size, const std::string& name) {
        return "0123456789" + std::string(hash_chars - 10, 'f') + " " + size + " " + name;
    };
    struct Case {
        std::string line;
        const char* skipped; // the report's reason, NULL when the entry is kept
    } cases[] = {
        // hash, blank, ten-character size field, blank, name: 1022 at most.
        {line_of(1000, "5", std::string(10, 'n')), nullptr},
        {line_of(1000, "5", std::string(11, 'n')), too_long},
        {line_of(20, "5", std::string(990, 'n')), nullptr},
        {line_of(20, "5", std::string(991, 'n')), too_long},
        // A size wider than the field widens the line.
        {line_of(999, "-2147483648", std::string(10, 'n')), nullptr},
        {line_of(1000, "-2147483648", std::string(10, 'n')), too_long},
        {line_of(1100, "5", "build"), too_long},
        // A CR LF text split at LF.
        {line_of(20, "5", "build\r"), has_cr},
        {line_of(20, "5", "bu\rild"), has_cr},
        {"0123456789\r 5 build", has_cr},
        // In every word: "1\r16673" would read as the size 1.
        {line_of(20, "1\r16673", "build"), has_cr},
        {line_of(20, "5\r", "build"), has_cr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(c.line.size() > 40 ? c.line.size() - 40 : 0));
        log_capture log(debug_level_errors);
        pvk_file_manifest_entry* entry = nullptr;
        int result = parse_manifest_entry("downloaded data", c.line.c_str(), plain_directory(), &entry);
        if (c.skipped) {
            EXPECT_EQ(result, manifest_line_skipped);
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(log.text(),
                      std::string("Entry skipped in downloaded data") + c.skipped + " '" + log_shown(c.line) + "'\n");
            continue;
        }
        EXPECT_EQ(result, manifest_line_read);
        ASSERT_NE(entry, nullptr);
        temp_dir dir;
        std::string path = dir.file("update_manifest.lst");
        pvk_file_manifest saved;
        saved.update_entry(entry);
        ASSERT_EQ(saved.save_file(path.c_str()), 1);
        pvk_file_manifest loaded;
        ASSERT_EQ(loaded.load_file(path.c_str(), plain_directory()), 1);
        EXPECT_STREQ(loaded.entry_list->hash, entry->hash);
        EXPECT_EQ(loaded.entry_list->size, entry->size);
        EXPECT_STREQ(loaded.entry_list->name.c_str(), entry->name.c_str());
        // Not even the reader's warning of a possibly cut line.
        EXPECT_EQ(log.text(), "");
        delete entry;
    }
}

// The saved line's length is counted, not formatted: it must be what the
// format prints, for every size the field can hold and those that widen it.
TEST(ManifestLine, SavedLineLengthIsWhatTheFormatPrints)
{
    const int sizes[] = {0, 1, -1, 9, 10, -9, -10, 999999999, 1000000000, -99999999, -999999999, -1000000000,
                         2147483647, -2147483647, INT_MIN, 1234};
    const std::string names[] = {"x", "client build ", std::string(990, 'n')};
    const std::string hashes[] = {"0123456789", hash20, "0123456789" + std::string(1000, 'f')};
    for (int size : sizes) {
        for (const std::string& hash : hashes) {
            for (const std::string& name : names) {
                int printed = snprintf(nullptr, 0, MANIFEST_SAVED_LINE_FORMAT, hash.c_str(), size, name.c_str()) - 1;
                EXPECT_EQ(manifest_saved_line_length(hash.c_str(), size, name.c_str()), printed)
                    << "size " << size << ", hash of " << hash.size() << ", name of " << name.size();
            }
        }
    }
}
