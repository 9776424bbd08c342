// The file updater against real servers: nginx publishing a gzip manifest
// and builds for the normal road, the scripted server for every broken one.
// In every failure the old file and the local manifest must stay as they were.
#include "tarq_file_updater.h"

#include "exfat_fixture.h"
#include "nginx_fixture.h"
#include "scripted_server.h"
#include "tarq_bounded_reports.h"
#include "tarq_notify.h"
#include "tarq_client_debug_log.h"
#include "test_support.h"
#include "updater_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string manifest_header = "# This is an automatically generated file - do not modify\n"
                                    "# It contains a list of the files currently managed by the\n"
                                    "# updater.  Changing or deleting it may cause your next\n"
                                    "# update to download far more things than it needs.\n"
                                    "\n";

// The local manifest line as the updater saves it.
std::string saved_line(const std::string& hash, int size, const std::string& name)
{
    char text[64];
    snprintf(text, sizeof text, " %10d ", size);
    return hash + text + name + "\n";
}

std::string replaced(const std::string& text, const std::string& line, const std::string& by)
{
    std::string out = text;
    out.replace(out.find(line), line.size(), by);
    return out;
}

const std::string deleted_some = "Some files were deleted.  Only 2 entries remain.";

ino_t inode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string some_bytes(size_t count, unsigned seed)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = char((i * 131 + seed * 7 + i / 97) & 0xff);
    return bytes;
}

// What the updater told its caller, and a hook into the run.
struct run_log {
    tarq_file_updater* updater = nullptr;
    std::vector<std::string> lines;
    std::vector<std::pair<double, double>> overall; // (done, total) as reported
    std::function<void(const std::string&)> on_status;

    int count(const std::string& line) const { return (int)std::count(lines.begin(), lines.end(), line); }
    bool has(const std::string& line) const { return count(line) > 0; }
};

void collect_status(void* context, const char* text)
{
    run_log* log = (run_log*)context;
    log->lines.push_back(text);
    if (log->on_status)
        log->on_status(text);
}

void collect_overall(void* context, double done, double total)
{
    ((run_log*)context)->overall.push_back({ done, total });
}

// A target directory with its temporary file and local manifest, and an
// updater configured on it the way the launcher does.
struct target {
    explicit target(const std::string& parent = "/tmp") : dir(parent) {}

    temp_dir dir;
    std::string executables = dir.file("executables");
    std::string tmp = executables + "/download.tmp";
    std::string manifest = executables + "/update_manifest.lst";

    std::string file(const std::string& name) const { return executables + "/" + name; }

    void configure(tarq_file_updater& updater, run_log& log, int port) const
    {
        updater.verbose = 1;
        updater.callback_context = &log;
        updater.status_fn = collect_status;
        updater.overall_progress_fn = collect_overall;
        updater.server_port = port;
        log.updater = &updater;
        updater.set_download_target_directory(executables.c_str());
        updater.set_download_tmp_filename(tmp.c_str());
        updater.use_local_manifest(manifest.c_str());
    }
};

// nginx publishing builds and their gzip manifest under /downloads/v3.
struct site {
    temp_dir root;
    std::string directory = root.file("downloads/v3");
    struct published {
        std::string content;
        std::string hash;
    };
    std::vector<std::pair<std::string, published>> files;
    nginx_fixture* nginx = nullptr;

    site() { make_parents(directory + "/"); }

    static void make_parents(const std::string& path)
    {
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0700);
    }

    void put(const std::string& name, const std::string& content, const std::string& hash)
    {
        for (auto& f : files)
            if (f.first == name) {
                f.second = { content, hash };
                return publish();
            }
        files.push_back({ name, { content, hash } });
        publish();
    }

    void publish()
    {
        std::string text = "# builds\n";
        for (auto& f : files) {
            std::string path = directory + "/" + f.first;
            make_parents(path);
            write_file(path, f.second.content);
            text += manifest_line(f.second.hash, (long long)f.second.content.size(), f.first);
        }
        write_file(directory + "/manifest.txt.gz", deflate_text(text));
    }
};

struct update_result {
    int result;
    run_log log;
    int files_updated, download_failures, other_failures;
};

void run_by_name(const target& t, int port, update_result& out,
                 std::function<void(tarq_file_updater&)> before = nullptr)
{
    tarq_file_updater updater;
    t.configure(updater, out.log, port);
    if (before)
        before(updater);
    out.result = updater.update("127.0.0.1", "/downloads/v3", "manifest.txt.gz");
    out.files_updated = updater.files_updated;
    out.download_failures = updater.download_failures;
    out.other_failures = updater.other_failures;
}

// The URIs nginx served after the first `skip` lines of its log.
std::vector<std::string> served(const nginx_fixture& nginx, size_t skip, size_t at_least)
{
    std::vector<std::string> uris;
    std::vector<std::string> log = nginx.access_log(skip + at_least);
    for (size_t i = skip; i < log.size(); ++i)
        uris.push_back(log[i].substr(4, log[i].find(' ', 4) - 4));
    return uris;
}

