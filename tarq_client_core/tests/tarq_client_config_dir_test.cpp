#include "tarq_client_config_dir.h"

#include "tarq_client_debug_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The directory is chosen once per process and the set-up reads HOME and the
// working directory, so every set-up runs in a child of its own; the body's
// answer comes back through a pipe, its reports through the debug log file.
std::string in_child(const std::function<std::string()>& body)
{
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string answer = body();
        ssize_t written = write(out[1], answer.data(), answer.size());
        _exit(written == (ssize_t)answer.size() ? 0 : 1);
    }
    close(out[1]);
    std::string answer;
    char chunk[256];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0)
        answer.append(chunk, n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return answer;
}

// What was logged after the log's own opening line.
std::string reports(const log_capture& capture)
{
    std::string text = capture.text();
    if (text.rfind("tarq_client_try_open_debug_logfile() opened logfile", 0) == 0)
        text.erase(0, text.find('\n') + 1);
    return text;
}

std::string checking(const std::string& path, bool ok)
{
    return "Checking config directory: " + path + (ok ? "\n" : " [FAIL]\n");
}

std::string got_final(const std::string& path)
{
    return "tarq_client_set_up_config_directory() - got final config directory '" + path + "'\n";
}

// A home and a working directory of their own, and a base name that no
// other test uses, so that "/tmp/" + name is ours to make and remove.
struct config_env {
    temp_dir home, work;
    std::string name;
    config_env()
    {
        static int serial = 0;
        name = "tarq_config_test_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
        remove_tree(tmp_candidate());
    }
    ~config_env() { remove_tree(tmp_candidate()); }

    std::string tmp_candidate() const { return "/tmp/" + name; }
    std::vector<std::string> candidates() const
    {
        return {home.path() + "/Library/" + name, "." + name, tmp_candidate(), name};
    }
    std::string on_disk(int i) const
    {
        std::string c = candidates()[i];
        return c[0] == '/' ? c : work.file(c);
    }
    // Where a plain file stops candidate i (as root, only a file in the way
    // can make a directory unwriteable).
    std::string blocker(int i) const
    {
        switch (i) {
        case 0:
            return home.file("Library");
        case 1:
            return work.file("." + name);
        case 2:
            return tmp_candidate();
        default:
            return work.file(name);
        }
    }

    // Result, then the stored path, after a set-up in a child.
    std::string set_up(const std::string& home_value) const
    {
        return in_child([&] {
            setenv("HOME", home_value.c_str(), 1);
            if (chdir(work.path().c_str()) != 0)
                return std::string("chdir failed");
            int result = tarq_client_set_up_config_directory(name.c_str());
            const char* path = tarq_client_get_config_directory_path();
            return std::to_string(result) + " " + (path ? path : "NULL");
        });
    }
};

