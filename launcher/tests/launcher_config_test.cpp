// launcher.cfg: reading, the rewrite for another version, saving on change.

#include "client_common.h"
#include "launcher_config.h"
#include "tarq_client_config_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The exact declaration a save writes first. In the "bad declaration" case, a file whose
// declaration lacks the encoding is refused: the flag stays at 0 and the file is rewritten.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// The body that the launcher writes after the declaration.
std::string config_body(int beta)
{
    return std::string("<launcher_config>\n"
                       "  <launcher_version>1.096-mac-rc4</launcher_version>\n"
                       "  <beta_test_enable>") +
           std::to_string(beta) +
           "</beta_test_enable>\n"
           "</launcher_config>\n"
           "\n";
}

// This is the whole file a save writes for a flag value, and the files are compared byte for byte
// against it. For beta 0 that is 44 bytes of declaration plus 132 of body, which gives the 176
// checked below.
std::string config_text(int beta)
{
    return declaration + config_body(beta);
}

// Each test gets its own temporary HOME, so path() lies under a fresh directory. Each test also
// starts with the flag at 0 and no config file.
class launcher_config_file : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HOME has to be set before the config directory is set up, because that directory and
        // path() are both derived from it.
        setenv("HOME", home_.path().c_str(), 1);
        ASSERT_EQ(1, tarq_client_set_up_config_directory(launcher_config_base_name));
        // Earlier tests of this process may have left the flag on.
        config_set_beta_test_enable(0);
        // The removal comes after the reset. Turning a flag that is on back to 0 saves the file,
        // so doing it the other way round would leave that file behind.
        remove(path().c_str());
    }

    std::string path() const { return home_.path() + "/Library/Brennock/launcher.cfg"; }

    temp_dir home_;
};

// With no file present, the load logs that it cannot open one and then saves the defaults. That
// leaves a file holding the current version and a flag of 0.
TEST_F(launcher_config_file, written_file_is_the_fixed_six_lines)
{
    log_capture log;
    load_system_config();
    EXPECT_EQ(config_text(0), read_file(path()));
    EXPECT_EQ(176u, read_file(path()).size());
    EXPECT_TRUE(log.contains("Unable to load system config - cannot open config file '" + path() + "'.\n"));
    EXPECT_TRUE(log.contains("Saving system config to file '" + path() + "'.\n"));
    EXPECT_EQ(0, config_get_beta_test_enable());
}

TEST_F(launcher_config_file, reads_the_flag_and_rewrites_only_other_versions)
{
    struct load_case {
        const char* what;
        std::string content;
        int beta;
        bool rewritten;
        const char* logged;
    };
    std::string many_unknown;
    for (int i = 0; i < 25; ++i)
        many_unknown += "<other>1</other>\n";
    const load_case cases[] = {
        {"same version, beta on", config_text(1), 1, false, ""},
        {"another version", declaration + "<launcher_config>\n<launcher_version>1.095</launcher_version>\n"
                            "<beta_test_enable>1</beta_test_enable>\n</launcher_config>\n",
         1, true, ""},
        {"no version", declaration + "<launcher_config><beta_test_enable>1</beta_test_enable>"
                       "</launcher_config>\n",
         1, true, ""},
        {"capitals, unknown nested child, children in any order, last value wins",
         "<?xml encoding=\"x\" version = \"1.0\"?>\n<LAUNCHER_CONFIG>\n<Beta_Test_Enable>0</Beta_Test_Enable>\n"
         "<window><x>4</x><y>5</y></window>\n<BETA_TEST_ENABLE>1</BETA_TEST_ENABLE>\n"
         "<Launcher_Version>1.096-mac-rc4</Launcher_Version>\n</LAUNCHER_CONFIG>\n",
         1, false, ""},
        {"unknown top-level element", declaration + "<other><a>1</a></other>\n" + config_body(1),
         1, false, "load_system_config_file() got unknown tag 'other'\n"},
        // The first 20 are written, the rest counted.
        {"many unknown top-level elements", declaration + many_unknown + config_body(1), 1, false,
         "got unknown tag 'other'\n5 more reports of the kind \"load_system_config_file() got unknown tag\" were "
         "not written.\n"},
        {"bad declaration", "<?xml version=\"1.0\"?>\n" + config_body(1), 0, true,
         "Warning in load_system_config_file() - bad XML header, bailing.\n"},
        {"flag not a number", declaration + "<launcher_config><beta_test_enable>yes</beta_test_enable>"
                              "<launcher_version>1.096-mac-rc4</launcher_version></launcher_config>\n",
         0, false, ""},
    };
    // The flag is reset before each case. A case that never sets it, such as a bad declaration or
    // a flag that is not a number, then reads 0.
    for (const load_case& c : cases) {
        config_set_beta_test_enable(0);
        write_file(path(), c.content);
        log_capture log;
        load_system_config();
        EXPECT_EQ(c.beta, config_get_beta_test_enable()) << c.what;
        // A rewritten file always holds the current version and the flag as loaded, whatever
        // version the file had before.
        if (c.rewritten)
            EXPECT_EQ(config_text(c.beta), read_file(path())) << c.what;
        else
            EXPECT_EQ(c.content, read_file(path())) << c.what;
        // An empty expected piece is always contained, so cases that expect no particular line
        // pass this check.
        EXPECT_TRUE(log.contains(c.logged)) << c.what << ":\n" << log.text();
    }
    // The last case loaded is a file of the current version, so the previous and current versions
    // agree.
    EXPECT_STREQ("1.096-mac-rc4", config_get_previous_launcher_version());
    EXPECT_STREQ("1.096-mac-rc4", config_get_launcher_version());
}

