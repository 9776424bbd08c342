#include "pvk_file_manifest.h"
#include "tarq_core.h"

#include "tarq_bounded_reports.h"
#include "tarq_file_updater.h"
#include "tarq_client_debug_log.h"
#include "tarq_notify.h"
#include "test_support.h"
#include "updater_test_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string header = "# This is an automatically generated file - do not modify\n"
                           "# It contains a list of the files currently managed by the\n"
                           "# updater.  Changing or deleting it may cause your next\n"
                           "# update to download far more things than it needs.\n"
                           "\n";

const std::string hash_a = "aaaaaaaaaa0123456789";
const std::string hash_b = "bbbbbbbbbb0123456789";
const std::string hash_c = "cccccccccc0123456789";

void record(pvk_file_manifest& manifest, const std::string& hash, int size, const std::string& name)
{
    pvk_file_manifest_entry* remote = parsed_entry(hash, size, name);
    ASSERT_NE(remote, nullptr) << name;
    manifest.update_entry(remote);
    delete remote;
}

// The list as "hash size name" strings, front first.
std::vector<std::string> listing(const pvk_file_manifest& manifest)
{
    std::vector<std::string> out;
    for (const pvk_file_manifest_entry* e = manifest.entry_list; e; e = e->next)
        out.push_back(std::string(e->hash) + " " + std::to_string(e->size) + " [" + e->name.c_str() + "]");
    return out;
}

std::string line(const std::string& hash, int size, const std::string& name)
{
    char text[2048];
    snprintf(text, sizeof text, "%s %10d %s\n", hash.c_str(), size, name.c_str());
    return text;
}

const pvk_file_manifest_entry* find(pvk_file_manifest& manifest, const std::string& name)
{
    pvk_file_manifest_entry* key = parsed_entry(hash_a, 0, name);
    const pvk_file_manifest_entry* found = key ? manifest.get(key) : nullptr;
    delete key;
    return found;
}

} // namespace

TEST(FileManifest, SavedFileBytes)
{
    temp_dir dir;
    std::string path = dir.file("update_manifest.lst");
    {
        pvk_file_manifest empty;
        EXPECT_EQ(empty.save_file(path.c_str()), 1);
        EXPECT_EQ(read_file(path), header);
        pvk_file_manifest loaded;
        EXPECT_EQ(loaded.load_file(path.c_str(), plain_directory()), 0);
        EXPECT_EQ(loaded.entry_list, nullptr);
    }
    pvk_file_manifest manifest;
    record(manifest, hash_a, -1234567890, "wide");
    record(manifest, hash_b, 1234, "client build 2");
    log_capture log(debug_level_errors);
    EXPECT_EQ(manifest.save_file(path.c_str()), 1);
    EXPECT_EQ(read_file(path), header + hash_b + "       1234 client build 2\n" + hash_a + " -1234567890 wide\n");
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(file_exists(path + ".tmp"));
}

TEST(FileManifest, RoundTripKeepsOrderAndOddNames)
{
    temp_dir dir;
    std::string path = dir.file("update_manifest.lst");
    pvk_file_manifest manifest;
    const char* names[] = {"plain", "inner  blanks", "trailing blank ", "tab\tinside\t", "sub/dir/file",
                           "#hash-like", "\xc3\xa9t\xc3\xa9"};
    int size = 0;
    for (const char* name : names)
        record(manifest, hash_a, size++ * 1000, name);
    ASSERT_EQ(manifest.save_file(path.c_str()), 1);

    pvk_file_manifest loaded;
    EXPECT_EQ(loaded.load_file(path.c_str(), plain_directory()), 7);
    EXPECT_EQ(listing(loaded), listing(manifest));
    for (const char* name : names)
        EXPECT_NE(find(loaded, name), nullptr) << name;
    EXPECT_EQ(find(loaded, "trailing blank"), nullptr);
}