// The four candidates in order, each blocked in turn by a plain file.
TEST(ConfigDirectory, FirstWriteableCandidateWins)
{
    for (int blocked = 0; blocked <= 4; ++blocked) {
        SCOPED_TRACE(testing::Message() << blocked << " candidates blocked");
        config_env env;
        for (int i = 0; i < blocked; ++i)
            write_file(env.blocker(i), "in the way");
        log_capture capture(3);
        std::string answer = env.set_up(env.home.path());

        std::vector<std::string> c = env.candidates();
        std::string expect_log;
        for (int i = 0; i < blocked; ++i)
            expect_log += checking(c[i], false);
        if (blocked < 4) {
            expect_log += checking(c[blocked], true) + got_final(c[blocked]);
            EXPECT_EQ(answer, "1 " + c[blocked]);
            struct stat st;
            ASSERT_EQ(stat(env.on_disk(blocked).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            expect_log += "tarq_client_set_up_config_directory() - Giving up.  Cannot create config directory.\n";
            EXPECT_EQ(answer, "0 NULL");
        }
        EXPECT_EQ(reports(capture), expect_log);
    }
}

// "/tmp/" + name is shared with every local user: it is taken only when it
// is a real directory of ours that nobody else may write.
TEST(ConfigDirectory, SharedTmpCandidateMustBePrivate)
{
    enum { missing, ours, open_to_all, group_writeable, foreign, link_to_ours };
    struct Case {
        const char* name;
        int state;
        bool accepted;
    } cases[] = {
        {"missing", missing, true},
        {"ours", ours, true},
        {"mode 0777", open_to_all, false},
        {"mode 0770", group_writeable, false},
        {"owned by another user", foreign, false},
        {"link to a directory of ours", link_to_ours, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_env env;
        write_file(env.blocker(0), "in the way");
        write_file(env.blocker(1), "in the way");
        std::string tmp = env.tmp_candidate();
        temp_dir target;
        switch (c.state) {
        case missing:
            break;
        case link_to_ours:
            ASSERT_EQ(symlink(target.path().c_str(), tmp.c_str()), 0);
            break;
        default:
            ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
            if (c.state == open_to_all)
                chmod(tmp.c_str(), 0777);
            if (c.state == group_writeable)
                chmod(tmp.c_str(), 0770);
            if (c.state == foreign) {
                ASSERT_EQ(chown(tmp.c_str(), 65534, 65534), 0);
            }
        }
        log_capture capture(3);
        std::string answer = env.set_up(env.home.path());
        std::vector<std::string> cand = env.candidates();
        int chosen = c.accepted ? 2 : 3;
        std::string expect_log = checking(cand[0], false) + checking(cand[1], false);
        if (!c.accepted)
            expect_log += checking(tmp, false);
        expect_log += checking(cand[chosen], true) + got_final(cand[chosen]);
        EXPECT_EQ(reports(capture), expect_log);
        EXPECT_EQ(answer, "1 " + cand[chosen]);
    }
}

// The directories that every local user may write on a Debian machine.
const char* const shared_directories[] = {"/tmp", "/var/tmp", "/dev/shm"};
// The player the set-ups run as, and another local user.
const uid_t player = 65534, other_user = 65533;

// Runs the set-up in a child as the player, with HOME and the working
// directory given, and the player in the groups given besides its own: the
// result, then the stored path.
std::string set_up_as_player(const config_env& env, const std::string& home, const std::string& cwd,
                             const std::vector<gid_t>& groups = {})
{
    return in_child([&] {
        // The log stays open across the change of user.
        tarq_client_try_debug_logfile_open();
        setenv("HOME", home.c_str(), 1);
        if (chdir(cwd.c_str()) != 0 || setgroups(groups.size(), groups.data()) != 0 || setegid(player) != 0 ||
            seteuid(player) != 0)
            return std::string("cannot become the player");
        int result = tarq_client_set_up_config_directory(env.name.c_str());
        const char* path = tarq_client_get_config_directory_path();
        return std::to_string(result) + " " + (path ? path : "NULL");
    });
}

// With HOME in a directory that every user may write, the first candidate
// lies there too, and every directory from the first below it down to the
// candidate must be out of other users' reach: /tmp, /var/tmp and /dev/shm
// alike.  The set-up runs as the player, so that the directories of the
// player and root's differ; a refused first candidate gives way to the
// second, in the working directory.
TEST(ConfigDirectory, CandidateInASharedDirectoryNeedsEveryDirectoryGuarded)
{
    const uid_t us = player, other = other_user, root = 0;
    const int link = 0; // a link to a directory of ours in its place
    struct Level {
        uid_t owner;
        int mode;
    };
    const struct {
        const char* name;
        Level home, library, candidate;
        bool accepted;
    } cases[] = {
        {"all ours", {us, 0700}, {us, 0700}, {us, 0700}, true},
        {"Library of another user", {us, 0755}, {other, 0755}, {us, 0700}, false},
        {"home of another user", {other, 0755}, {us, 0700}, {us, 0700}, false},
        {"home of another user, open to all", {other, 0777}, {us, 0700}, {us, 0700}, false},
        {"Library root's", {us, 0755}, {root, 0755}, {us, 0700}, true},
        {"Library root's, sticky and open", {us, 0755}, {root, 01777}, {us, 0700}, true},
        {"Library root's and open", {us, 0755}, {root, 0777}, {us, 0700}, false},
        {"home ours, sticky and open", {us, 01777}, {us, 0700}, {us, 0700}, false},
        {"home writeable by the group", {us, 0770}, {us, 0700}, {us, 0700}, false},
        // Nobody else may write the home that holds it.
        {"Library a link", {us, 0700}, {us, link}, {us, 0700}, true},
        // Its owner may re-point it once it has been checked.
        {"home another user's link to ours", {us, link}, {us, 0700}, {us, 0700}, false},
        // Others could plant entries (the builds) in it, sticky or not.
        {"candidate root's, sticky and open", {us, 0700}, {us, 0700}, {root, 01777}, false},
        {"candidate another user's", {us, 0700}, {us, 0700}, {other, 0777}, false},
    };
    for (const char* shared : shared_directories) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + shared);
            config_env env;
            temp_dir top(shared); // the first directory below the shared one
            auto make = [](const std::string& path, Level level) {
                if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                    return false;
                return chown(path.c_str(), level.owner, level.owner) == 0 &&
                       chmod(path.c_str(), level.mode == link ? 0700 : level.mode) == 0;
            };
            std::string home = top.path(), home_link = top.path() + "_link";
            ASSERT_TRUE(make(home, c.home.mode == link ? Level{us, 0700} : c.home));
            if (c.home.mode == link) {
                ASSERT_EQ(symlink(home.c_str(), home_link.c_str()), 0);
                ASSERT_EQ(lchown(home_link.c_str(), other, other), 0);
                home = home_link;
            }
            std::string library = top.file("Library"), library_real = library;
            if (c.library.mode == link) {
                library_real = top.file("elsewhere");
                ASSERT_EQ(symlink(library_real.c_str(), library.c_str()), 0);
            }
            ASSERT_TRUE(make(library_real, c.library));
            ASSERT_TRUE(make(library_real + "/" + env.name, c.candidate));
            ASSERT_EQ(chown(env.work.path().c_str(), us, us), 0);

            std::string answer = set_up_as_player(env, home, env.work.path());
            unlink(home_link.c_str());
            std::string first = home + "/Library/" + env.name;
            EXPECT_EQ(answer, "1 " + (c.accepted ? first : "." + env.name));
        }
    }
}

