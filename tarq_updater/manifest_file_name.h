#ifndef MANIFEST_FILE_NAME_H
#define MANIFEST_FILE_NAME_H

#include "buffer.h"
#include "tarq_bounded_reports.h"
#include "tarq_core.h"

#include <cstddef>
#include <string>
#include <vector>

// Manifest names come off the network and become paths under a target
// directory, request targets on the server and names in the local manifest
// and bootname.txt.  Every one of them is read in one canonical form, made
// where the manifest line is parsed: the name split into components at '/'
// and '\\' (the separator of other platforms; exFAT and FAT hold none in a
// name), "." and empty
// components dropped, the rest joined by '/'.  So "./a", ".//a", "/a" and
// "\\a" are all the file "a", as the file system finds it.  A leading
// separator is an empty component like any other: "/a" is the file "a"
// under the target directory, as it always was.
//
// The parse (manifest_directory::parse_name) is the one place a name is
// judged, for the remote manifest, the local manifest file and the exclude
// manifest alike, and the only maker of a manifest_name: whatever holds one
// holds a file strictly inside the directory that is none of the files the
// directory's owner keeps there.  The one path maker (manifest_file_path)
// and the one request maker (manifest_request_target) take nothing else.

// FAT gives each long name a short one of at most this many characters
// before the dot and this many after it ("UPDATE~1.LST"), and finds the
// file under either; one made with a hash ("UP3F2A~1.LST") keeps only this
// many characters of the long name.
constexpr size_t manifest_short_name_base_chars = 8;
constexpr size_t manifest_short_name_extension_chars = 3;
constexpr size_t manifest_short_name_hashed_base_chars = 2;

// What a text is, read as a path under the target directory.
enum manifest_name_kind {
    // A file strictly inside the directory.
    manifest_name_file = 0,
    // It has a ".." component: refused, wherever it would lead.
    manifest_name_climbs = 1,
    // It names a directory: its last component is empty or "." (a trailing
    // separator, "a/."), or it has no component at all ("", "/", ".").
    // Making its "file" would make a directory where a file belongs.
    manifest_name_directory = 2,
    // The canonical form does not fit the Buffer (a name of some 6000
    // characters; the parser never gives one).
    manifest_name_too_long = 3,
    // It reaches one of the files the directory's owner keeps there (the
    // local manifest, the temporary download file, the lock): it is one, or
    // lies under or above one, as the directory's file system might find it
    // (letter case ignored, trailing dots and blanks dropped, a FAT short
    // name taken for the long one).
    manifest_name_own_file = 4,
    // It is not well-formed UTF-8 (manifest_name_is_utf8).  A file system
    // that stores names as UTF-16 reads such a name leniently or not at
    // all: exfat-fuse takes an overlong form for its character and an
    // encoded NUL for the end of the name, so "lock.tmp\xc0\x80x" is the
    // lock there and "a\xc0\xafb" an entry with a '/' in its name.  Such a
    // name is refused whatever the directory: what it names is the driver's
    // guess.
    manifest_name_not_utf8 = 5,
};

// The kind of the text; for a file (manifest_name_file) its canonical form
// goes to *canonical when that is not NULL; it is never longer than the
// text.  The text may be anything (bootname.txt of an earlier launcher):
// this judges only its form.  NULL is a directory: it names nothing below it.
int manifest_name_canonical(const char* text, Buffer* canonical);

// A name as the parse made it: canonical, of a file inside the directory
// it was parsed for, and none of that directory's own files.  Nothing else
// makes one, so that a path or a request made from one needs no check; a
// copy is as good as the original.  Empty (NULL) until it is given a name.
class manifest_name {
public:
    manifest_name() : text(nullptr), owned(false) {}
    manifest_name(const manifest_name& other);
    manifest_name& operator=(const manifest_name& other);
    ~manifest_name();

    const char* c_str() const { return text; }
    operator const char*() const { return text; }

private:
    char* text;
    bool owned; // else the text lies in storage of the holder's (a manifest entry's)

    friend class manifest_directory;
    void assign(const char* canonical, size_t length, char* storage);
};

// How a directory compares names.
enum manifest_name_case {
    // Byte for byte: "A" and "a" are two files.
    manifest_case_counts = 0,
    // By their folded forms (manifest_name_fold): "A", "a" and "\u212a" may
    // all be one file.
    manifest_case_ignored = 1,
};

// The directory a manifest's names are files of, as far as names go: its
// path, the files its owner keeps there (which no name may reach), and how
// its file system compares names.  The parse of every manifest line is
// given one; the local manifest's index, the repeat check and the boot's
// fallback compare names as it says.
class manifest_directory {
public:
    // The working directory, no own files, case counting.
    manifest_directory();

    // The directory (NULL or "": the working directory).  Drops the own
    // files; how it compares names stays as it was set or probed.
    void set_path(const char* path);
    const char* path() const { return directory.c_str(); }
    // A file of the owner's (NULL: none), given by its path as the owner
    // opens it.  Only a file under the directory can be reached by a name;
    // one given from the root while the directory is relative (or the
    // reverse) cannot be compared, and is not kept.  Its name is compared
    // folded whatever the file system does: a look-alike of the lock or of
    // the local manifest is refused on every directory.
    void add_own_file(const char* file_path);
    // Asks the file system how the directory compares names, through the
    // directory as its owner holds it (tarq_private_directory::ignores_case).
    // When it cannot tell, case is taken as ignored: that only joins names,
    // never parts them.
    void probe_name_case(const tarq_private_directory& held);
    void set_name_case(int name_case) { case_rule = name_case; }
    int name_case() const { return case_rule; }