TEST(FileManifest, ShortHashIsReportedAndStillWritten)
{
    temp_dir dir;
    std::string path = dir.file("m.lst");
    pvk_file_manifest manifest;
    record(manifest, "0123456789ab", 5, "short one");
    log_capture log(debug_level_errors);
    ASSERT_EQ(manifest.save_file(path.c_str()), 1);
    EXPECT_EQ(log.text(), "Error in pvk_file_manifest::save_file(), file 'short one' had short hash len of 12.\n\n");
    EXPECT_EQ(read_file(path), header + line("0123456789ab", 5, "short one"));
    pvk_file_manifest loaded;
    EXPECT_EQ(loaded.load_file(path.c_str(), plain_directory()), 1);
}

TEST(FileManifest, LoadOutcomes)
{
    // Padded so that what the reader keeps of it still parses, into an
    // entry with a cut name.
    const std::string long_line = hash_b + std::string(30, ' ') + " 2 " + std::string(1100, 'n');
    auto cut_report = [](const std::string& line) {
        return "Warning in fget_line(), string overflow.  String was: '" + line.substr(0, 1023) + "'\n";
    };
    // 1021 characters as written, 1030 as a save would write them.
    const std::string unpadded = hash_c + " 5 " + std::string(998, 'n');
    struct Case {
        const char* what;
        std::string content;
        int expect_result;
        std::vector<std::string> expect_list;
        int expect_damaged;
        std::string expect_log;
    } cases[] = {
        {"comments and blanks", "# c\n\n  \t\n" + hash_a + " 1 one\n" + hash_b + " 2 two", 2,
         {hash_a + " 1 [one]", hash_b + " 2 [two]"}, 0, ""},
        // Each CR ends a line and the LF after it gives an empty one.
        {"CR LF line ends", header + hash_a + " 1 one\r\n" + hash_b + " 2 two\r\n", 2,
         {hash_a + " 1 [one]", hash_b + " 2 [two]"}, 0, ""},
        // A damaged line costs only its own entry.
        {"malformed third line", hash_a + " 1 one\n" + hash_b + " 2 two\n" + hash_c + " x three\n" + hash_a +
             " 4 four\n",
         3, {hash_a + " 1 [one]", hash_b + " 2 [two]", hash_a + " 4 [four]"}, 1,
         "Syntax error in file manifest - bad or missing file size for line: '" + hash_c + " x three'\n"},
        {"garbage first and last", "torn\n" + hash_a + " 1 one\n" + hash_b + " 2\n", 1, {hash_a + " 1 [one]"}, 2,
         "Syntax error in file manifest - bad or missing hash field for line: 'torn'\n"
         "Syntax error in file manifest - missing file name for line: '" + hash_b + " 2'\n"},
        // One file, one entry: the first line that names it.
        {"the same name twice", hash_a + " 1 twice\n" + hash_b + " 2 twice\n", 1, {hash_a + " 1 [twice]"}, 1,
         "Entry skipped in file manifest - the file of an earlier entry for line: '" + hash_b + " 2 twice'\n"},
        {"another spelling of an earlier name", hash_a + " 1 sub/one\n" + hash_b + " 2 ./sub//one\n", 1,
         {hash_a + " 1 [sub/one]"}, 1,
         "Entry skipped in file manifest - the file of an earlier entry for line: '" + hash_b + " 2 ./sub//one'\n"},
        // Lines that still parse, but into entries the file never held: one
        // the reader cut (whether or not it was longer than what it kept),
        // and one that no save could have written.
        {"a line the reader cut", hash_a + " 1 one\n" + long_line + "\n" + hash_c + " 3 three\n", 2,
         {hash_a + " 1 [one]", hash_c + " 3 [three]"}, 1, cut_report(long_line)},
        {"a line that fills the reader's array", long_line.substr(0, 1023) + "\n" + hash_a + " 1 one", 1,
         {hash_a + " 1 [one]"}, 1, cut_report(long_line)},
        {"a line whose saved form is too long", unpadded + "\n" + hash_a + " 1 one", 1, {hash_a + " 1 [one]"}, 1,
         "Entry skipped in file manifest - saved line longer than 1022 characters for line: '" + unpadded + "'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.file("m.lst"), c.content);
        log_capture log(debug_level_errors);
        pvk_file_manifest manifest;
        int damaged = -1;
        EXPECT_EQ(manifest.load_file(dir.file("m.lst").c_str(), plain_directory(), &damaged), c.expect_result);
        EXPECT_EQ(damaged, c.expect_damaged);
        EXPECT_EQ(listing(manifest), c.expect_list);
        EXPECT_EQ(manifest.index.count, c.expect_list.size());
        EXPECT_EQ(log.text(), c.expect_log);
    }
}

TEST(FileManifest, MissingFileLoadsNothingQuietly)
{
    temp_dir dir;
    log_capture log(debug_level_errors);
    pvk_file_manifest manifest;
    EXPECT_EQ(manifest.load_file(dir.file("absent.lst").c_str(), plain_directory()), -1);
    EXPECT_EQ(manifest.entry_list, nullptr);
    EXPECT_EQ(log.text(), "");
}

// A file of many damaged lines writes the first reports of each kind and
// then their count, not a report per line: the garbage lines, the lines the
// reader cut, the repeated names.
TEST(FileManifest, ReportsOfALoadAreBounded)
{
    const int lines = reports_per_kind_max + 7;
    std::string content = hash_a + " 1 kept\n";
    std::string expected;
    const std::string cut_warning = "Warning in fget_line(), string overflow.  String was:";
    const std::string garbage = "Syntax error in file manifest - bad or missing hash field for line:";
    const std::string repeated = "Entry skipped in file manifest - the file of an earlier entry for line:";
    for (int i = 0; i < lines; ++i) {
        std::string long_line = std::string(1100, 'l');
        std::string garbage_line = "garbage " + std::to_string(i);
        std::string repeat_line = hash_b + " 2 ./kept";
        content += long_line + "\n" + garbage_line + "\n" + repeat_line + "\n";
        if (i < reports_per_kind_max)
            expected += cut_warning + " '" + long_line.substr(0, 1023) + "'\n" + garbage + " '" + garbage_line + "'\n" +
                        repeated + " '" + repeat_line + "'\n";
    }
    for (const std::string* kind : {&cut_warning, &garbage, &repeated})
        expected += "7 more reports of the kind \"" + *kind + "\" were not written.\n";
    temp_dir dir;
    write_file(dir.file("m.lst"), content);
    log_capture log(debug_level_errors);
    pvk_file_manifest manifest;
    int damaged = 0;
    EXPECT_EQ(manifest.load_file(dir.file("m.lst").c_str(), plain_directory(), &damaged), 1);
    EXPECT_EQ(damaged, 3 * lines);
    EXPECT_EQ(log.text(), expected);
}

// Of two lines with one name the first is kept; a save writes the file's
// one entry once.
TEST(FileManifest, DuplicateNameKeepsTheFirstLine)
{
    temp_dir dir;
    write_file(dir.file("m.lst"), hash_a + " 1 twice\n" + hash_b + " 2 twice\n");
    pvk_file_manifest manifest;
    ASSERT_EQ(manifest.load_file(dir.file("m.lst").c_str(), plain_directory()), 1);
    ASSERT_NE(find(manifest, "twice"), nullptr);
    EXPECT_EQ(find(manifest, "twice")->size, 1);
    record(manifest, hash_c, 3, "twice");
    EXPECT_EQ(listing(manifest), (std::vector<std::string>{hash_c + " 3 [twice]"}));
    ASSERT_EQ(manifest.save_file(dir.file("m.lst").c_str()), 1);
    EXPECT_EQ(read_file(dir.file("m.lst")), header + line(hash_c, 3, "twice"));
}

// Nothing in the launcher does it, but a second load must keep list and
// index in step: the file's entries go behind those already held, and a
// name already held is a repeat like any other.
TEST(FileManifest, SecondLoadAddsOnlyNewNames)
{
    temp_dir dir;
    write_file(dir.file("m.lst"), hash_a + " 1 one\n" + hash_b + " 2 two\n");
    pvk_file_manifest manifest;
    record(manifest, hash_c, 3, "three");
    EXPECT_EQ(manifest.load_file(dir.file("m.lst").c_str(), plain_directory()), 2);
    write_file(dir.file("m.lst"), hash_a + " 1 one\n" + hash_c + " 4 four\n");
    int damaged = 0;
    EXPECT_EQ(manifest.load_file(dir.file("m.lst").c_str(), plain_directory(), &damaged), 1);
    EXPECT_EQ(damaged, 1);
    EXPECT_EQ(listing(manifest), (std::vector<std::string>{hash_c + " 3 [three]", hash_a + " 1 [one]",
                                                           hash_b + " 2 [two]", hash_c + " 4 [four]"}));
    EXPECT_EQ(manifest.index.count, 4u);
    tarq_private_directory files;
    ASSERT_TRUE(files.open(dir.path().c_str(), path_must_exist));
    EXPECT_EQ(manifest.remove_entries_for_deleted_files(files), 0);
    EXPECT_EQ(manifest.index.count, 0u);
}

TEST(FileManifest, UpdateEntryChangesInPlaceOrAddsAtFront)
{
    temp_dir dir;
    write_file(dir.file("m.lst"), hash_a + " 1 one\n" + hash_b + " 2 two\n");
    pvk_file_manifest manifest;
    ASSERT_EQ(manifest.load_file(dir.file("m.lst").c_str(), plain_directory()), 2);
    record(manifest, hash_c, 22, "two");
    record(manifest, hash_c, 3, "three");
    record(manifest, hash_b, 33, "three");
    EXPECT_EQ(listing(manifest),
              (std::vector<std::string>{hash_b + " 33 [three]", hash_a + " 1 [one]", hash_c + " 22 [two]"}));
    EXPECT_EQ(find(manifest, "three"), manifest.entry_list);
    EXPECT_EQ(find(manifest, "Three"), nullptr);
}

// Only a regular file at the name keeps its entry, found as the boot and
// the updater find it: never through a link, at the name or on its way.
TEST(FileManifest, RemovesEntriesOfVanishedFiles)
{
    temp_dir dir;
    write_file(dir.file("kept"), "x");
    mkdir(dir.file("now a directory").c_str(), 0700);
    mkdir(dir.file("sub").c_str(), 0700);
    write_file(dir.file("sub/deep kept"), "x");
    symlink("missing target", dir.file("dangling").c_str());
    symlink("kept", dir.file("link to kept").c_str());
    symlink("sub", dir.file("link to sub").c_str());
    pvk_file_manifest manifest;
    for (const char* name : {"kept", "gone", "now a directory", "sub/deep kept", "dangling", "sub", "link to kept",
                             "link to sub/deep kept"})
        record(manifest, hash_a, 1, name);

    tarq_private_directory files;
    ASSERT_TRUE(files.open(dir.path().c_str(), path_must_exist));
    EXPECT_EQ(manifest.remove_entries_for_deleted_files(files), 2);
    EXPECT_EQ(listing(manifest), (std::vector<std::string>{hash_a + " 1 [sub/deep kept]", hash_a + " 1 [kept]"}));
    for (const char* name : {"gone", "now a directory", "dangling", "sub", "link to kept", "link to sub/deep kept"})
        EXPECT_EQ(find(manifest, name), nullptr) << name;
    EXPECT_NE(find(manifest, "kept"), nullptr);

    // The empty directory is the working directory.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    pvk_file_manifest relative;
    record(relative, hash_a, 1, "kept");
    record(relative, hash_a, 1, "gone");
    tarq_private_directory working;
    EXPECT_TRUE(working.open("", path_must_exist));
    EXPECT_EQ(relative.remove_entries_for_deleted_files(working), 1);
    EXPECT_EQ(listing(relative), (std::vector<std::string>{hash_a + " 1 [kept]"}));
    ASSERT_EQ(chdir(here), 0);

    // A directory that could not be opened holds nothing.
    tarq_private_directory refused;
    EXPECT_FALSE(refused.open(dir.file("kept").c_str(), path_must_exist));
    EXPECT_EQ(relative.remove_entries_for_deleted_files(refused), 0);
    pvk_file_manifest empty;
    EXPECT_EQ(empty.remove_entries_for_deleted_files(files), 0);
}

// A failed save must leave the old manifest byte for byte, take its
// temporary file away and say so.  The failures are provoked in a child
// process so that the restriction does not outlive the test.
class FileManifestFailedSave : public ::testing::Test {
protected:
    temp_dir dir;
    std::string folder = dir.file("executables");
    std::string path = folder + "/update_manifest.lst";
    std::string old_content = header + line(hash_a, 1, "old build");

    void SetUp() override
    {
        mkdir(folder.c_str(), 0755);
        write_file(path, old_content);
    }

    static void fill(pvk_file_manifest& manifest, int count)
    {
        for (int i = 0; i < count; ++i)
            record(manifest, hash_b, i, "new build " + std::to_string(i));
    }

    // The child's save_file result, or -1 when the child did not get to it.
    int save_in_child(pvk_file_manifest& manifest, void (*restrict_child)(const std::string& folder))
    {
        // Opened here, so that the child needs no right to open it.
        tarq_client_debug_log_function("%s", "");
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            restrict_child(folder);
            _exit(manifest.save_file(path.c_str()));
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status) > 1 ? -1 : WEXITSTATUS(status);
    }

    void expect_old_file_whole(const log_capture& log)
    {
        EXPECT_EQ(read_file(path), old_content);
        EXPECT_FALSE(file_exists(path + ".tmp"));
        EXPECT_EQ(log.text(), "Error in pvk_file_manifest::save_file() - unable to save file '" + path + "'.\n");
    }
};