TEST(file_updater_test, first_run_fetches_everything_and_a_second_nothing)
{
    site s;
    s.put("client_a", some_bytes(70000, 1), hash_word(1));
    s.put("sub/dir/client_b", some_bytes(123, 2), hash_word(2));
    s.put("client c", some_bytes(1, 3), hash_word(3));
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    target t;

    update_result first;
    run_by_name(t, nginx.port(), first);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.files_updated, 3);
    EXPECT_TRUE(first.log.has("3 files to update."));
    for (auto& f : s.files)
        EXPECT_TRUE(read_file(t.file(f.first)) == f.second.content) << f.first;
    // New entries go to the front of the list, which is saved from the front.
    EXPECT_EQ(read_file(t.manifest), manifest_header + saved_line(hash_word(3), 1, "client c") +
                                         saved_line(hash_word(2), 123, "sub/dir/client_b") +
                                         saved_line(hash_word(1), 70000, "client_a"));
    EXPECT_EQ(served(nginx, 0, 4),
              (std::vector<std::string>{ "/downloads/v3/manifest.txt.gz", "/downloads/v3/client_a",
                                         "/downloads/v3/sub/dir/client_b", "/downloads/v3/client%20c" }));

    ino_t inode = inode_of(t.file("client_a"));
    std::string manifest_before = read_file(t.manifest);
    update_result second;
    run_by_name(t, nginx.port(), second);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.files_updated, 0);
    EXPECT_TRUE(second.log.has("Everything appears to be up to date already."));
    EXPECT_EQ(served(nginx, 4, 1), (std::vector<std::string>{ "/downloads/v3/manifest.txt.gz" }));
    EXPECT_EQ(inode_of(t.file("client_a")), inode);
    EXPECT_EQ(read_file(t.manifest), manifest_before);
}

// The request is the name: nginx, which decodes the request target once,
// serves each of these files, each its own, and no other.  A raw '?' or
// '#' would end the path, "%2e%2e" would be decoded into "..", and "a b"
// and "a%20b" would be one request.
TEST(file_updater_test, each_name_is_asked_for_as_exactly_that_file)
{
    const char* names[] = { "100%.bin", "q?x=1", "h#frag", "a b", "a%20b", "%2e%2e/%2e%2e/passwd", "caf\u00e9 & co" };
    site s;
    unsigned seed = 0;
    for (const char* name : names) {
        s.put(name, some_bytes(100 + seed, seed), hash_word(seed));
        ++seed;
    }
    // What a request decoded into another file would get.
    write_file(s.root.file("passwd"), "not this");
    write_file(s.directory + "/q", "not this");
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    target t;
    update_result run;
    run_by_name(t, nginx.port(), run);
    EXPECT_EQ(run.files_updated, (int)(sizeof names / sizeof names[0]));
    EXPECT_EQ(run.download_failures, 0);
    for (auto& f : s.files)
        EXPECT_TRUE(read_file(t.file(f.first)) == f.second.content) << f.first;
    EXPECT_EQ(served(nginx, 0, 1 + sizeof names / sizeof names[0]),
              (std::vector<std::string>{ "/downloads/v3/manifest.txt.gz", "/downloads/v3/100%25.bin",
                                         "/downloads/v3/q%3Fx=1", "/downloads/v3/h%23frag", "/downloads/v3/a%20b",
                                         "/downloads/v3/a%2520b", "/downloads/v3/%252e%252e/%252e%252e/passwd",
                                         "/downloads/v3/caf%C3%A9%20&%20co" }));
}

TEST(file_updater_test, a_changed_hash_or_size_fetches_that_file_again)
{
    struct case_t {
        const char* name;
        std::string content;
        std::string hash;
    } cases[] = {
        { "hash", some_bytes(500, 2), hash_word(20) },
        { "size", some_bytes(501, 2), hash_word(2) },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        site s;
        s.put("a", some_bytes(400, 1), hash_word(1));
        s.put("b", some_bytes(500, 2), hash_word(2));
        s.put("c", some_bytes(600, 3), hash_word(3));
        nginx_fixture nginx(s.root.path());
        ASSERT_TRUE(nginx.running());
        target t;
        update_result first;
        run_by_name(t, nginx.port(), first);
        ASSERT_EQ(first.files_updated, 3);
        ino_t inode_a = inode_of(t.file("a"));

        s.put("b", c.content, c.hash);
        update_result second;
        run_by_name(t, nginx.port(), second);
        EXPECT_EQ(second.files_updated, 1);
        EXPECT_TRUE(second.log.has("One file to update."));
        EXPECT_EQ(served(nginx, 4, 2),
                  (std::vector<std::string>{ "/downloads/v3/manifest.txt.gz", "/downloads/v3/b" }));
        EXPECT_TRUE(read_file(t.file("b")) == c.content);
        EXPECT_EQ(inode_of(t.file("a")), inode_a);
        // Updated in place: b keeps its line.
        EXPECT_EQ(read_file(t.manifest), manifest_header + saved_line(hash_word(3), 600, "c") +
                                             saved_line(c.hash, (int)c.content.size(), "b") +
                                             saved_line(hash_word(1), 400, "a"));
    }
}