    // The text as a name in this directory: the kind (manifest_name_kind;
    // a text that is not well-formed UTF-8 is manifest_name_not_utf8,
    // whatever else it is), and for a file the name in *name (when not
    // NULL), with *respelt (when not NULL) telling whether the text spells
    // it otherwise.  `length` bytes of text are read (no NUL among them).
    // A plain name (no separator first or last, no '\\', no empty, "." or
    // ".." component) is its own canonical form and costs one scan.  With
    // `storage` (at least length + 1 bytes, kept as long as the name), the
    // name's text goes there rather than to a heap copy of its own.
    int parse_name(const char* text, size_t length, manifest_name* name, bool* respelt,
                   char* storage = nullptr) const;

    // 1 when the two names are one file in this directory.
    int same_file(const char* a, const char* b) const;

private:
    std::string directory;
    // One component of an own file's path below the directory: folded, and
    // the pieces of the short name FAT gives it ("UPDATE~1.LST"), through
    // which a FAT directory finds it too.
    struct own_component {
        std::string folded;
        std::string short_base;      // lower case, dots and blanks dropped
        std::string short_extension; // up to three characters after the last dot
    };
    std::vector<std::vector<own_component>> own;
    int case_rule;

    // `ascii`: the name is known to be all ASCII.
    int reaches_own_file(const char* canonical, size_t length, bool ascii) const;
};

// A named file beneath a directory out of other users' reach: the one road
// from a manifest name to the disk.  What it looks at, makes, replaces or
// starts is found below the directory one component at a time, through
// descriptors, never through a symbolic link (tarq_private_directory):
// a link planted in the middle of a name ("s/home" to the player's home)
// leads nowhere, and every directory on the way is judged.  Its path
// (the directory's as given, '/', the name) is text for reports: none of
// its operations reads it.
class manifest_file_path {
public:
    manifest_file_path(const tarq_private_directory& directory, const manifest_name& name);
    // 1 when the path is whole.  A cut one would name another file in the
    // reports, so such a file is left alone: every operation fails.
    int whole() const { return is_whole; }
    // The path for reports; the empty text when it is not whole.
    const char* shown() const { return is_whole ? path.data : ""; }

    // 1 when the record was filled; a link at the name is neither a
    // regular file nor a directory.
    int get_info(tarq_file_stat_info* info) const;
    // Makes the directories of the name below the directory.  1 when they
    // all exist and are out of other users' reach.
    int make_directories() const;
    // Renames the file at the path `from` into the file's place, replacing
    // whatever stands there.  1 on success.
    int move_here(const char* from) const;
    // Starts the file in place of the process (tarq_boot_exec_beneath);
    // returns only when that failed, after reporting.
    void boot(char** argv) const;

private:
    const tarq_private_directory& directory;
    const char* name;
    Buffer path;
    int is_whole;
};

// The request target of a named file under remote_directory (a path the
// caller trusts, such as "/downloads/tolvin_v3", used as it is): the
// directory, '/', and each component of the name percent-encoded as an RFC
// 3986 section 3.3 path segment, joined by '/'.  Unreserved characters and
// the sub-delims, ':' and '@' that a segment allows stay; '%', '?', '#',
// blanks, controls, bytes above 127 and every other byte become %XX.  So
// "q?x=1", "h#frag", "a b" and "%2e%2e" each name exactly that file on the
// server, never a query, a fragment or another file.  0 (and an empty
// target) when it would not fit the Buffer whole.
int manifest_request_target(const char* remote_directory, const manifest_name& name, Buffer& target);

class pvk_file_manifest_entry;

// Entries with one name are one file under the target directory, and only
// the first of them is used.  For the entries of a list, in list order:
// which earlier entry each one repeats.  The names are compared as the
// directory compares them: the parser has made each the canonical form of
// its spelling, and where the directory ignores case their folded forms
// are compared.  Entries without a name take no part.  Sorted rather than
// hashed, so that no choice of names makes it slow: O(n log n) comparisons
// for n entries.
class manifest_repeated_files {
public:
    manifest_repeated_files(const pvk_file_manifest_entry* list, const manifest_directory& directory);
    manifest_repeated_files(const manifest_repeated_files&) = delete;
    manifest_repeated_files& operator=(const manifest_repeated_files&) = delete;

    // For the list's entry at `position` (0 for the first): the first entry
    // with the same name, when that is an earlier one; NULL for the first
    // listing, an entry without a name, or a position past the list.
    const pvk_file_manifest_entry* first_listing(int position) const;
    // 1 when `entry`, the list's entry at `position`, repeats an earlier
    // entry's file: it is reported (the first reports_per_kind_max of one
    // list, then their count when this object goes), and must be neither
    // requested nor recorded.
    int skips(int position, const pvk_file_manifest_entry* entry);

private:
    std::vector<const pvk_file_manifest_entry*> first; // by position; NULL where nothing is repeated
    bounded_reports reports;
};

#endif
