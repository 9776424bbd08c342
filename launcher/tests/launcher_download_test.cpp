// The choice of builds to download, against a real file updater with a
// local manifest and files in a temporary directory.

#include "client_common.h"
#include "launcher_config.h"
#include "launcher_download.h"
#include "pvk_file_manifest_entry.h"
#include "tarq_bounded_reports.h"
#include "tarq_client_config_dir.h"
#include "tarq_notify.h"
#include "tarq_file_updater.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* manifest_header = "# This is an automatically generated file - do not modify\n"
                                        "# It contains a list of the files currently managed by the\n"
                                        "# updater.  Changing or deleting it may cause your next\n"
                                        "# update to download far more things than it needs.\n"
                                        "\n";

// What the executables directory holds for one name.  beneath_a_link: a
// name "dir/file" whose "dir" is a link to a directory holding a "file" of
// another size.  open_to_the_group: a file of the entry's size, 0664, as an
// earlier launcher left its downloads under a umask of 002.
enum local_kind { none, file_of_entry_size, file_of_other_size, directory, beneath_a_link, open_to_the_group };

struct remote_build {
    const char* name; // NULL: an entry without a name
    bool in_local_manifest; // with the same hash and size: up to date
    local_kind local;
};

struct selection_case {
    const char* what;
    int beta;
    std::vector<remote_build> remote;
    std::vector<std::string> selected;
    std::vector<std::string> logged;
};

constexpr int entry_size = 20;

// The entry the remote manifest gives for the name, parsed for the
// updater's executables directory (NULL when the parse skips it); a NULL
// name gives an entry without one.
pvk_file_manifest_entry* make_entry(const char* name, const manifest_directory& directory)
{
    if (!name)
        return new pvk_file_manifest_entry;
    pvk_file_manifest_entry* entry = nullptr;
    std::string line = "0123456789abcdef " + std::to_string(entry_size) + " " + name;
    parse_manifest_entry("downloaded data", line.c_str(), directory, &entry);
    return entry;
}

class launcher_selection : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HOME", home_.path().c_str(), 1);
        ASSERT_EQ(1, tarq_client_set_up_config_directory(launcher_config_base_name));
        downloader_verbose_level = 1;
    }
    temp_dir home_;
};