// A damaged line of the local manifest costs only its own entry, and the
// next run that reaches the server writes the file whole again, also when it
// has nothing to download: a line that does not parse, one the reader had to
// cut (it may still parse, into an entry with a cut name), an entry whose
// file is missing (a last line torn inside the name still parses) and a
// second line for one file.  A name spelt otherwise ("./b", as an earlier
// launcher may have written it) is the same file, up to date, and is
// written in its plain form.
TEST(file_updater_test, a_damaged_local_manifest_is_rewritten_by_the_next_run)
{
    typedef std::string damage_fn(const std::string& whole, const std::string& b_line);
    const std::string skipped_one = "Skipped 1 damaged line(s) of current manifest file '";
    const std::string no_report;
    struct case_t {
        const char* name;
        damage_fn* damage;
        bool a_fails;     // a changes on the server, and its download fails
        int fetched;
        const std::string& report; // followed by the manifest's path and "'; it will be rewritten."; or none
    } cases[] = {
        { "a garbage line beside the entries",
          [](const std::string& whole, const std::string& b) { return replaced(whole, b, b + b.substr(0, 20) + "\n"); },
          false, 0, skipped_one },
        { "a garbage line, and the only download fails",
          [](const std::string& whole, const std::string& b) { return replaced(whole, b, b + b.substr(0, 20) + "\n"); },
          true, 0, skipped_one },
        { "an entry's line torn",
          [](const std::string& whole, const std::string& b) { return replaced(whole, b, b.substr(0, 20) + "\n"); },
          false, 1, skipped_one },
        { "a line the reader cut",
          [](const std::string& whole, const std::string& b) {
              return replaced(whole, b, b + saved_line(hash_word(5), 5, std::string(1100, 'c')));
          },
          false, 0, skipped_one },
        { "a last line torn inside the name, without its line end",
          [](const std::string& whole, const std::string&) { return whole + hash_word(5) + "          5 tor"; },
          false, 0, deleted_some },
        { "an entry's line twice",
          [](const std::string& whole, const std::string& b) { return replaced(whole, b, b + b); }, false, 0,
          skipped_one },
        { "an entry's line twice, in two spellings",
          [](const std::string& whole, const std::string& b) {
              return replaced(whole, b, b + saved_line(hash_word(2), 3, "./b"));
          },
          false, 0, skipped_one },
        { "an entry's name in another spelling",
          [](const std::string& whole, const std::string& b) {
              return replaced(whole, b, saved_line(hash_word(2), 3, ".//b"));
          },
          false, 0, no_report },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        site s;
        s.put("a", "aaa", hash_word(1));
        s.put("b", "bbb", hash_word(2));
        nginx_fixture nginx(s.root.path());
        ASSERT_TRUE(nginx.running());
        target t;
        update_result first;
        run_by_name(t, nginx.port(), first);
        ASSERT_EQ(first.files_updated, 2);
        const std::string whole = read_file(t.manifest);
        const std::string b_line = saved_line(hash_word(2), 3, "b");
        ASSERT_NE(whole.find(b_line), std::string::npos);
        write_file(t.manifest, c.damage(whole, b_line));
        if (c.a_fails) {
            s.put("a", "new a", hash_word(3));
            unlink((s.directory + "/a").c_str());
        }

        update_result second;
        run_by_name(t, nginx.port(), second);
        EXPECT_EQ(second.result, 0);
        EXPECT_EQ(second.files_updated, c.fetched);
        if (!c.report.empty()) {
            EXPECT_TRUE(second.log.has(c.report == deleted_some ? c.report
                                                                 : c.report + t.manifest + "'; it will be rewritten."))
                << c.report;
        }
        EXPECT_EQ(read_file(t.manifest), whole);
    }
}

TEST(file_updater_test, changed_manifest_is_saved_at_most_every_ten_seconds_and_at_the_end)
{
    site s;
    for (const char* name : { "a", "b", "c", "d" })
        s.put(name, some_bytes(1000, name[0]), hash_word(name[0]));
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    target t;

    // The seconds clock is shown through last_save_time: when c starts, the
    // last save is made to lie eleven seconds back, as if the downloads of a
    // and b had taken that long.
    std::map<std::string, std::string> on_disk; // manifest file when each file starts
    update_result run;
    run.log.on_status = [&](const std::string& line) {
        if (line.rfind("Updating file '", 0) != 0)
            return;
        std::string name = line.substr(15, line.size() - 17);
        on_disk[name] = read_file(t.manifest);
        if (name == "c")
            run.log.updater->last_save_time -= 11;
    };
    run_by_name(t, nginx.port(), run);
    EXPECT_EQ(run.files_updated, 4);

    EXPECT_EQ(on_disk["b"], ""); // a done, but within ten seconds: not saved
    EXPECT_EQ(on_disk["c"], "");
    // Saved by c's first progress report, with a and b; c itself completed
    // right after that save, so d starts before the next.
    EXPECT_EQ(on_disk["d"], manifest_header + saved_line(hash_word('b'), 1000, "b") +
                                saved_line(hash_word('a'), 1000, "a"));
    EXPECT_EQ(run.log.count("Saving file manifest."), 1);
    EXPECT_EQ(run.log.count("Saving file manifest due to completion."), 1);
    EXPECT_EQ(read_file(t.manifest), manifest_header + saved_line(hash_word('d'), 1000, "d") +
                                         saved_line(hash_word('c'), 1000, "c") +
                                         saved_line(hash_word('b'), 1000, "b") +
                                         saved_line(hash_word('a'), 1000, "a"));
}

// Update by entry list, as the launcher calls it, with entries made from
// manifest lines.
struct entry_list {
    std::vector<pvk_file_manifest_entry*> owned;
    PointerArray<pvk_file_manifest_entry const> array;

    void add(const std::string& hash, int size, const char* name)
    {
        pvk_file_manifest_entry* e = parsed_entry(hash, size, name);
        ASSERT_NE(e, nullptr) << name;
        owned.push_back(e);
        array.push(e);
    }
    ~entry_list()
    {
        for (pvk_file_manifest_entry* e : owned)
            delete e;
    }
};