// The first set to 1 saves, the repeated 1 does not, and the change back to 0 saves again. That
// makes two saves.
TEST_F(launcher_config_file, saves_only_when_the_flag_changes)
{
    log_capture log;
    config_set_beta_test_enable(1);
    EXPECT_EQ(config_text(1), read_file(path()));
    config_set_beta_test_enable(1);
    config_set_beta_test_enable(0);
    EXPECT_EQ(config_text(0), read_file(path()));
    std::string text = log.text();
    size_t saves = 0;
    for (size_t at = text.find("Saving system config"); at != std::string::npos;
         at = text.find("Saving system config", at + 1))
        ++saves;
    EXPECT_EQ(2u, saves);
}

TEST_F(launcher_config_file, an_unwritable_file_keeps_the_flag_in_memory)
{
    // A directory in the file's place cannot be opened for writing.
    ASSERT_EQ(0, system(("mkdir '" + path() + "'").c_str()));
    log_capture log;
    config_set_beta_test_enable(1);
    EXPECT_EQ(1, config_get_beta_test_enable());
    EXPECT_TRUE(log.contains("Unable to save system config - cannot open config file '" + path() + "'.\n"));
    // A failed open must not leave a temporary file in the directory.
    EXPECT_FALSE(file_exists(path() + ".tmp"));
}

TEST_F(launcher_config_file, a_save_that_cannot_be_written_keeps_the_old_file)
{
    write_file(path(), config_text(0));
    const std::string error =
        "Error in save_system_config_file(), unable to write to system config file '" + path() + "'.\n";
    // A file size limit just below the new file's size makes its write fail
    // as a full disk would, while the (shorter) error line still fits the
    // debug log.
    const rlim_t limit = config_text(1).size() - 1;
    // The error line has to be shorter than the limit, or its own write to the debug log would
    // fail too.
    ASSERT_LT(error.size(), limit);
    log_capture log(debug_level_errors);
    // Buffered output is flushed before the fork so the child cannot write it a second time.
    fflush(nullptr);
    // The size limit and the ignored signal are set only in the child, so the test process keeps
    // writing normally.
    pid_t child = fork();
    if (child == 0) {
        // With SIGXFSZ ignored, going past the limit makes the write fail instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit small = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
        config_set_beta_test_enable(1);
        // _exit skips the handlers the child inherited, and the exit status carries whether the
        // flag stayed on.
        _exit(config_get_beta_test_enable() == 1 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the flag stays on in memory";
    EXPECT_EQ(config_text(0), read_file(path()));
    EXPECT_FALSE(file_exists(path() + ".tmp"));
    // The capture keeps only errors, so the error line must be the whole of the log.
    EXPECT_EQ(error, log.text());
}

} // namespace
