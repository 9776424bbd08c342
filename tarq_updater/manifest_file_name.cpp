#include "manifest_file_name.h"

#include "manifest_name_fold.h"
#include "pvk_file_manifest_entry.h"
#include "tarq_directory_case.h"
#include "tarq_fork_exec_utils.h"
#include "tarq_notify.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

static int is_separator(char c)
{
    // A backslash separates too: the drives players keep games on (exFAT,
    // FAT) hold none in a name, and a list made on another platform may
    // spell a path with one, so "..\\" must count as the ".." it means
    // there.
    return c == '/' || c == '\\';
}

static int is_dot(const char* part, size_t length)
{
    return length == 1 && part[0] == '.';
}

static int is_dot_dot(const char* part, size_t length)
{
    return length == 2 && part[0] == '.' && part[1] == '.';
}


// The next component of *text that is neither empty nor "."; its length
// goes to *length, 0 at the end of the text.  *text moves past it.
static const char* next_component(const char** text, size_t* length)
{
    const char* p = *text;
    for (;;) {
        while (is_separator(*p))
            ++p;
        const char* start = p;
        while (*p && !is_separator(*p))
            ++p;
        if (is_dot(start, (size_t)(p - start)))
            continue;
        *text = p;
        *length = (size_t)(p - start);
        return start;
    }
}

int manifest_name_canonical(const char* name, Buffer* canonical)
{
    if (canonical)
        canonical->clear();
    if (!name)
        return manifest_name_directory;
    // The last component as written: empty after a trailing separator.
    const char* last = name;
    for (const char* p = name; *p; ++p) {
        if (is_separator(*p))
            last = p + 1;
    }
    int names_a_directory = !*last || is_dot(last, strlen(last));
    size_t length;
    for (const char* part = next_component(&name, &length); length; part = next_component(&name, &length)) {
        if (is_dot_dot(part, length))
            return manifest_name_climbs;
        if (canonical && !names_a_directory) {
            if (canonical->length)
                canonical->print_char('/');
            for (size_t i = 0; i < length; ++i)
                canonical->print_char(part[i]);
        }
    }
    if (names_a_directory)
        return manifest_name_directory;
    // print_char stops short of the last position: a form that reaches it
    // may have been cut.
    if (canonical && canonical->length >= buffer_max_chars)
        return manifest_name_too_long;
    return manifest_name_file;
}

// ---------------------------------------------------------------- manifest_name

manifest_name::manifest_name(const manifest_name& other) : text(nullptr), owned(false)
{
    if (other.text)
        assign(other.text, strlen(other.text), nullptr);
}

manifest_name& manifest_name::operator=(const manifest_name& other)
{
    if (this != &other)
        assign(other.text, other.text ? strlen(other.text) : 0, nullptr);
    return *this;
}

manifest_name::~manifest_name()
{
    if (owned)
        free(text);
}

void manifest_name::assign(const char* canonical, size_t length, char* storage)
{
    char* copy = nullptr;
    if (canonical) {
        copy = storage ? storage : static_cast<char*>(malloc(length + 1));
        if (!copy)
            abort();
        memmove(copy, canonical, length);
        copy[length] = 0;
    }
    if (owned)
        free(text);
    text = copy;
    owned = copy && !storage;
}

// ---------------------------------------------------------------- manifest_directory

manifest_directory::manifest_directory() : case_rule(manifest_case_counts) {}

void manifest_directory::set_path(const char* path)
{
    directory = path ? path : "";
    own.clear();
}

void manifest_directory::add_own_file(const char* file_path)
{
    if (!file_path || !file_path[0])
        return;
    const char* dir = directory.c_str();
    // Relative to the working directory on both sides, or from the root on
    // both: otherwise the working directory would be needed to compare them.
    if (dir[0] && is_separator(dir[0]) != is_separator(file_path[0]))
        return;
    if (!dir[0] && is_separator(file_path[0]))
        return;
    const char* rest = file_path;
    std::string folded_dir;
    std::string folded_part;
    for (;;) {
        size_t dir_length;
        const char* dir_part = next_component(&dir, &dir_length);
        if (!dir_length)
            break;
        size_t length;
        const char* part = next_component(&rest, &length);
        manifest_name_fold(dir_part, dir_length, folded_dir);
        manifest_name_fold(part, length, folded_part);
        if (!length || folded_dir != folded_part)
            return;
    }
    // What is left is the file's path below the directory, in canonical
    // form; none left means the file is the directory itself.
    Buffer relative;
    if (manifest_name_canonical(rest, &relative) != manifest_name_file)
        return;
    std::string folded;
    manifest_name_fold(relative.data, (size_t)relative.length, folded);
    std::vector<own_component> components;
    for (size_t start = 0; start <= folded.size();) {
        size_t slash = folded.find('/', start);
        if (slash == std::string::npos)
            slash = folded.size();
        own_component part;
        part.folded = folded.substr(start, slash - start);
        size_t dot = part.folded.rfind('.');
        for (size_t i = 0; i < std::min(dot, part.folded.size()); ++i) {
            char c = part.folded[i];
            if (c != '.' && c != ' ')
                part.short_base += strchr("+,;=[]", c) ? '_' : c;
        }
        if (dot != std::string::npos)
            part.short_extension = part.folded.substr(dot + 1, manifest_short_name_extension_chars);
        components.push_back(part);
        start = slash + 1;
    }
    own.push_back(components);
}