TEST(file_updater_test, a_build_is_replaced_only_by_a_whole_download_of_its_size)
{
    temp_dir bodies;
    std::string build = some_bytes(30000, 9);
    write_file(bodies.file("build"), build);
    write_file(bodies.file("longer"), build + "tail");
    const std::string old_hash = hash_word(1), new_hash = hash_word(2);
    // Chunks of one byte without end, each under a 5990-byte extension:
    // some 6000 bytes on the wire for every byte of the body.
    const std::string flood = R"({"head": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "endless": "1;)" +
                              std::string(5990, 'x') + R"(\r\na\r\n"})";
    struct case_t {
        const char* name;
        std::string response; // BODY stands for the new build's file, LONGER for a longer one
        bool replaced;
        const char* report = nullptr;
    } cases[] = {
        { "content length", R"({"body_file": BODY})", true },
        { "chunked", R"({"body_file": BODY, "framing": "chunked", "chunk_size": 7000})", true },
        { "1 KiB chunks", R"({"body_file": BODY, "framing": "chunked", "chunk_size": 1024})", true },
        // Given up once the bytes read pass what the entry's size and
        // framing can take, long before the body does.
        { "1-byte chunks under long extensions", flood, false,
          "Warning in tarq_http_downloader::download(), response longer than the 161540 bytes expected on the "
          "wire.  Aborting download." },
        { "to the close", R"({"body_file": BODY, "framing": "close"})", true },
        { "404", R"({"status": 404, "body": "none"})", false },
        { "500", R"({"status": 500})", false },
        { "cut short", R"({"body_file": BODY, "send_bytes": 10000})", false },
        { "chunks cut short", R"({"body_file": BODY, "framing": "chunked", "send_bytes": 10000})", false },
        { "to the close, cut short", R"({"body_file": BODY, "framing": "close", "send_bytes": 10000})", false },
        { "reset mid-body", R"({"body_file": BODY, "send_bytes": 10000, "end": "reset"})", false },
        { "longer than the entry", R"({"body_file": LONGER})", false },
        { "longer, to the close", R"({"body_file": LONGER, "framing": "close"})", false },
        { "shorter than the entry", R"({"body_file": BODY, "content_length": 29000})", false },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        target t;
        mkdir(t.executables.c_str(), 0700);
        write_file(t.file("app"), "old build");
        std::string old_manifest = manifest_header + saved_line(old_hash, 9, "app");
        write_file(t.manifest, old_manifest);

        std::string response = c.response;
        for (const char* word : { "BODY", "LONGER" }) {
            size_t at = response.find(word);
            if (at != std::string::npos)
                response.replace(at, strlen(word),
                                 "\"" + bodies.file(word == std::string("BODY") ? "build" : "longer") + "\"");
        }
        scripted_server server("{\"/dl/app\": " + response + "}");
        ASSERT_TRUE(server.running());

        tarq_file_updater updater;
        run_log log;
        log_capture reports;
        t.configure(updater, log, server.port());
        entry_list entries;
        entries.add(new_hash, (int)build.size(), "app");
        EXPECT_EQ(updater.update("127.0.0.1", "/dl", entries.array), 0);
        // Overall progress counts each byte once, whatever framed the body.
        for (const auto& report : log.overall)
            EXPECT_LE(report.first, report.second);

        if (c.replaced) {
            EXPECT_EQ(updater.files_updated, 1);
            ASSERT_FALSE(log.overall.empty());
            EXPECT_EQ(log.overall.back().first, (double)build.size());
            EXPECT_TRUE(read_file(t.file("app")) == build);
            EXPECT_EQ(read_file(t.manifest), manifest_header + saved_line(new_hash, 30000, "app"));
        } else {
            EXPECT_EQ(updater.download_failures, 1);
            EXPECT_TRUE(log.has("Unable to update file 'app' - download failed."));
            if (c.report) {
                EXPECT_TRUE(reports.contains(c.report)) << reports.text();
            }
            EXPECT_EQ(read_file(t.file("app")), "old build");
            EXPECT_EQ(read_file(t.manifest), old_manifest);
        }
    }
}

// Names that leave the target, name a directory or reach the updater's own
// files (the local manifest, the temporary file of its saves, the download
// file and the caller's lock), however spelt, are refused where every line
// is parsed: in the remote manifest, so that nothing is asked for or made
// for them, and in the local manifest file, so that nothing keeps them.
// Names that only contain the own files' names are builds like any other.
TEST(file_updater_test, names_outside_the_target_or_of_its_own_files_are_refused_on_every_road)
{
    const char* refused[] = { "../escape", "sub/../../escape", "sub/..", "..\\escape", "///", "sub/",
                              "update_manifest.lst.tmp/x", "update_manifest.lst.tmp", "update_manifest.lst",
                              "update_manifest.lst/x", "download.tmp", "./Download.TMP", "lock.tmp", "LOCK.TMP/y",
                              "loc\u212a.tmp", "update_manife\u017ft.lst", "lo\u200bck.tmp" };
    const char* builds[] = { "ok", "lock.tmp.old", "sub/download.tmp" };
    site s;
    for (const char* name : builds)
        s.put(name, "xx", hash_word(5));
    // The refused names are listed as well: only the parse keeps them off.
    std::string text = "# builds\n";
    for (const char* name : refused)
        text += manifest_line(hash_word(5), 2, name);
    for (const char* name : builds)
        text += manifest_line(hash_word(5), 2, name);
    write_file(s.directory + "/manifest.txt.gz", deflate_text(text));
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());

    target t;
    mkdir(t.executables.c_str(), 0700);
    write_file(t.file("lock.tmp"), "");
    std::string local = manifest_header;
    for (const char* name : refused)
        local += saved_line(hash_word(5), 2, name);
    write_file(t.manifest, local);
    log_capture log(debug_level_errors);
    tarq_file_updater updater;
    run_log run;
    updater.verbose = 1;
    updater.callback_context = &run;
    updater.status_fn = collect_status;
    updater.server_port = nginx.port();
    ASSERT_EQ(updater.set_download_target_directory(t.executables.c_str()), 1);
    ASSERT_EQ(updater.set_download_tmp_filename(t.tmp.c_str()), 1);
    ASSERT_EQ(updater.set_lock_filename(t.file("lock.tmp").c_str()), 1);
    ASSERT_EQ(updater.use_local_manifest(t.manifest.c_str()), 1);
    EXPECT_EQ(updater.file_manifest.entry_list, nullptr);
    EXPECT_EQ(updater.update("127.0.0.1", "/downloads/v3", "manifest.txt.gz"), 0);

    for (const char* name : refused) {
        EXPECT_TRUE(log.contains("Entry skipped in downloaded data - file name ")) << name;
        EXPECT_TRUE(log.contains(log_shown(hash_word(5) + " 2 " + name))) << name;
    }
    EXPECT_TRUE(log.contains("Entry skipped in file manifest - file name of one of the updater's own files for "
                             "line: '" + log_shown(hash_word(5) + "          2 lock.tmp") +
                             "'\n"));
    EXPECT_EQ(updater.files_updated, (int)(sizeof builds / sizeof builds[0]));
    EXPECT_EQ(updater.other_failures, 0);
    std::vector<std::string> asked = served(nginx, 0, 1 + sizeof builds / sizeof builds[0]);
    EXPECT_EQ(asked.size(), 1 + sizeof builds / sizeof builds[0]);
    // The own files are as the updater left them: the manifest whole and
    // loadable with the builds alone, the lock empty, nothing outside.
    pvk_file_manifest saved;
    EXPECT_EQ(saved.load_file(t.manifest.c_str(), plain_directory()), (int)(sizeof builds / sizeof builds[0]));
    EXPECT_EQ(read_file(t.file("lock.tmp")), "");
    EXPECT_FALSE(file_exists(t.manifest + ".tmp"));
    EXPECT_FALSE(file_exists(t.dir.file("escape")));
    for (const char* name : builds)
        EXPECT_EQ(read_file(t.file(name)), "xx") << name;
}

