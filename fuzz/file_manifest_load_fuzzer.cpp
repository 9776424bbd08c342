// pvk_file_manifest::load_file on arbitrary file bytes.  Besides crashes it
// checks the promises that the updater and the boot rely on: the list and
// the name index agree; a damaged line costs only itself (the entries are
// those of the good lines, each name once, the damaged ones and the repeated
// names are counted); a loaded manifest
// saved and loaded again gives the same entries; and pruning the entries of
// vanished files keeps only names that lie inside the target directory,
// however the file spells them.  The directory ignores case for inputs of
// odd length: then names of one folded form are one file.

#include "fuzz_support.h"
#include "manifest_fuzz_check.h"
#include "manifest_name_fold.h"
#include "pvk_file_manifest.h"
#include "tarq_core.h"

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using fuzz_support::fail;

namespace {

std::string work_dir;    // holds the manifest files
std::string target_dir;  // the download directory that pruning looks in
std::string target_real; // its resolved path, with a trailing '/'
tarq_private_directory target_files; // held open, as the updater holds it

void make_file(const std::string& path)
{
    if (FILE* f = fopen(path.c_str(), "wb"))
        fclose(f);
}

struct entry_t {
    std::string hash, name;
    int size;
    bool operator==(const entry_t& o) const { return hash == o.hash && name == o.name && size == o.size; }
};

std::vector<entry_t> entries_of(const pvk_file_manifest& manifest)
{
    std::vector<entry_t> list;
    for (const pvk_file_manifest_entry* e = manifest.entry_list; e; e = e->next) {
        if (!e->name || !e->hash)
            fail("a loaded entry without a name or hash");
        list.push_back({ e->hash, e->name.c_str(), e->size });
    }
    return list;
}

void check_index(pvk_file_manifest& manifest)
{
    for (const pvk_file_manifest_entry* e = manifest.entry_list; e; e = e->next) {
        const pvk_file_manifest_entry* found = manifest.get(e);
        if (!found || strcmp(found->name, e->name) != 0)
            fail("an entry of the list is not in the index");
    }
}

// What loading the bytes must give: every line (a CR, LF or NUL ends one)
// parsed on its own, each bad line costing only itself.  A line that fills
// the reader's manifest_line_bytes - 1 characters may have been cut, and is
// bad too, parsed or not; so is a line naming a file that an earlier line
// names.  The bad lines are counted.
std::vector<entry_t> model_load(const unsigned char* data, size_t size, int damaged,
                                const manifest_directory& directory)
{
    std::vector<entry_t> list;
    std::set<std::string> names;
    int bad = 0;
    for (size_t at = 0; at < size;) {
        size_t end = at;
        while (end < size && data[end] != '\n' && data[end] != '\r' && data[end] != 0)
            ++end;
        std::string line(reinterpret_cast<const char*>(data + at), end - at);
        pvk_file_manifest_entry* entry = nullptr;
        if (line.size() >= (size_t)manifest_line_bytes - 1
            || parse_manifest_entry("file manifest", line.c_str(), directory, &entry) != manifest_line_read)
            ++bad;
        std::string key = entry ? entry->name.c_str() : "";
        if (entry && directory.name_case() == manifest_case_ignored)
            manifest_name_fold(entry->name, strlen(entry->name), key);
        if (entry && !names.insert(key).second) {
            ++bad;
        } else if (entry) {
            list.push_back({ entry->hash, entry->name.c_str(), entry->size });
        }
        delete entry;
        at = end + 1;
    }
    if (bad != damaged)
        fail("the damaged lines are not counted as such");
    return list;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::log_to_nowhere();
    // tmpfs where there is one: every save syncs its file.
    char pattern[] = "/dev/shm/manifest_fuzz_XXXXXX";
    char fallback[] = "/tmp/manifest_fuzz_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir)
        dir = mkdtemp(fallback);
    if (!dir)
        fail("no work directory");
    work_dir = dir;
    // target/ holds a file, a file in a sub-directory, a directory and
    // links to a regular file beside target/, where no name may reach.
    target_dir = work_dir + "/target";
    mkdir(target_dir.c_str(), 0700);
    mkdir((target_dir + "/sub").c_str(), 0700);
    mkdir((target_dir + "/dir").c_str(), 0700);
    make_file(target_dir + "/a");
    make_file(target_dir + "/sub/b");
    make_file(work_dir + "/outside");
    if (symlink("../outside", (target_dir + "/link").c_str()) != 0 ||
        symlink("..", (target_dir + "/up").c_str()) != 0)
        fail("no links in the target directory");
    if (!target_files.open(target_dir.c_str(), path_must_exist))
        fail("the target directory is refused");
    char real[PATH_MAX];
    if (!realpath(target_dir.c_str(), real))
        fail("no target directory");
    target_real = std::string(real) + "/";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    std::string input_path = work_dir + "/update_manifest.lst";
    FILE* f = fopen(input_path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        fail("cannot write the input file");

    const manifest_directory& directory = fuzz_support::executables_directory(size % 2);
    pvk_file_manifest loaded;
    int damaged = 0;
    int count = loaded.load_file(input_path.c_str(), directory, &damaged);
    std::vector<entry_t> entries = entries_of(loaded);
    if (count < 0 || (size_t)count != entries.size())
        fail("the count differs from the list");
    if (!(model_load(data, size, damaged, directory) == entries))
        fail("the entries differ from those of the file's good lines");
    check_index(loaded);

    std::string saved_path = work_dir + "/saved.lst";
    if (loaded.save_file(saved_path.c_str()) != 1)
        fail("a loaded manifest cannot be saved");
    // Whatever the file held, what was loaded from it saves and loads again
    // whole: no entry is cut, none lost, no line refused.
    pvk_file_manifest reloaded;
    int refused = 0;
    if (reloaded.load_file(saved_path.c_str(), directory, &refused) != (int)entries.size() || refused ||
        !(entries_of(reloaded) == entries))
        fail("a saved manifest reads back differently");

    int kept = loaded.remove_entries_for_deleted_files(target_files);
    if (kept < 0 || (size_t)kept != entries_of(loaded).size())
        fail("the kept count differs from the list");
    check_index(loaded);
    for (const pvk_file_manifest_entry* e = loaded.entry_list; e; e = e->next) {
        char real[PATH_MAX];
        std::string path = target_dir + "/" + e->name.c_str();
        if (!realpath(path.c_str(), real) || std::string(real).compare(0, target_real.size(), target_real) != 0)
            fail("a kept entry names a file outside the target directory");
    }
    return 0;
}