TEST_F(launcher_selection, first_of_each_kind_and_every_wrong_size)
{
    const selection_case cases[] = {
        {"empty list", 0, {}, {}, {}},
        {"first plain up to date: a later one that differs is not taken", 0,
         {{"p2", true, file_of_entry_size}, {"p1", false, none}},
         {},
         {"File 'p2' up to date.", "No backing file for '"}},
        {"a later plain build of the wrong size is taken by size", 0,
         {{"p2", true, file_of_entry_size}, {"p1", false, file_of_other_size}},
         {"p1"},
         {"File 'p1' had different expected size, forcing update."}},
        {"first plain differs", 0,
         {{"p3", false, none}, {"p2", false, none}, {"p1", true, file_of_entry_size}},
         {"p3"},
         {"Found first file 'p3'."}},
        {"beta build outside beta mode is passed over", 0, {{"b1_beta", false, none}}, {}, {}},
        {"beta build of the wrong size is taken even outside beta mode", 0,
         {{"b1_beta", true, file_of_other_size}},
         {"b1_beta"},
         {}},
        {"beta mode: first beta up to date, later beta differs, plain differs", 1,
         {{"b2_beta", true, file_of_entry_size}, {"b1_beta", false, none}, {"p1", false, none}},
         {"p1"},
         {"Found first file 'p1'."}},
        {"beta mode: first of each kind", 1,
         {{"b2_beta", false, none}, {"p2", false, none}, {"b1_beta", false, none}, {"p1", false, none}},
         {"b2_beta", "p2"},
         {"Found first beta file 'b2_beta'."}},
        {"a directory in the build's place: the manifest decides", 0,
         {{"p1", false, directory}},
         {"p1"},
         {"No backing file for '"}},
        // Followed, the link would have the build fetched by size and
        // renamed over the file it leads to.
        {"a build beneath a link is never looked at", 0,
         {{"p2", true, file_of_entry_size}, {"s/p1", false, beneath_a_link}},
         {},
         {"No backing file for '"}},
        {"an entry without a name changes nothing", 0,
         {{nullptr, false, none}, {"p1", false, none}},
         {"p1"},
         {"Error in run_executable_updater(), got null filename?"}},
        // The parse of the remote manifest leaves them out: the choice never
        // sees them, and they change nothing.
        {"an unsafe name is skipped and changes nothing", 0,
         {{"../outside", false, file_of_other_size}, {"p1", false, none}},
         {"p1"},
         {"Entry skipped in downloaded data - file name with a '..' component for line:"}},
        {"the launcher's own files are never downloaded over, into or under", 0,
         {{"lock.tmp", false, file_of_other_size},
          {"/download.tmp", false, none},
          {"./update_manifest.lst", false, none},
          {"update_manifest.lst.tmp/x", false, none},
          {"Update_Manifest.LST", false, none},
          {"loc\u212a.tmp", false, none},
          {"p1", false, none}},
         {"p1"},
         {"Entry skipped in downloaded data - file name of one of the updater's own files for line: "
          "'0123456789abcdef 20 lock.tmp'\n",
          "'0123456789abcdef 20 /download.tmp'\n", "'0123456789abcdef 20 ./update_manifest.lst'\n",
          "'0123456789abcdef 20 update_manifest.lst.tmp/x'\n", "'0123456789abcdef 20 Update_Manifest.LST'\n",
          "'0123456789abcdef 20 loc\\xe2\\x84\\xaa.tmp'\n"}},
        // Each spelling would be chosen by the size rule and fetched over
        // the same file in turn.
        {"one build under many spellings is one file: the first is used, under its plain name", 0,
         {{"./p1", false, file_of_other_size},
          {".//p1", false, none},
          {"p1", false, none},
          {"/p1", false, none},
          {"././/p1/", false, none},
          {"P1", false, none}},
         {"p1"},
         {"File 'p1' had different expected size, forcing update.",
          "Entry skipped - 'p1' is the file of an earlier entry.",
          "Entry skipped in downloaded data - file name of a directory for line: '0123456789abcdef 20 ././/p1/'\n",
          "No backing file for '"}},
        // The boot refuses them: fetched anew, they become files of the
        // player's alone, the fallback as well as the newest.
        {"up-to-date builds others may change are fetched anew, whatever their place", 0,
         {{"p3", true, open_to_the_group}, {"p2", true, file_of_entry_size}, {"p1", true, open_to_the_group}},
         {"p3", "p1"},
         {"File 'p3' may be changed by other users, forcing update.", "File 'p2' up to date.",
          "File 'p1' may be changed by other users, forcing update."}},
        {"names that only contain the launcher's file names are builds like any other", 0,
         {{"sub/lock.tmp", false, none}, {"lock.tmp.old", false, file_of_other_size}},
         {"sub/lock.tmp", "lock.tmp.old"},
         {"Found first file 'sub/lock.tmp'.", "File 'lock.tmp.old' had different expected size, forcing update."}},
    };

    for (const selection_case& c : cases) {
        temp_dir dir;
        std::string executables = dir.path() + "/exe";
        ASSERT_EQ(0, mkdir(executables.c_str(), 0700));
        std::string manifest = manifest_header;
        for (const remote_build& b : c.remote) {
            if (!b.name)
                continue;
            std::string local = executables + "/" + b.name;
            if (b.local == file_of_entry_size || b.local == open_to_the_group) {
                write_file(local, std::string(entry_size, 'x'));
                EXPECT_EQ(0, chmod(local.c_str(), b.local == open_to_the_group ? 0664 : 0600));
            } else if (b.local == file_of_other_size) {
                write_file(local, "short");
            } else if (b.local == directory) {
                EXPECT_EQ(0, mkdir(local.c_str(), 0700));
            } else if (b.local == beneath_a_link) {
                std::string name = b.name, elsewhere = dir.file("elsewhere");
                size_t slash = name.find('/');
                EXPECT_EQ(0, mkdir(elsewhere.c_str(), 0700));
                write_file(elsewhere + "/" + name.substr(slash + 1), "short");
                EXPECT_EQ(0, symlink(elsewhere.c_str(), (executables + "/" + name.substr(0, slash)).c_str()));
            }
            if (b.in_local_manifest)
                manifest += "0123456789abcdef " + std::to_string(entry_size) + " " + b.name + "\n";
        }
        write_file(executables + "/update_manifest.lst", manifest);
        config_set_beta_test_enable(c.beta);

        // Set up as the launcher's run sets it up, and the list parsed as
        // its fetch parses it.
        tarq_file_updater updater;
        ASSERT_EQ(1, updater.set_download_target_directory(executables.c_str()));
        ASSERT_EQ(1, updater.set_download_tmp_filename((executables + "/download.tmp").c_str()));
        updater.set_lock_filename((executables + "/lock.tmp").c_str());
        updater.use_local_manifest((executables + "/update_manifest.lst").c_str());
        log_capture log;
        pvk_file_manifest_entry* list = nullptr;
        pvk_file_manifest_entry** tail = &list;
        for (const remote_build& b : c.remote) {
            if (pvk_file_manifest_entry* entry = make_entry(b.name, updater.names())) {
                *tail = entry;
                tail = &entry->next;
            }
        }
        PointerArray<pvk_file_manifest_entry const> selected;
        int count = select_executable_updates(list, updater, selected);

        std::vector<std::string> names;
        for (int i = 0; i < selected.count; ++i)
            names.push_back(selected[i]->name.c_str());
        EXPECT_EQ(c.selected, names) << c.what;
        EXPECT_EQ(static_cast<int>(c.selected.size()), count) << c.what;
        for (const std::string& piece : c.logged)
            EXPECT_TRUE(log.contains(piece)) << c.what << " lacks " << piece << " in:\n" << log.text();
        delete_manifest_entry_list(list);
    }
}