// A list parsed for a directory that knows none of the updater's files (a
// caller's own) still never has them written over: the updater asks again
// where a name meets the disk.
TEST(file_updater_test, entries_parsed_for_another_directory_never_reach_the_updaters_files)
{
    temp_dir bodies;
    write_file(bodies.file("x"), "xx");
    scripted_server server("{\"/dl/update_manifest.lst\": {\"body_file\": \"" + bodies.file("x") +
                           "\"}, \"/dl/ok\": {\"body_file\": \"" + bodies.file("x") + "\"}}");
    ASSERT_TRUE(server.running());
    target t;
    tarq_file_updater updater;
    run_log log;
    t.configure(updater, log, server.port());
    entry_list entries;
    for (const char* name : { "update_manifest.lst", "ok" })
        entries.add(hash_word(5), 2, name);
    EXPECT_EQ(updater.update("127.0.0.1", "/dl", entries.array), 0);
    EXPECT_TRUE(log.has("Unable to update file 'update_manifest.lst' - one of the updater's own files."));
    EXPECT_EQ(updater.other_failures, 1);
    EXPECT_EQ(updater.files_updated, 1);
    EXPECT_EQ(server.request_count(), 1);
    pvk_file_manifest saved;
    EXPECT_EQ(saved.load_file(t.manifest.c_str(), plain_directory()), 1);
}

// The empty target is the working directory: names land relative to it,
// a spelling from the root among them.
TEST(file_updater_test, an_empty_target_keeps_every_file_under_the_working_directory)
{
    temp_dir work, bodies;
    write_file(bodies.file("x"), "xx");
    scripted_server server("{\"/dl/plain\": {\"body_file\": \"" + bodies.file("x") + "\"}, \"/dl/sub/file\": " +
                           "{\"body_file\": \"" + bodies.file("x") + "\"}, \"/dl/rooted\": {\"body_file\": \"" +
                           bodies.file("x") + "\"}}");
    ASSERT_TRUE(server.running());

    char saved_cwd[4096];
    ASSERT_TRUE(getcwd(saved_cwd, sizeof saved_cwd));
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    tarq_file_updater updater;
    run_log log;
    updater.callback_context = &log;
    updater.status_fn = collect_status;
    updater.server_port = server.port();
    updater.set_download_target_directory("");
    updater.set_download_tmp_filename(work.file("download.tmp").c_str());
    updater.use_local_manifest(work.file("update_manifest.lst").c_str());
    entry_list entries;
    for (const char* name : { "plain", "sub/file", "/rooted" })
        entries.add(hash_word(5), 2, name);
    int result = updater.update("127.0.0.1", "/dl", entries.array);
    ASSERT_EQ(chdir(saved_cwd), 0);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(updater.files_updated, 3);
    EXPECT_EQ(read_file(work.file("plain")), "xx");
    EXPECT_EQ(read_file(work.file("sub/file")), "xx");
    EXPECT_EQ(read_file(work.file("rooted")), "xx");
    EXPECT_EQ(server.request_count(), 3);
}

TEST(file_updater_test, update_by_name_reports_what_keeps_it_from_running)
{
    temp_dir bodies;
    write_file(bodies.file("plain"), manifest_line(hash_word(1), 2, "a"));
    scripted_server server("{\"/downloads/v3/manifest.txt.gz\": {\"body_file\": \"" + bodies.file("plain") + "\"}}");
    ASSERT_TRUE(server.running());
    target t;
    struct case_t {
        const char* name;
        std::function<void(tarq_file_updater&)> set_up;
        const char* manifest_name;
        int result;
        const char* line;
    } cases[] = {
        { "no manifest path", [&](tarq_file_updater& u) { tarq_string_free(&u.manifest_path); },
          "manifest.txt.gz", 3, "No manifest filename set." },
        { "no temporary file", [&](tarq_file_updater& u) { tarq_string_free(&u.tmp_filename); },
          "manifest.txt.gz", 1, "No temporary download filename set." },
        { "no target", [&](tarq_file_updater& u) { tarq_string_free(&u.target_directory); },
          "manifest.txt.gz", 2, "No destination path set to store downloaded files." },
        { "no such manifest", nullptr, "missing.txt.gz", 4,
          "Error fetching update file 'missing.txt.gz' from remote server, aborting update." },
        { "manifest not compressed", nullptr, "manifest.txt.gz", 4,
          "Error fetching update file 'manifest.txt.gz' from remote server, aborting update." },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        tarq_file_updater updater;
        run_log log;
        t.configure(updater, log, server.port());
        if (c.set_up)
            c.set_up(updater);
        EXPECT_EQ(updater.update("127.0.0.1", "/downloads/v3", c.manifest_name), c.result);
        EXPECT_TRUE(log.has(c.line)) << c.line;
        EXPECT_FALSE(file_exists(t.manifest));
    }
}