void manifest_directory::probe_name_case(const tarq_private_directory& held)
{
    case_rule = held.ignores_case() == directory_case_counts ? manifest_case_counts : manifest_case_ignored;
}

// 1 when the folded component is the own component, or a short name FAT
// may have given it: a base of at most eight characters ending in '~' and
// digits, whose first letters are the own component's (two, or fewer when
// it has fewer: FAT may fill the rest with a hash), and its extension.
static int same_component(const std::string& component, const std::string& own_folded, const std::string& short_base,
                          const std::string& short_extension)
{
    if (component == own_folded)
        return 1;
    size_t dot = component.rfind('.');
    std::string base = component.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
    size_t tilde = base.rfind('~');
    if (tilde == std::string::npos || tilde == 0 || tilde + 1 == base.size() || base.size() > manifest_short_name_base_chars
        || extension != short_extension)
        return 0;
    if (base.find_first_not_of("0123456789", tilde + 1) != std::string::npos)
        return 0;
    size_t kept = std::min<size_t>(std::min<size_t>(tilde, manifest_short_name_hashed_base_chars), short_base.size());
    return kept > 0 && base.compare(0, kept, short_base, 0, kept) == 0;
}

// Overlap: one of the two is the other, or a directory above it, compared
// component by component in folded form.  The first component decides for
// nearly every name, and is compared before anything is folded whole.
int manifest_directory::reaches_own_file(const char* canonical, size_t length, bool ascii) const
{
    if (own.empty())
        return 0;
    const char* slash = static_cast<const char*>(memchr(canonical, '/', length));
    size_t first_length = slash ? (size_t)(slash - canonical) : length;
    // Only a short name holds a '~'; anything else must be the component.
    bool candidate = memchr(canonical, '~', first_length) != nullptr;
    if (!candidate && (ascii || manifest_name_is_ascii(canonical, first_length))) {
        // Folds to its lower case without its trailing dots and blanks.
        while (first_length && (canonical[first_length - 1] == '.' || canonical[first_length - 1] == ' '))
            --first_length;
        for (size_t f = 0; f < own.size() && !candidate; ++f) {
            const std::string& own_first = own[f][0].folded;
            size_t i = 0;
            while (own_first.size() == first_length && i < first_length
                   && manifest_ascii_lower(canonical[i]) == own_first[i])
                ++i;
            candidate = own_first.size() == first_length && i == first_length;
        }
    } else if (!candidate) {
        std::string first;
        manifest_name_fold(canonical, first_length, first);
        for (size_t f = 0; f < own.size() && !candidate; ++f)
            candidate = own[f][0].folded == first;
    }
    if (!candidate)
        return 0;
    std::string folded;
    manifest_name_fold(canonical, length, folded);
    std::vector<std::string> components;
    for (size_t start = 0; start <= folded.size();) {
        size_t end = folded.find('/', start);
        if (end == std::string::npos)
            end = folded.size();
        components.push_back(folded.substr(start, end - start));
        start = end + 1;
    }
    for (const std::vector<own_component>& file : own) {
        size_t shared = std::min(file.size(), components.size());
        size_t i = 0;
        while (i < shared
               && same_component(components[i], file[i].folded, file[i].short_base, file[i].short_extension))
            ++i;
        if (i == shared)
            return 1;
    }
    return 0;
}

int manifest_directory::parse_name(const char* text, size_t length, manifest_name* name, bool* respelt,
                                   char* storage) const
{
    if (respelt)
        *respelt = false;
    // An ASCII name is well-formed, and the own-file check need not ask
    // again: the canonical form only drops separators and dots.
    bool ascii = manifest_name_is_ascii(text, length);
    if (!ascii && !manifest_name_is_utf8(text, length))
        return manifest_name_not_utf8;
    // The common name is its own canonical form: one scan tells (memchr
    // reads many bytes a step).
    bool plain = length > 0 && !memchr(text, '\\', length);
    const char* end = text + length;
    for (const char* component = text; plain;) {
        const char* slash = static_cast<const char*>(memchr(component, '/', (size_t)(end - component)));
        size_t part = (size_t)((slash ? slash : end) - component);
        plain = part && !is_dot(component, part) && !is_dot_dot(component, part);
        if (!slash)
            break;
        component = slash + 1;
    }
    Buffer canonical;
    const char* form = text;
    size_t form_length = length;
    if (!plain) {
        // The text up to `length` as a string of its own.
        Buffer spelt;
        if (length >= (size_t)buffer_max_chars)
            return manifest_name_too_long;
        memcpy(spelt.data, text, length);
        spelt.data[length] = 0;
        spelt.length = (int)length;
        int kind = manifest_name_canonical(spelt.data, &canonical);
        if (kind != manifest_name_file)
            return kind;
        form = canonical.data;
        form_length = (size_t)canonical.length;
        if (respelt)
            *respelt = form_length != length || memcmp(form, text, length) != 0;
    }
    if (reaches_own_file(form, form_length, ascii))
        return manifest_name_own_file;
    if (name)
        name->assign(form, form_length, storage);
    return manifest_name_file;
}