TEST_F(FileManifestFailedSave, DirectoryNotWriteable)
{
    pvk_file_manifest manifest;
    fill(manifest, 10);
    log_capture log(debug_level_errors);
    // Root writes anywhere: the child gives up root before it tries.
    int result = save_in_child(manifest, [](const std::string& folder) {
        chmod(folder.c_str(), 0555);
        chmod(folder.substr(0, folder.rfind('/')).c_str(), 0755);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(99);
    });
    EXPECT_EQ(result, 0);
    expect_old_file_whole(log);
}

// The file size limit makes a write fail part way through, like a disk that
// fills up during the save.  A small manifest still sits in the stream's
// buffer when the limit strikes, so only the final flush can tell; a large
// one fails in the middle of the lines.
TEST_F(FileManifestFailedSave, WriteFailsHalfWay)
{
    struct Case {
        const char* what;
        int entries;
    } cases[] = {
        {"caught by the final flush", 40},
        {"caught while writing lines", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pvk_file_manifest manifest;
        fill(manifest, c.entries);
        log_capture log(debug_level_errors);
        int result = save_in_child(manifest, [](const std::string&) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {1024, 1024};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(99);
        });
        EXPECT_EQ(result, 0);
        expect_old_file_whole(log);
        // The same manifest saves whole without the limit.
        EXPECT_EQ(manifest.save_file(path.c_str()), 1);
        pvk_file_manifest loaded;
        EXPECT_EQ(loaded.load_file(path.c_str(), plain_directory()), c.entries);
        write_file(path, old_content);
    }
}

TEST(FileManifest, SaveWithoutPathFails)
{
    log_capture log(debug_level_errors);
    pvk_file_manifest manifest;
    EXPECT_EQ(manifest.save_file(nullptr), 0);
    EXPECT_EQ(log.text(), "Error in pvk_file_manifest::save_file() - unable to save file '(null)'.\n");
}
