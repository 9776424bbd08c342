// The remote manifest fetch: compressed text in, entries out in the server's
// order, whatever the framing and however the bytes are cut into blocks.
#include "http_fetch_remote_manifest_data.h"

#include "nginx_fixture.h"
#include "tarq_bounded_reports.h"
#include "tarq_client_debug_log.h"
#include "scripted_server.h"
#include "test_support.h"
#include "updater_test_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <vector>

namespace {

struct entry_t {
    std::string hash;
    int size;
    std::string name;
    bool operator==(const entry_t& o) const { return hash == o.hash && size == o.size && name == o.name; }
};

std::ostream& operator<<(std::ostream& out, const entry_t& e)
{
    return out << "{" << e.hash << " " << e.size << " '" << e.name << "'}";
}

std::vector<entry_t> entries_of(const http_fetch_remote_manifest_data& fetcher)
{
    std::vector<entry_t> entries;
    for (const pvk_file_manifest_entry* e = fetcher.entry_list; e; e = e->next)
        entries.push_back({ e->hash, e->size, e->name.c_str() });
    return entries;
}

// A manifest with what servers really publish: comments, empty lines,
// names with blanks, a padded size, tabs.
const std::string sample_text = "# client builds\n"
                                "\n" +
                                hash_word(1) + "   1234 client_1.0\n" + hash_word(2) +
                                " 99 dir/with blanks \n"
                                "   # indented comment\n" +
                                hash_word(3) + "\t5\ttabbed_build\n";
const std::vector<entry_t> sample_entries = {
    { hash_word(1), 1234, "client_1.0" },
    { hash_word(2), 99, "dir/with blanks " },
    { hash_word(3), 5, "tabbed_build" },
};

typedef std::vector<std::pair<int64_t, int64_t>> progress_list;

int record_progress(void* context, int64_t received, int64_t expected)
{
    ((progress_list*)context)->push_back({ received, expected });
    return 0;
}

// Fetches /m.gz from a scripted server that answers with `response`, in
// which BODY stands for a file of `dir` holding `body`.
int fetch_scripted(http_fetch_remote_manifest_data& fetcher, const temp_dir& dir, const std::string& body,
                   std::string response)
{
    write_file(dir.file("m.gz"), body);
    size_t at = response.find("BODY");
    if (at != std::string::npos)
        response.replace(at, 4, "\"" + dir.file("m.gz") + "\"");
    scripted_server server("{\"/m.gz\": " + response + "}");
    EXPECT_TRUE(server.running());
    return fetcher.fetch("127.0.0.1", server.port(), 0, "/m.gz");
}

TEST(remote_manifest_test, gzip_and_zlib_manifests_give_the_same_entries)
{
    temp_dir root;
    mkdir(root.file("downloads").c_str(), 0700);
    std::string gzip_body = deflate_text(sample_text, gzip_format);
    write_file(root.file("downloads/manifest.txt.gz"), gzip_body);
    write_file(root.file("downloads/manifest.txt.z"), deflate_text(sample_text, zlib_format));
    write_file(root.file("downloads/manifest.txt"), sample_text);
    nginx_fixture nginx(root.path());
    ASSERT_TRUE(nginx.running());

    for (const char* path : { "/downloads/manifest.txt.gz", "/downloads/manifest.txt.z" }) {
        SCOPED_TRACE(path);
        http_fetch_remote_manifest_data fetcher(plain_directory());
        progress_list progress;
        fetcher.progress_fn = record_progress;
        fetcher.callback_context = &progress;
        EXPECT_EQ(fetcher.fetch("127.0.0.1", nginx.port(), 0, path), 3);
        EXPECT_EQ(fetcher.entry_count, 3);
        EXPECT_EQ(entries_of(fetcher), sample_entries);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().first, progress.back().second); // compressed bytes, all of them
    }

    log_capture log;
    http_fetch_remote_manifest_data fetcher(plain_directory());
    EXPECT_EQ(fetcher.fetch("127.0.0.1", nginx.port(), 0, "/downloads/manifest.txt"), -1);
    EXPECT_TRUE(log.contains("Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate "
                             "failed?"));
}

// Text long enough that lines straddle every 64 KiB piece of inflated
// output, and the entries it holds.
std::string long_text(std::vector<entry_t>& entries)
{
    std::string text;
    for (int i = 0; text.size() < 3 * remote_manifest_inflate_bytes; ++i) {
        entry_t e = { hash_word(i), i * 37, "builds/client_" + std::string(i % 23, 'x') + std::to_string(i) };
        entries.push_back(e);
        text += manifest_line(e.hash, e.size, e.name);
    }
    return text;
}