int manifest_directory::same_file(const char* a, const char* b) const
{
    if (!a || !b)
        return 0;
    return case_rule == manifest_case_ignored ? manifest_names_fold_equal(a, b) : strcmp(a, b) == 0;
}

// ---------------------------------------------------------------- paths and requests

manifest_file_path::manifest_file_path(const tarq_private_directory& directory, const manifest_name& name)
    : directory(directory), name(name.c_str()), is_whole(0)
{
    if (!this->name)
        return;
    if (directory.path()[0]) {
        path.print(directory.path());
        path.print("/");
    }
    path.print(this->name);
    is_whole = path.length < buffer_max_chars;
}

int manifest_file_path::get_info(tarq_file_stat_info* info) const
{
    return is_whole && directory.file_info(name, info);
}

int manifest_file_path::make_directories() const
{
    return is_whole && directory.make_directories(name);
}

int manifest_file_path::move_here(const char* from) const
{
    return is_whole && directory.move_here(from, name) == 0;
}

void manifest_file_path::boot(char** argv) const
{
    if (is_whole)
        tarq_boot_exec_beneath(directory, name, path.data, argv);
}

// RFC 3986 section 3.3: segment = *pchar, pchar = unreserved / pct-encoded /
// sub-delims / ":" / "@".
static int stays_in_segment(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("-._~!$&'()*+,;=:@", c);
}

int manifest_request_target(const char* remote_directory, const manifest_name& name, Buffer& target)
{
    static const char hex[] = "0123456789ABCDEF";
    target.clear();
    if (!name.c_str())
        return 0;
    target.print(remote_directory);
    target.print("/");
    // The canonical name's only separator is '/', between components.
    for (const unsigned char* p = (const unsigned char*)name.c_str(); *p; ++p) {
        if (*p == '/' || stays_in_segment(*p)) {
            target.print_char((char)*p);
        } else {
            target.print_char('%');
            target.print_char(hex[*p >> 4]);
            target.print_char(hex[*p & 15]);
        }
    }
    if (target.length >= buffer_max_chars) {
        target.clear();
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- repeats

namespace {

struct listing {
    const pvk_file_manifest_entry* entry;
    int position;
    std::string key; // the folded name, where the directory ignores case
};

} // namespace

manifest_repeated_files::manifest_repeated_files(const pvk_file_manifest_entry* list,
                                                 const manifest_directory& directory)
    : reports(notify_data_error, module_updater)
{
    bool folded = directory.name_case() == manifest_case_ignored;
    std::vector<listing> named;
    int position = 0;
    for (const pvk_file_manifest_entry* entry = list; entry; entry = entry->next, ++position) {
        if (!entry->name.c_str())
            continue;
        named.push_back({ entry, position, std::string() });
        if (folded)
            manifest_name_fold(entry->name, strlen(entry->name), named.back().key);
    }
    first.assign(position, nullptr);
    auto order = [folded](const listing& x, const listing& y) {
        return folded ? x.key.compare(y.key) : strcmp(x.entry->name, y.entry->name);
    };
    // Listings of one name end up side by side, the first listed first.
    std::sort(named.begin(), named.end(), [&](const listing& x, const listing& y) {
        int by_name = order(x, y);
        return by_name ? by_name < 0 : x.position < y.position;
    });
    size_t head = 0;
    for (size_t i = 1; i < named.size(); ++i) {
        if (order(named[head], named[i]) == 0)
            first[named[i].position] = named[head].entry;
        else
            head = i;
    }
}

const pvk_file_manifest_entry* manifest_repeated_files::first_listing(int position) const
{
    return position >= 0 && (size_t)position < first.size() ? first[position] : nullptr;
}

int manifest_repeated_files::skips(int position, const pvk_file_manifest_entry* entry)
{
    if (!first_listing(position))
        return 0;
    if (reports.admit("Entry skipped - the file of an earlier entry")) {
        Buffer message;
        message.print("Entry skipped - '");
        message.print(entry->name);
        message.print("' is the file of an earlier entry.");
        library_code_notify(message.data, notify_data_error, module_updater);
    }
    return 1;
}