// A home that someone besides the player may write, through a group that
// holds another user (as with mode 2775) or through an ACL, is passed over
// wherever it lies, with whatever that user planted in it: here they moved
// Library aside and put their own Library/<name> in its place, which the
// player may write through the same group or ACL.  Nothing of the player's
// is made there, and the working directory's candidate is taken.  The other
// user's group is the player's too.
TEST(ConfigDirectory, HomeThatOthersMayWriteIsPassedOver)
{
    const gid_t shared_group = other_user;
    enum grant { by_mode, by_acl };
    const struct {
        const char* name;
        int home_mode;
        uid_t library_owner;
        int library_mode, planted_mode; // of Library and Library/<name>
        grant how;
        bool accepted;
    } cases[] = {
        {"home writeable by a group another user is in", 02775, other_user, 02775, 02770, by_mode, false},
        {"home writeable by another user through an ACL", 0755, other_user, 0755, 0700, by_acl, false},
        {"Library of another user in the player's home", 0755, other_user, 0755, 02770, by_mode, false},
        {"all the player's", 0755, player, 0755, 0700, by_mode, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_env env;
        temp_dir place("/run");
        ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
        const std::string home = place.file("home"), library = home + "/Library", planted = library + "/" + env.name;
        for (const std::string& d : {home, library, planted})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        ASSERT_EQ(chown(home.c_str(), player, shared_group), 0);
        ASSERT_EQ(chmod(home.c_str(), c.home_mode), 0);
        for (const std::string& d : {library, planted}) {
            ASSERT_EQ(chown(d.c_str(), c.library_owner, shared_group), 0);
            ASSERT_EQ(chmod(d.c_str(), d == library ? c.library_mode : c.planted_mode), 0);
        }
        if (c.how == by_acl) {
            ASSERT_TRUE(grant_by_acl(home, other_user));
            ASSERT_TRUE(grant_by_acl(planted, player));
        }
        ASSERT_EQ(chown(env.work.path().c_str(), player, player), 0);
        ASSERT_EQ(chmod(env.home.path().c_str(), 0755), 0);

        std::string answer = set_up_as_player(env, home, env.work.path(), {shared_group});
        EXPECT_EQ(answer, "1 " + (c.accepted ? planted : "." + env.name));
        struct stat st;
        ASSERT_EQ(stat(planted.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u) << "something was made in " << planted;
    }
}

// A HOME whose way passes back through a missing directory ("missing/..")
// cannot be followed: nothing is made for it, neither the missing directory
// nor anything in "ww", root's and open to all but not sticky, where the
// kernel would have been led had "missing" been there.
TEST(ConfigDirectory, HomeThroughAMissingDirectoryMakesNothing)
{
    config_env env;
    temp_dir place("/run");
    ASSERT_EQ(chmod(place.path().c_str(), 01777), 0);
    ASSERT_EQ(mkdir(place.file("ww").c_str(), 0777), 0);
    ASSERT_EQ(chmod(place.file("ww").c_str(), 0777), 0);
    ASSERT_EQ(chown(env.work.path().c_str(), player, player), 0);
    EXPECT_EQ(set_up_as_player(env, place.file("missing/../ww"), env.work.path()), "1 ." + env.name);
    EXPECT_FALSE(file_exists(place.file("missing")));
    EXPECT_FALSE(file_exists(place.file("ww/Library")));
}

// Without a home that can be taken, the working directory's candidate is
// taken only when that directory is out of other users' reach: in another
// user's directory, the ".<name>" they planted there is passed over for
// the candidate under /tmp, and nothing of the player's is left in it.
TEST(ConfigDirectory, WorkingDirectoryOfAnotherUserIsPassedOver)
{
    const gid_t shared_group = other_user;
    config_env env;
    temp_dir place("/run");
    ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
    const std::string theirs = place.file("theirs"), planted = theirs + "/." + env.name;
    for (const std::string& d : {theirs, planted}) {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        ASSERT_EQ(chown(d.c_str(), other_user, shared_group), 0);
        ASSERT_EQ(chmod(d.c_str(), 02775), 0);
    }
    EXPECT_EQ(set_up_as_player(env, "/nonexistent", theirs, {shared_group}), "1 " + env.tmp_candidate());
    EXPECT_FALSE(file_exists("/nonexistent"));
    EXPECT_FALSE(file_exists(theirs + "/" + env.name));
    struct stat st;
    ASSERT_EQ(stat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

// The working directory counts as much as a directory the path names: with
// HOME blocked, "." + name is taken only when every directory above the
// working directory is out of other users' reach, else the candidate under
// /tmp.  Where the walk cannot even look at a directory above (no permission
// to search it), nothing is judged and nothing accepted.
TEST(ConfigDirectory, WorkingDirectoryInASharedDirectoryIsJudgedAsWell)
{
    const struct {
        const char* name;
        uid_t owner; // of the directory in the shared one
        int mode;
        bool ours_below; // the working directory one deeper, ours
        bool accepted;
    } cases[] = {
        {"ours", player, 0700, false, true},
        {"another user's, open to all", other_user, 0777, false, false},
        {"another user's, sticky and open", other_user, 01777, false, false},
        {"ours in another user's", other_user, 0755, true, false},
        {"ours in root's", 0, 0755, true, true},
    };
    for (const char* shared : shared_directories) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + shared);
            config_env env;
            write_file(env.blocker(0), "in the way");
            temp_dir top(shared);
            ASSERT_EQ(chown(top.path().c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(chmod(top.path().c_str(), c.mode), 0);
            std::string cwd = c.ours_below ? top.file("work") : top.path();
            if (c.ours_below) {
                ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
                ASSERT_EQ(chown(cwd.c_str(), player, player), 0);
            }
            EXPECT_EQ(set_up_as_player(env, env.home.path(), cwd),
                      "1 " + (c.accepted ? "." + env.name : env.tmp_candidate()));
            // A refused candidate is judged before it is made: nothing of
            // ours is left where another user could take it over.
            EXPECT_EQ(file_exists(cwd + "/." + env.name), c.accepted);
        }
    }
    // Above the working directory, a directory the player may not search.
    config_env env;
    write_file(env.blocker(0), "in the way");
    temp_dir hidden("/run");
    ASSERT_EQ(mkdir(hidden.file("work").c_str(), 0700), 0);
    ASSERT_EQ(chown(hidden.file("work").c_str(), player, player), 0);
    EXPECT_EQ(set_up_as_player(env, env.home.path(), hidden.file("work")), "1 " + env.tmp_candidate());
}

// A candidate in a shared directory is judged by the directories its lookup
// really passes through, however it is spelled: the first directory below
// /tmp here is another user's (who could swap what lies in it), and every
// spelling that reaches it is refused, while with that directory ours every
// one is accepted.  A link may lead there from a place no other user may
// write.
TEST(ConfigDirectory, TmpCandidateJudgedWhereverItLeads)
{
    config_env env;
    temp_dir top;
    const std::string t = top.path(), t_name = t.substr(t.rfind('/') + 1);
    ASSERT_EQ(mkdir(top.file("h").c_str(), 0700), 0);
    temp_dir outside_dir("/run");
    const std::string outside = outside_dir.path();
    ASSERT_EQ(symlink(t.c_str(), (outside + "/to_top").c_str()), 0);
    ASSERT_EQ(symlink("../../tmp", (outside + "/to_tmp").c_str()), 0);

    const struct {
        std::string home, cwd;
    } spellings[] = {
        {t + "/h", "/"},
        {"/" + t + "/h", "/"},
        {t.substr(1) + "/h", "/"},
        {"../" + t_name + "/h", env.work.path()},
        {"/tmp/.." + t + "/h", "/"},
        {"/usr/../" + t.substr(1) + "/./h", "/"},
        {t + "/h/../h", "/"},
        {outside + "/to_top/h", "/"},
        {outside + "/to_tmp/" + t_name + "/h", "/"},
        {"to_top/h", outside},
    };
    for (uid_t owner : {other_user, geteuid()}) {
        ASSERT_EQ(chown(t.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(t.c_str(), 0755), 0);
        for (const auto& c : spellings) {
            SCOPED_TRACE(c.home + " from " + c.cwd + (owner == geteuid() ? ", ours" : ", another user's"));
            std::string answer = in_child([&] {
                if (chdir(c.cwd.c_str()) != 0)
                    return std::string("chdir failed");
                std::string candidate = c.home + "/Library/" + env.name;
                return std::to_string(tarq_client_verify_config_directory_path(candidate.c_str()));
            });
            EXPECT_EQ(answer, owner == geteuid() ? "1" : "0");
        }
    }
    // The whole set-up: HOME refused, the next candidate taken.
    ASSERT_EQ(chown(t.c_str(), other_user, other_user), 0);
    EXPECT_EQ(env.set_up("/" + t + "/h"), "1 ." + env.name);
}

// A HOME through a link of procfs is passed over, wherever the link leads
// (here always to the player's own directories): the kernel follows such a
// link to the object it stands for, not to the name its text gave when it
// was read, so what was judged need not be where the files go.  Nothing is
// made through it.
TEST(ConfigDirectory, HomeThroughAProcfsLinkIsPassedOver)
{
    config_env env;
    for (const std::string& home : {std::string("/proc/self/cwd"), "/proc/self/root" + env.work.path(),
                                     std::string("/dev/fd/../cwd")}) {
        SCOPED_TRACE(home);
        EXPECT_EQ(env.set_up(home), "1 ." + env.name);
        EXPECT_FALSE(file_exists(env.work.file("Library")));
        remove_tree(env.work.file("." + env.name));
    }
}

TEST(ConfigDirectory, HomeIsTakenVerbatim)
{
    config_env env;
    log_capture capture(3);
    std::string home = env.home.path() + "/";
    std::string first = home + "/Library/" + env.name;
    EXPECT_EQ(env.set_up(home), "1 " + first);
    EXPECT_EQ(reports(capture), checking(first, true) + got_final(first));
}

TEST(ConfigDirectory, WithoutHomeNothingIsTried)
{
    config_env env;
    log_capture capture(3);
    std::string answer = in_child([&] {
        unsetenv("HOME");
        return std::to_string(tarq_client_set_up_config_directory(env.name.c_str()));
    });
    EXPECT_EQ(answer, "0");
    EXPECT_EQ(reports(capture), "Error in tarq_client_set_up_config_directory(), unable to fetch home directory - "
                                "please set HOME environment variable and restart.\n");
}

TEST(ConfigDirectory, RepeatedSetUpReplacesThePathAndKeepsTheOld)
{
    config_env env;
    log_capture capture(3);
    std::string first = env.home.path() + "/Library/" + env.name;
    std::string second = env.home.path() + "/Library/" + env.name + "_2";
    std::string answer = in_child([&] {
        setenv("HOME", env.home.path().c_str(), 1);
        std::string out;
        out += std::to_string(tarq_client_cd_to_config_directory()); // nothing stored yet
        out += std::to_string(tarq_client_set_up_config_directory(env.name.c_str()));
        const char* old_path = tarq_client_get_config_directory_path();
        out += std::to_string(tarq_client_set_up_config_directory((env.name + "_2").c_str()));
        out += std::to_string(tarq_client_set_up_config_directory(nullptr));
        out += std::string(" ") + old_path + " " + tarq_client_get_config_directory_path();
        out += " " + std::to_string(tarq_client_cd_to_config_directory());
        char cwd[PATH_MAX];
        out += std::string(" ") + (getcwd(cwd, sizeof cwd) ? cwd : "?");
        return out;
    });
    EXPECT_EQ(answer, "0110 " + first + " " + second + " 1 " + second);
    EXPECT_EQ(reports(capture),
              checking(first, true) + got_final(first) +
                  "Error in tarq_client_set_up_config_directory(), attempt to change config directory path after "
                  "initial configuration.\n"
                  "Old path '" +
                  first + "', new base name '" + env.name + "_2'\n" + checking(second, true) + got_final(second));
}

TEST(ConfigDirectory, CdReportsWhyItFailed)
{
    config_env env;
    log_capture capture(1);
    std::string answer = in_child([&] {
        setenv("HOME", env.home.path().c_str(), 1);
        tarq_client_set_up_config_directory(env.name.c_str());
        rmdir(tarq_client_get_config_directory_path());
        return std::to_string(tarq_client_cd_to_config_directory());
    });
    EXPECT_EQ(answer, "0");
    EXPECT_EQ(capture.text(), "Error in tarq_client_cd_to_config_directory(), target path does not exist.\n");
}

} // namespace