TEST(remote_manifest_test, lines_cut_across_blocks_and_inflate_pieces_parse_once_whole)
{
    std::vector<entry_t> expected;
    std::string text = long_text(expected);
    // The cut that matters: a line runs across the end of the first 64 KiB.
    size_t line_start = text.rfind('\n', remote_manifest_inflate_bytes - 1) + 1;
    ASSERT_GT(text.find('\n', line_start), (size_t)remote_manifest_inflate_bytes);
    std::string compressed = deflate_text(text);

    // One block (all pieces of inflated output come from one call), the
    // 8192-byte blocks of the network, and single bytes.
    for (size_t block : { compressed.size(), (size_t)8192, (size_t)1 }) {
        SCOPED_TRACE(block);
        http_fetch_remote_manifest_data fetcher(plain_directory());
        ASSERT_EQ(fetcher.reset(), 1);
        for (size_t at = 0; at < compressed.size(); at += block) {
            size_t count = std::min(block, compressed.size() - at);
            // Another gzip member may follow the last block: only the body's
            // end ends the reading.
            ASSERT_EQ(http_fetch_remote_manifest_data::download_data_callback(
                          &fetcher, (const unsigned char*)compressed.data() + at, (int)count),
                      1);
        }
        fetcher.zlib_decompress_finish();
        EXPECT_EQ(fetcher.entry_count, (int)expected.size());
        EXPECT_TRUE(entries_of(fetcher) == expected);
    }

    // The same through a server that sends it in small pieces.
    temp_dir dir;
    write_file(dir.file("m.gz"), compressed);
    scripted_server server("{\"/m.gz\": {\"body_file\": \"" + dir.file("m.gz") +
                           "\", \"framing\": \"chunked\", \"write_size\": 1500, \"write_delay_ms\": 1}}");
    ASSERT_TRUE(server.running());
    http_fetch_remote_manifest_data fetcher(plain_directory());
    EXPECT_EQ(fetcher.fetch("127.0.0.1", server.port(), 0, "/m.gz"), (int)expected.size());
    EXPECT_TRUE(entries_of(fetcher) == expected);
}

TEST(remote_manifest_test, a_last_line_without_lf_counts_whatever_frames_the_body)
{
    temp_dir dir;
    std::string text = manifest_line(hash_word(1), 10, "first") + hash_word(2) + " 20 last";
    write_file(dir.file("m.gz"), deflate_text(text));
    struct case_t {
        const char* name;
        const char* framing;
    } cases[] = {
        { "content length", "length" },
        { "chunked", "chunked" },
        { "to the close", "close" },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server server(std::string("{\"/m.gz\": {\"body_file\": \"") + dir.file("m.gz") +
                               "\", \"chunk_size\": 5, \"framing\": \"" + c.framing + "\"}}");
        ASSERT_TRUE(server.running());
        http_fetch_remote_manifest_data fetcher(plain_directory());
        EXPECT_EQ(fetcher.fetch("127.0.0.1", server.port(), 0, "/m.gz"), 2);
        std::vector<entry_t> expected = { { hash_word(1), 10, "first" }, { hash_word(2), 20, "last" } };
        EXPECT_EQ(entries_of(fetcher), expected);
    }
}