TEST(file_updater_test, an_unwriteable_target_stops_the_run_after_the_fetch)
{
    site s;
    s.put("a", "aaa", hash_word(1));
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    target t;
    mkdir(t.executables.c_str(), 0700);
    write_file(t.file("blocker"), "a file where a directory should be");

    tarq_file_updater updater;
    run_log log;
    t.configure(updater, log, nginx.port());
    updater.set_download_target_directory(t.file("blocker/builds").c_str());
    EXPECT_EQ(updater.update("127.0.0.1", "/downloads/v3", "manifest.txt.gz"), 5);
    EXPECT_TRUE(log.has("Download base path appears to be unwriteable."));
    EXPECT_EQ(served(nginx, 0, 1), (std::vector<std::string>{ "/downloads/v3/manifest.txt.gz" }));
}

// The target is taken only out of other users' reach: owned by another
// user, or writeable by a group or an ACL, nothing is asked for and
// nothing is made or written in it.
TEST(file_updater_test, a_target_others_may_change_is_never_written)
{
    const unsigned other_user = 65534;
    const struct {
        const char* name;
        unsigned owner;
        int mode;
        bool acl;
    } cases[] = {
        { "another user's, open to all", other_user, 0777, false },
        { "writeable by its group", 0, 02770, false },
        { "writeable by another user through an ACL", 0, 0700, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target t;
        ASSERT_EQ(mkdir(t.executables.c_str(), 0700), 0);
        ASSERT_EQ(chown(t.executables.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(t.executables.c_str(), c.mode), 0);
        if (c.acl) {
            ASSERT_TRUE(grant_by_acl(t.executables, other_user));
        }
        scripted_server server("{}");
        ASSERT_TRUE(server.running());
        tarq_file_updater updater;
        run_log log;
        t.configure(updater, log, server.port());
        EXPECT_EQ(updater.set_download_target_directory(t.executables.c_str()), 0);
        entry_list entries;
        entries.add(hash_word(1), 2, "app");
        // The temporary file lies there too, and is asked about first.
        EXPECT_EQ(updater.update("127.0.0.1", "/dl", entries.array), 5);
        EXPECT_TRUE(log.has("Temporary file unwriteable."));
        EXPECT_EQ(server.request_count(), 0);
        for (const std::string& made : { t.file("app"), t.manifest, t.tmp })
            EXPECT_FALSE(file_exists(made)) << made;
    }
}

// Links planted in the middle of names (to the player's home, up out of
// the target) and a subdirectory others may write are never passed: no
// download is renamed through them and nothing is made in them.  Followed,
// "home/.bashrc" would have replaced the player's own.
TEST(file_updater_test, names_through_links_or_open_directories_are_never_written)
{
    temp_dir home, bodies;
    write_file(home.file(".bashrc"), "the player's own");
    write_file(bodies.file("x"), "xx");
    target t;
    ASSERT_EQ(mkdir(t.executables.c_str(), 0700), 0);
    ASSERT_EQ(symlink(home.path().c_str(), t.file("home").c_str()), 0);
    ASSERT_EQ(symlink("../..", t.file("up").c_str()), 0);
    ASSERT_EQ(mkdir(t.file("open").c_str(), 0700), 0);
    ASSERT_EQ(chmod(t.file("open").c_str(), 0777), 0);
    const std::string home_name = home.path().substr(home.path().rfind('/') + 1);
    const std::vector<std::string> refused = { "home/.bashrc", "up/" + home_name + "/.bashrc", "open/build",
                                               "open/sub/build" };
    std::string scenario = "{\"/dl/plain\": {\"body_file\": \"" + bodies.file("x") + "\"}";
    for (const std::string& name : refused)
        scenario += ", \"/dl/" + name + "\": {\"body_file\": \"" + bodies.file("x") + "\"}";
    scripted_server server(scenario + "}");
    ASSERT_TRUE(server.running());

    tarq_file_updater updater;
    run_log log;
    t.configure(updater, log, server.port());
    entry_list entries;
    for (const std::string& name : refused)
        entries.add(hash_word(1), 2, name.c_str());
    entries.add(hash_word(1), 2, "plain");
    EXPECT_EQ(updater.update("127.0.0.1", "/dl", entries.array), 0);
    EXPECT_EQ(updater.files_updated, 1);
    EXPECT_EQ(read_file(t.file("plain")), "xx");
    for (const std::string& name : refused)
        EXPECT_TRUE(log.has("Unable to update file '" + name + "' - cannot create directory.")) << name;
    EXPECT_EQ(read_file(home.file(".bashrc")), "the player's own");
    EXPECT_FALSE(file_exists(t.file("open/build")));
    EXPECT_FALSE(file_exists(t.file("open/sub")));
    EXPECT_EQ(server.request_count(), 1);
}

// The spellings of one file after the first are skipped with a report each:
// never asked for, never recorded.
TEST(file_updater_test, a_file_listed_under_many_spellings_is_fetched_once)
{
    site s;
    for (const char* spelling : { "a", "./a", ".//a", "/a" })
        s.put(spelling, "aaa", hash_word(1));
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    target t;
    log_capture log;
    update_result run;
    run_by_name(t, nginx.port(), run);
    EXPECT_EQ(run.files_updated, 1);
    EXPECT_TRUE(run.log.has("One file to update."));
    EXPECT_EQ(served(nginx, 0, 2), (std::vector<std::string>{ "/downloads/v3/manifest.txt.gz", "/downloads/v3/a" }));
    EXPECT_EQ(read_file(t.manifest), manifest_header + saved_line(hash_word(1), 3, "a"));
    std::string text = log.text();
    const std::string report = "Entry skipped - 'a' is the file of an earlier entry.\n";
    int reports = 0;
    for (size_t at = 0; (at = text.find(report, at)) != std::string::npos; at += report.size())
        ++reports;
    EXPECT_EQ(reports, 3) << text;
}

// Letter case counts, as the file systems here count it: two names that
// differ only in case are two files, each fetched and kept.
TEST(file_updater_test, names_differing_only_in_case_are_two_files)
{
    site s;
    s.put("build", "lower", hash_word(1));
    s.put("BUILD", "UPPER CASE", hash_word(2));
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    target t;
    update_result run;
    run_by_name(t, nginx.port(), run);
    EXPECT_EQ(run.files_updated, 2);
    EXPECT_EQ(read_file(t.file("build")), "lower");
    EXPECT_EQ(read_file(t.file("BUILD")), "UPPER CASE");
    EXPECT_EQ(read_file(t.manifest),
              manifest_header + saved_line(hash_word(2), 10, "BUILD") + saved_line(hash_word(1), 5, "build"));
}

// An installed build and case variants of its name, each listed at another
// size.  Where the target ignores case (exFAT, under the exFAT fixture) they
// are one file: the first variant is fetched once, over the build, and the
// local manifest keeps one entry for it.  Where case counts, each is a file
// of its own.
TEST(file_updater_test, on_exfat_case_variants_of_a_build_are_one_file)
{
    const char* variants[] = { "BUILD", "Build", "bUILD", "bu\u0131ld" };
    site s;
    unsigned seed = 1;
    for (const char* name : variants) {
        s.put(name, some_bytes(10 + seed, seed), hash_word(seed));
        ++seed;
    }
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    const char* exfat = getenv(exfat_directory_variable);
    struct place {
        std::string parent;
        int downloads;
        int entries;
    };
    std::vector<place> places = { { "/tmp", 4, 5 } };
    if (exfat)
        places.push_back({ exfat, 1, 1 });
    for (const place& p : places) {
        SCOPED_TRACE(p.parent);
        target t(p.parent);
        ASSERT_EQ(0, mkdir(t.executables.c_str(), 0700));
        write_file(t.file("build"), "installed");
        write_file(t.manifest, manifest_header + saved_line(hash_word(0), 9, "build"));
        size_t served_before = nginx.access_log().size();
        update_result run;
        run_by_name(t, nginx.port(), run);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.files_updated, p.downloads);
        EXPECT_EQ(served(nginx, served_before, 1 + p.downloads).size(), 1u + p.downloads);
        manifest_directory names;
        names.set_path(t.executables.c_str());
        tarq_private_directory executables;
        ASSERT_TRUE(executables.open(t.executables.c_str(), path_must_exist));
        names.probe_name_case(executables);
        pvk_file_manifest saved;
        EXPECT_EQ(saved.load_file(t.manifest.c_str(), names), p.entries);
        EXPECT_EQ(read_file(t.file(variants[0])), s.files[0].second.content);
    }
}

// Builds held in the local manifest under one spelling that the server now
// lists under another, each at a new size, while the game runs from them
// (each file open).  Where the target ignores case (exFAT, under the exFAT
// fixture), the fold takes each pair for one file: the new version takes
// the old one's place under the spelling held, which the local manifest
// keeps, with the new size.  exFAT finds some of those files under the
// server's spelling (letter case), and keeps others apart (a trailing dot,
// NFC and NFD, sharp s and "ss", the Kelvin sign, a zero-width space);
// either way no second file appears, and exfat-fuse, which fails on a
// rename over an open file under another spelling of its name, is not
// asked for one.  Where case counts, each spelling is a file of its own.
TEST(file_updater_test, on_exfat_a_respelt_build_is_updated_under_the_spelling_held)
{
    const struct {
        const char* held;
        const char* listed;
    } spellings[] = {
        { "build", "Build" },         { "dotted", "dotted." },     { "caf\u00e9", "cafe\u0301" },
        { "stra\u00dfe", "strasse" }, { "kbuild", "\u212abuild" }, { "spaced", "spa\u200bced" },
    };
    site s;
    unsigned seed = 1;
    for (const auto& spelling : spellings)
        s.put(spelling.listed, some_bytes(100 + seed, seed), hash_word(seed)), ++seed;
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    const char* exfat = getenv(exfat_directory_variable);
    std::vector<std::string> places = { "/tmp" };
    if (exfat)
        places.push_back(exfat);
    for (const std::string& parent : places) {
        SCOPED_TRACE(parent);
        bool ignores_case = parent != "/tmp";
        target t(parent);
        ASSERT_EQ(0, mkdir(t.executables.c_str(), 0700));
        std::string manifest = manifest_header;
        std::vector<int> running;
        for (const auto& spelling : spellings) {
            write_file(t.file(spelling.held), "installed");
            manifest += saved_line(hash_word(0), 9, spelling.held);
            running.push_back(open(t.file(spelling.held).c_str(), O_RDONLY | O_CLOEXEC));
        }
        write_file(t.manifest, manifest);
        size_t served_before = nginx.access_log().size();
        update_result run;
        run_by_name(t, nginx.port(), run);
        EXPECT_EQ(run.files_updated, (int)(sizeof spellings / sizeof spellings[0]));
        EXPECT_EQ(run.log.has("File 'Build' is kept under the name 'build'."), ignores_case);
        EXPECT_EQ(served(nginx, served_before, 7).size(), 7u);
        for (int fd : running)
            close(fd);
        std::vector<std::string> expected = { "update_manifest.lst" };
        std::string saved = manifest_header;
        for (size_t i = 0; i < sizeof spellings / sizeof spellings[0]; ++i) {
            const auto& spelling = spellings[i];
            const std::string& fresh = s.files[i].second.content;
            SCOPED_TRACE(spelling.listed);
            if (ignores_case) {
                EXPECT_EQ(read_file(t.file(spelling.held)), fresh);
                expected.push_back(spelling.held);
                saved += saved_line(hash_word(i + 1), (int)fresh.size(), spelling.held);
            } else {
                EXPECT_EQ(read_file(t.file(spelling.held)), "installed");
                EXPECT_EQ(read_file(t.file(spelling.listed)), fresh);
                expected.push_back(spelling.held);
                expected.push_back(spelling.listed);
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(t.executables), expected);
        if (ignores_case) {
            EXPECT_EQ(read_file(t.manifest), saved);
        }
    }
}

TEST(file_updater_test, excluded_names_are_skipped)
{
    site s;
    s.put("a", "aaa", hash_word(1));
    s.put("b", "bbb", hash_word(2));
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    target t;
    temp_dir config;
    write_file(config.file("exclude.lst"), "# not these\n\n  b\n");

    update_result run;
    run_by_name(t, nginx.port(), run, [&](tarq_file_updater& u) {
        EXPECT_EQ(u.use_local_exclude_manifest(config.file("exclude.lst").c_str()), 1);
    });
    EXPECT_EQ(run.files_updated, 1);
    EXPECT_TRUE(run.log.has("Skipping file 'b'."));
    EXPECT_TRUE(run.log.has("One file to update."));
    EXPECT_FALSE(file_exists(t.file("b")));
}

// The status lines that every entry of the remote list can cause (excluded,
// missing) are written for the first few of each kind, then counted in
// one line before the downloads begin.
TEST(file_updater_test, lines_that_every_entry_can_cause_are_bounded)
{
    const int files = reports_per_kind_max + 6;
    site s;
    std::string exclude;
    for (int i = 0; i < files; ++i) {
        s.put("f" + std::to_string(i), "x", hash_word(i));
        exclude += "f" + std::to_string(i) + "\n";
    }
    nginx_fixture nginx(s.root.path());
    ASSERT_TRUE(nginx.running());
    target t;
    temp_dir config;
    write_file(config.file("exclude.lst"), exclude);
    struct case_t {
        const char* what;
        bool excluded;
        const char* line; // the start of each such line
        std::string summary;
        const char* next; // the line right after the summary
    } cases[] = {
        { "every file excluded", true, "Skipping file '",
          "6 more reports of the kind \"Skipping file\" were not written.", "Everything appears to be up to date already." },
        { "every file missing", false, "File 'f",
          "6 more reports of the kind \"File missing, should update\" were not written.", "26 files to update." },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        update_result run;
        run_by_name(t, nginx.port(), run, [&](tarq_file_updater& u) {
            if (c.excluded)
                u.use_local_exclude_manifest(config.file("exclude.lst").c_str());
        });
        int count = 0;
        for (const std::string& line : run.log.lines)
            count += line.rfind(c.line, 0) == 0;
        EXPECT_EQ(count, reports_per_kind_max);
        auto summary = std::find(run.log.lines.begin(), run.log.lines.end(), c.summary);
        ASSERT_NE(summary, run.log.lines.end());
        ASSERT_NE(summary + 1, run.log.lines.end());
        EXPECT_EQ(summary[1], c.next);
        EXPECT_EQ(run.files_updated, c.excluded ? 0 : files);
    }
}

// The line that says why goes where the caller asked for it: to the
// callback for the last words when there is one, else to status_fn.
TEST(file_updater_death_test, a_manifest_that_cannot_be_saved_ends_the_process)
{
    temp_dir bodies;
    write_file(bodies.file("x"), "xx");
    scripted_server server("{\"/dl/ok\": {\"body_file\": \"" + bodies.file("x") + "\"}}");
    ASSERT_TRUE(server.running());
    target t;
    mkdir(t.executables.c_str(), 0700);
    write_file(t.file("not_a_directory"), "");

    for (bool ending_callback : {false, true}) {
        SCOPED_TRACE(ending_callback ? "with a callback for the last words" : "with status_fn alone");
        EXPECT_EXIT(
            {
                // The end must skip exit handlers and static destructors,
                // which the launcher's main thread may still be using: were
                // they run, this one would change the status.
                atexit([] { _exit(7); });
                tarq_file_updater updater;
                updater.status_fn = [](void*, const char* text) { fprintf(stderr, "status: %s\n", text); };
                if (ending_callback)
                    updater.ending_status_fn = [](void*, const char* text) { fprintf(stderr, "ending: %s\n", text); };
                updater.server_port = server.port();
                updater.set_download_target_directory(t.executables.c_str());
                updater.set_download_tmp_filename(t.tmp.c_str());
                updater.use_local_manifest(t.file("not_a_directory/update_manifest.lst").c_str());
                entry_list entries;
                entries.add(hash_word(5), 2, "ok");
                updater.update("127.0.0.1", "/dl", entries.array);
            },
            ::testing::ExitedWithCode(1),
            std::string(ending_callback ? "ending" : "status") + ": Error - unable to save manifest file.  Bailing out.");
    }
}

} // namespace