// A line for every entry of the server's list would let the server decide
// how much is logged: the first few of each kind are written, then their
// count, once the choice is made.
TEST_F(launcher_selection, lines_that_every_entry_can_cause_are_bounded)
{
    temp_dir dir;
    const int builds = reports_per_kind_max + 10;
    tarq_file_updater updater;
    ASSERT_EQ(1, updater.set_download_target_directory(dir.path().c_str()));
    pvk_file_manifest_entry* list = nullptr;
    for (int i = 0; i < builds; ++i) {
        // Newest last, so that each one is asked about; each but the last
        // followed by a repeat of the last.
        pvk_file_manifest_entry* entry = make_entry(("p" + std::to_string(i)).c_str(), updater.names());
        entry->next = make_entry("./p0", updater.names());
        entry->next->next = list;
        list = entry;
    }
    log_capture log;
    PointerArray<pvk_file_manifest_entry const> selected;
    EXPECT_EQ(1, select_executable_updates(list, updater, selected));
    std::string text = log.text();
    for (const char* line : {"Entry skipped - 'p0' is the file of an earlier entry.", "No backing file for '"}) {
        int count = 0;
        for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at)
            ++count;
        EXPECT_EQ(reports_per_kind_max, count) << line << " in:\n" << text;
    }
    EXPECT_TRUE(log.contains("10 more reports of the kind \"No backing file\" were not written.\n")) << text;
    EXPECT_TRUE(log.contains("10 more reports of the kind \"Entry skipped - the file of an earlier entry\" were not "
                             "written.\n"))
        << text;
    delete_manifest_entry_list(list);
}

TEST_F(launcher_selection, quiet_mode_writes_no_selection_lines)
{
    temp_dir dir;
    tarq_file_updater updater;
    ASSERT_EQ(1, updater.set_download_target_directory(dir.path().c_str()));
    pvk_file_manifest_entry* entry = make_entry("p1", updater.names());
    downloader_verbose_level = 0;
    log_capture log;
    PointerArray<pvk_file_manifest_entry const> selected;
    EXPECT_EQ(1, select_executable_updates(entry, updater, selected));
    EXPECT_EQ("", log.text());
    delete entry;
}

// The dots are counted in bytes, however the body comes in blocks: a body
// of 1-byte chunks writes no more of them than one read in whole.
TEST(launcher_progress, one_dot_per_fixed_amount_of_bytes)
{
    const int64_t dot = launcher_progress_dot_bytes;
    typedef std::vector<std::pair<int64_t, int64_t>> reports;
    auto byte_by_byte = [](int64_t size) {
        reports steps;
        for (int64_t received = 0; received <= size; ++received)
            steps.push_back({ received, size });
        return steps;
    };
    struct dots_case {
        const char* what;
        reports steps;
        std::string logged;
    } cases[] = {
        { "a small body in one block", { { 0, 1000 }, { 1000, 1000 } }, ".\n" },
        { "byte by byte", byte_by_byte(3 * dot + 100), "....\n" },
        { "in large blocks", { { 0, 8 * dot }, { 4 * dot, 8 * dot }, { 8 * dot, 8 * dot } }, ".........\n" },
        { "without a length: no line end", { { 0, -1 }, { dot + 1, -1 }, { 2 * dot + 1, -1 } }, ".." },
        { "each download counts afresh",
          { { 0, dot + 1 }, { dot + 1, dot + 1 }, { 0, dot + 1 }, { dot, dot + 1 }, { dot + 1, dot + 1 } },
          "..\n..\n" },
    };
    for (const dots_case& c : cases) {
        log_capture log(debug_level_errors);
        for (const auto& step : c.steps)
            log_progress_dots(step.first, step.second);
        EXPECT_EQ(c.logged, log.text()) << c.what;
    }
}

TEST(launcher_progress, percent_of_total_with_a_floor_of_one)
{
    struct percent_case {
        double done, total, percent;
    };
    const percent_case cases[] = {
        {50, 200, 25.0}, {200, 200, 100.0}, {0, 200, 0.0}, {3, 0, 300.0}, {2, -5, 200.0}, {0, 0, 0.0},
    };
    for (const percent_case& c : cases)
        EXPECT_DOUBLE_EQ(c.percent, update_progress_percent(c.done, c.total)) << c.done << " of " << c.total;
}

} // namespace