TEST(remote_manifest_test, broken_manifests_and_responses_give_no_entries)
{
    temp_dir dir;
    std::string good = manifest_line(hash_word(1), 10, "a") + manifest_line(hash_word(2), 20, "b");
    struct case_t {
        const char* name;
        std::string body;       // written to the body file
        const char* response;   // BODY stands for the body file
        int result;
        int entries_left;       // -1: not examined
        const char* report;
    } cases[] = {
        { "syntax error mid-way", deflate_text(manifest_line(hash_word(1), 10, "a") + "nothex 5 b\n" + good),
          R"({"body_file": BODY})", -1, 0, "Syntax error in downloaded data - bad or missing hash field for line:" },
        { "syntax error in a last line without LF", deflate_text(good + hash_word(3) + " 7"),
          R"({"body_file": BODY})", 0, 0, "Syntax error in downloaded data - missing file name for line:" },
        { "empty body", "", R"({"body_file": BODY})", 0, 0, nullptr },
        { "not compressed", good, R"({"body_file": BODY})", -1, -1,
          "Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?" },
        { "404", "", R"({"status": 404, "body": "no such manifest"})", -1, -1,
          "download failed in callback mode." },
        { "cut short", deflate_text(good), R"({"body_file": BODY, "send_bytes": 20})", -1, -1,
          "connection ended before the whole body arrived." },
        // The HTTP body is whole, the compressed data in it is not.
        { "compressed data cut short", deflate_text(good).substr(0, deflate_text(good).size() - 12),
          R"({"body_file": BODY})", -1, -1,
          "Error in http_fetch_remote_manifest_data::fetch(), the compressed manifest is cut short." },
        { "cut short where the close ends the body", deflate_text(good),
          R"({"body_file": BODY, "framing": "close", "send_bytes": 30})", -1, -1,
          "Error in http_fetch_remote_manifest_data::fetch(), the compressed manifest is cut short." },
        { "reset", deflate_text(good), R"({"body_file": BODY, "send_bytes": 20, "end": "reset"})", -1, -1,
          "blocking read failed, not all bytes read." },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log;
        http_fetch_remote_manifest_data fetcher(plain_directory());
        EXPECT_EQ(fetch_scripted(fetcher, dir, c.body, c.response), c.result);
        if (c.entries_left >= 0) {
            EXPECT_EQ(fetcher.entry_count, c.entries_left);
            EXPECT_EQ(fetcher.entry_list == NULL, c.entries_left == 0);
        }
        if (c.report) {
            EXPECT_TRUE(log.contains(c.report)) << log.text();
        }
    }
}

} // namespace

namespace {

// `count` entries of the shortest kind.
std::string many_entries(int count)
{
    std::string text;
    char line[40];
    for (int i = 0; i < count; ++i)
        text.append(line, (size_t)snprintf(line, sizeof line, "%010x 1 %x\n", i, i));
    return text;
}

// A gzip body of one entry and then comment lines, exactly `bytes` of text
// in all, compressed as it is made (the text itself is never held).
std::string gzip_of_size(size_t bytes)
{
    std::string text = manifest_line(hash_word(1), 10, "build");
    const std::string comment = "#" + std::string(3998, 'c') + "\n";
    z_stream stream = {};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, gzip_format, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    unsigned char piece[65536];
    for (size_t made = 0; made < bytes;) {
        if (text.empty())
            text = bytes - made >= comment.size() ? comment : "#" + std::string(bytes - made - 2, 'c') + "\n";
        made += text.size();
        stream.next_in = (Bytef*)text.data();
        stream.avail_in = (uInt)text.size();
        int flush = made < bytes ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = piece;
            stream.avail_out = sizeof piece;
            deflate(&stream, flush);
            out.append((const char*)piece, sizeof piece - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in));
        text.clear();
    }
    deflateEnd(&stream);
    return out;
}

TEST(remote_manifest_test, a_manifest_past_its_limits_is_refused_whole)
{
    const int max = remote_manifest_max_entries;
    const uint64_t max_bytes = remote_manifest_max_inflated_bytes;
    const std::string too_many = "Error in http_fetch_remote_manifest_data::fetch(), the remote manifest has more "
                                 "entries than 200000.";
    const std::string too_big = "Error in http_fetch_remote_manifest_data::fetch(), the remote manifest inflates "
                                "to more bytes than 16777216.";
    const std::string most = many_entries(max);
    const std::string one_more = most + "0123456789 1 last\n";
    const std::string skipped = "0123456789 1 carriage\rreturn\n";
    struct case_t {
        const char* name;
        std::string body;
        int result;
        const std::string* report;
    } cases[] = {
        { "as many entries as allowed", deflate_text(most), max, nullptr },
        { "one entry more", deflate_text(one_more), -1, &too_many },
        { "one entry more, the last without LF", deflate_text(one_more.substr(0, one_more.size() - 1)), -1,
          &too_many },
        { "as much text as allowed", gzip_of_size(max_bytes), 1, nullptr },
        { "one byte more", gzip_of_size(max_bytes + 1), -1, &too_big },
        // A skipped entry is reported like a taken one, and counts like one.
        { "as many entries as allowed, one of them skipped", deflate_text(many_entries(max - 1) + skipped), max - 1,
          nullptr },
        { "one entry more, one of them skipped", deflate_text(many_entries(max - 1) + skipped + "0123456789 1 x\n"),
          -1, &too_many },
    };
    temp_dir dir;
    std::string routes;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::string file = dir.file(std::to_string(i) + ".gz");
        write_file(file, cases[i].body);
        routes += std::string(i ? ", " : "") + "\"/" + std::to_string(i) + ".gz\": {\"body_file\": \"" + file + "\"}";
    }
    scripted_server server("{" + routes + "}");
    ASSERT_TRUE(server.running());
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const case_t& c = cases[i];
        SCOPED_TRACE(c.name);
        log_capture log;
        http_fetch_remote_manifest_data fetcher(plain_directory());
        EXPECT_EQ(fetcher.fetch("127.0.0.1", server.port(), 0, ("/" + std::to_string(i) + ".gz").c_str()), c.result);
        if (c.report) {
            EXPECT_EQ(fetcher.entry_list, nullptr);
            EXPECT_EQ(fetcher.entry_count, 0);
            EXPECT_TRUE(log.contains(*c.report)) << log.text();
        }
    }
}

const std::string trailing = "Warning in http_fetch_remote_manifest_data::fetch(), bytes follow the end of the "
                             "compressed manifest; they are not read.";
const std::string cut_short = "Error in http_fetch_remote_manifest_data::fetch(), the compressed manifest is cut "
                              "short.";
const std::string broken = "Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?";

// The bytes as JSON text for the scripted server: each byte one character.
std::string json_bytes(const std::string& bytes)
{
    std::string text;
    char escaped[8];
    for (unsigned char c : bytes) {
        snprintf(escaped, sizeof escaped, "\\u%04x", c);
        text += escaped;
    }
    return text;
}

// The manifest is whole where its compressed data ends, whatever the HTTP
// framing says: at the end of a zlib stream, or at the first bytes after a
// gzip member that do not begin another.  Bytes after that end are not read
// (one report), so that neither junk nor bytes without end can hold the
// fetch or cost the manifest.  A body that never reaches that end is
// bounded by its bytes.
TEST(remote_manifest_test, reading_ends_with_the_compressed_data)
{
    const std::string text = manifest_line(hash_word(1), 10, "first") + manifest_line(hash_word(2), 20, "second");
    const std::vector<entry_t> entries = { { hash_word(1), 10, "first" }, { hash_word(2), 20, "second" } };
    const std::string too_long = "Error in http_fetch_remote_manifest_data::fetch(), the remote manifest has a body "
                                 "of more bytes than 17055744.";
    const std::string too_slow = "Error in tarq_http_downloader::download(), fewer than 1024 bytes moved within "
                                 "1000 ms, below the low-speed limit.  Aborting download.";
    // A gzip header, then (the "endless" bytes below) empty stored blocks
    // that are never the last: they inflate to nothing at all.
    const std::string gzip_header("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
    const std::string empty_stored_blocks = json_bytes(std::string("\0\0\0\xff\xff", 5));
    const std::string junk(10000, 'j');
    const std::string gzip = deflate_text(text);
    const std::string zlib = deflate_text(text, zlib_format);
    const std::string more_than_sent = std::to_string(zlib.size() + 100);
    struct case_t {
        const char* name;
        std::string body;
        std::string response; // BODY stands for the body file
        int result;
        const std::string& report;
        int reports; // how often
    } cases[] = {
        { "junk within the length", gzip + junk, R"({"body_file": BODY})", 2, trailing, 1 },
        { "junk within the length, after a pause", gzip + junk,
          R"({"body_file": BODY, "pause_at": 40, "pause_ms": 200})", 2, trailing, 1 },
        // The data ends inside a chunk.
        { "junk in chunks", gzip + junk, R"({"body_file": BODY, "framing": "chunked", "chunk_size": 7})", 2,
          trailing, 1 },
        // Another member might follow a gzip member, so the junk is waited
        // for, and seen.
        { "junk without end, where the close ends the body", gzip,
          R"({"body_file": BODY, "framing": "close", "endless": "junk"})", 2, trailing, 1 },
        // The close that ends the body never comes, and another member
        // might yet: the manifest is never known whole.
        { "gzip, the connection held open where the close ends the body", gzip,
          R"({"body_file": BODY, "framing": "close", "end": "hold"})", -1, too_slow, 1 },
        // A zlib stream is the whole of the data.
        { "zlib, the connection held open where the close ends the body", zlib,
          R"({"body_file": BODY, "framing": "close", "end": "hold"})", 2, trailing, 0 },
        { "zlib, under a length that announces more", zlib,
          R"({"body_file": BODY, "content_length": )" + more_than_sent + R"(, "end": "hold"})", 2, trailing, 1 },
        { "empty stored blocks without end", gzip_header,
          R"({"body_file": BODY, "framing": "close", "endless": ")" + empty_stored_blocks + R"("})", -1, too_long,
          1 },
        { "empty stored blocks under a length past the limit", gzip_header,
          R"({"body_file": BODY, "content_length": 100000000000, "endless": ")" + empty_stored_blocks + R"("})", -1,
          too_long, 1 },
        // Each member is 20 bytes of body: the body limit bounds how many.
        { "empty members without end", deflate_text(""),
          R"({"body_file": BODY, "framing": "close", "endless": ")" + json_bytes(deflate_text("")) + R"("})", -1,
          too_long, 1 },
    };
    temp_dir dir;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log;
        http_fetch_remote_manifest_data fetcher(plain_directory());
        fetcher.low_speed.window_ms = 1000;
        EXPECT_EQ(fetch_scripted(fetcher, dir, c.body, c.response), c.result);
        if (c.result >= 0) {
            EXPECT_EQ(entries_of(fetcher), entries);
        }
        std::string logged = log.text();
        int reports = 0;
        for (size_t at = 0; (at = logged.find(c.report, at)) != std::string::npos; ++at)
            ++reports;
        EXPECT_EQ(reports, c.reports) << logged;
    }
}

// The body, framed by its length, fed to the fetcher as the downloader
// feeds it, in blocks of `block` bytes, until the fetcher wants no more;
// then what fetch gives.
int feed_body(http_fetch_remote_manifest_data& fetcher, const std::string& body, size_t block)
{
    EXPECT_EQ(fetcher.reset(), 1);
    int result = 1;
    size_t at = 0;
    for (; at < body.size() && result == 1; at += block)
        result = http_fetch_remote_manifest_data::download_data_callback(
            &fetcher, (const unsigned char*)body.data() + at, (int)std::min(block, body.size() - at));
    return fetcher.finish_fetch(result != 0, (int64_t)(body.size() - std::min(at, body.size())));
}

// A gzip body is a series of members, each read in turn and their texts
// joined, as gzip -dc reads them (RFC 1952 section 2.2), however the body is
// cut into blocks.  Reading stops at the first bytes that do not begin a
// member, with one report; a member begun and not ended is a manifest cut
// short.
TEST(remote_manifest_test, every_gzip_member_is_read)
{
    const std::string first = manifest_line(hash_word(1), 10, "first");
    const std::string second = manifest_line(hash_word(2), 20, "second");
    const std::vector<entry_t> both = { { hash_word(1), 10, "first" }, { hash_word(2), 20, "second" } };
    const std::vector<entry_t> none;
    const std::string gz_first = deflate_text(first);
    const std::string gz_second = deflate_text(second);
    std::string bad_check = gz_second;
    bad_check[bad_check.size() - 6] ^= 1; // a bit of its CRC-32
    struct case_t {
        const char* name;
        std::string body;
        int result;
        std::vector<entry_t> entries;
        std::string report; // "" for none
    } cases[] = {
        { "two members", gz_first + gz_second, 2, both, "" },
        { "a line that runs on into the next member",
          deflate_text(first + second.substr(0, 9)) + deflate_text(second.substr(9)), 2, both, "" },
        { "empty members among them", deflate_text("") + gz_first + deflate_text("") + gz_second + deflate_text(""),
          2, both, "" },
        { "junk after the members", gz_first + gz_second + "junk", 2, both, trailing },
        // Read no further than any junk: padding is not told from junk
        // that starts with a zero byte without reading to its end.
        { "zero padding after the members", gz_first + gz_second + std::string(512, '\0'), 2, both, trailing },
        { "the magic's first byte, then junk", gz_first + gz_second + "\x1fjunk", 2, both, trailing },
        // RFC 1950: one zlib stream, nothing after it.
        { "a gzip member after a zlib stream", deflate_text(first, zlib_format) + gz_second, 1,
          { { hash_word(1), 10, "first" } }, trailing },
        { "the magic's first byte ending the body", gz_first + "\x1f", -1, none, cut_short },
        { "a member's header cut short", gz_first + gz_second.substr(0, 5), -1, none, cut_short },
        { "a member without its check sum", gz_first + gz_second.substr(0, gz_second.size() - 8), -1, none,
          cut_short },
        { "a member with a wrong check sum", gz_first + bad_check, -1, none, broken },
        { "the magic, then no deflate data", gz_first + "\x1f\x8bjunk", -1, none, broken },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t block : { c.body.size(), (size_t)1 }) {
            log_capture log(debug_level_errors);
            http_fetch_remote_manifest_data fetcher(plain_directory());
            EXPECT_EQ(feed_body(fetcher, c.body, block), c.result) << "blocks of " << block;
            if (c.result >= 0) {
                EXPECT_EQ(entries_of(fetcher), c.entries) << "blocks of " << block;
            }
            EXPECT_EQ(log.text(), c.report.empty() ? "" : c.report + "\n") << "blocks of " << block;
        }
    }
}

// However many lines the server sends that are skipped, a fetch writes the
// first reports of each kind and then their count, at its end.
TEST(remote_manifest_test, reports_of_a_fetch_are_bounded)
{
    const int lines = reports_per_kind_max + 30;
    const std::string cr = "Entry skipped in downloaded data - carriage return inside the entry for line:";
    const std::string directory = "Entry skipped in downloaded data - file name of a directory for line:";
    std::string text = manifest_line(hash_word(1), 10, "kept");
    std::string expected;
    for (int i = 0; i < lines; ++i) {
        std::string cr_line = hash_word(2) + " 1\r5 cr" + std::to_string(i);
        std::string directory_line = hash_word(3) + " 5 dir" + std::to_string(i) + "/";
        text += cr_line + "\n" + directory_line + "\n";
        if (i < reports_per_kind_max)
            expected += cr + " '" + log_shown(cr_line) + "'\n" + directory + " '" + directory_line + "'\n";
    }
    for (const std::string* kind : { &cr, &directory })
        expected += "30 more reports of the kind \"" + *kind + "\" were not written.\n";
    temp_dir dir;
    log_capture log(debug_level_errors);
    http_fetch_remote_manifest_data fetcher(plain_directory());
    EXPECT_EQ(fetch_scripted(fetcher, dir, deflate_text(text), R"({"body_file": BODY})"), 1);
    // Written when the fetch ends, not when the fetcher goes.
    EXPECT_EQ(log.text(), expected);
}

// A CR right before the LF belongs to the line end, as in text made where
// lines end in CR LF; a CR anywhere else stays in the line, and its entry
// is skipped.  However the text is cut into blocks.
TEST(remote_manifest_test, cr_lf_ends_a_line)
{
    auto skipped = [](const std::string& line) {
        return "Entry skipped in downloaded data - carriage return inside the entry for line: '" + log_shown(line) +
               "'\n";
    };
    struct case_t {
        const char* name;
        std::string text;
        std::vector<entry_t> entries;
        std::string report;
    } cases[] = {
        { "CR LF line ends", "# builds\r\n\r\n" + hash_word(1) + " 10 first\r\n" + hash_word(2) + " 20 last\r\n",
          { { hash_word(1), 10, "first" }, { hash_word(2), 20, "last" } }, "" },
        { "a last line without a line end", hash_word(1) + " 10 first\r\n" + hash_word(2) + " 20 last",
          { { hash_word(1), 10, "first" }, { hash_word(2), 20, "last" } }, "" },
        { "a CR before the CR LF", hash_word(1) + " 10 first\r\r\n" + hash_word(2) + " 20 last\r\n",
          { { hash_word(2), 20, "last" } }, skipped(hash_word(1) + " 10 first\r") },
        { "a CR inside the name", hash_word(1) + " 10 fi\rrst\r\n", {}, skipped(hash_word(1) + " 10 fi\rrst") },
        { "a CR inside the size", hash_word(1) + " 1\r16673 first\r\n", {},
          skipped(hash_word(1) + " 1\r16673 first") },
        // Not before an LF: the line does not end there.
        { "a CR ending the text", hash_word(1) + " 10 first\r", {}, skipped(hash_word(1) + " 10 first\r") },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::string compressed = deflate_text(c.text);
        for (size_t block : { compressed.size(), (size_t)1 }) {
            log_capture log(debug_level_errors);
            http_fetch_remote_manifest_data fetcher(plain_directory());
            ASSERT_EQ(fetcher.reset(), 1);
            for (size_t at = 0; at < compressed.size(); at += block)
                ASSERT_NE(http_fetch_remote_manifest_data::download_data_callback(
                              &fetcher, (const unsigned char*)compressed.data() + at,
                              (int)std::min(block, compressed.size() - at)),
                          0);
            fetcher.parse_last_line();
            fetcher.zlib_decompress_finish();
            EXPECT_EQ(entries_of(fetcher), c.entries) << "blocks of " << block;
            EXPECT_EQ(log.text(), c.report) << "blocks of " << block;
        }
    }
}

} // namespace
