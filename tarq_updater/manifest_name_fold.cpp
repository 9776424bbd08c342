#include "manifest_name_fold.h"

#include "tarq_hash_functions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct name_fold_mapping {
    uint32_t code_point;
    uint16_t first;
    uint8_t count;
};

struct name_fold_class_range {
    uint32_t first;
    uint32_t last;
    uint8_t combining_class;
};

struct name_fold_range {
    uint32_t first;
    uint32_t last;
};

#include "manifest_name_fold_table.inc"

// A byte that begins no well-formed UTF-8 sequence stands for itself, as a
// value past every code point: it folds to nothing else and comes back out
// as the byte behind stray_byte_mark, a byte that no well-formed UTF-8
// holds.  Bare, the bytes around a dropped ignorable could join into a
// character ("e\xcc", ZERO WIDTH SPACE, "\x81" would fold as "e\u0301").
constexpr uint32_t stray_byte_base = 0x110000;
constexpr char stray_byte_mark = '\xff';

// An ASCII name up to this long is hashed without a copy on the heap.
constexpr size_t name_fold_ascii_hash_bytes = 1024;

// Hangul syllables decompose by arithmetic (The Unicode Standard, 3.12).
constexpr uint32_t hangul_first = 0xAC00;
constexpr uint32_t hangul_count = 11172;
constexpr uint32_t hangul_leading_first = 0x1100;
constexpr uint32_t hangul_vowel_first = 0x1161;
constexpr uint32_t hangul_trailing_first = 0x11A7;
constexpr uint32_t hangul_vowels = 21;
constexpr uint32_t hangul_trailings = 28;

// The code point at *p (RFC 3629: no overlong forms, no surrogates, nothing
// past U+10FFFF), or the stray byte; *p moves past what was read.
uint32_t decode(const unsigned char** p, const unsigned char* end)
{
    const unsigned char* s = *p;
    unsigned char lead = *s;
    int more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : 0;
    if (lead < 0x80 || !more || end - s <= more) {
        *p = s + 1;
        return lead < 0x80 ? lead : stray_byte_base + lead;
    }
    uint32_t code = lead & (0x3F >> more);
    for (int i = 1; i <= more; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *p = s + 1;
            return stray_byte_base + lead;
        }
        code = (code << 6) | (s[i] & 0x3F);
    }
    bool overlong = (more == 2 && code < 0x800) || (more == 3 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        *p = s + 1;
        return stray_byte_base + lead;
    }
    *p = s + 1 + more;
    return code;
}

void encode(uint32_t code, std::string& out)
{
    if (code >= stray_byte_base) {
        out += stray_byte_mark;
        out += (char)(code - stray_byte_base);
    } else if (code < 0x80) {
        out += (char)code;
    } else if (code < 0x800) {
        out += (char)(0xC0 | (code >> 6));
        out += (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += (char)(0xE0 | (code >> 12));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    } else {
        out += (char)(0xF0 | (code >> 18));
        out += (char)(0x80 | ((code >> 12) & 0x3F));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    }
}

bool is_ignorable(uint32_t code)
{
    for (const name_fold_range& range : name_fold_ignorable) {
        if (code >= range.first && code <= range.last)
            return true;
    }
    return false;
}

int combining_class(uint32_t code)
{
    if (code < name_fold_classes[0].first)
        return 0;
    const name_fold_class_range* end = name_fold_classes + sizeof name_fold_classes / sizeof name_fold_classes[0];
    const name_fold_class_range* range = std::upper_bound(
        name_fold_classes, end, code, [](uint32_t c, const name_fold_class_range& r) { return c < r.first; });
    if (range == name_fold_classes)
        return 0;
    --range;
    return code <= range->last ? range->combining_class : 0;
}

// The code point's entry in one of the tables, or its own value.
template <size_t entries>
void append_mapped(const name_fold_mapping (&table)[entries], uint32_t code, std::vector<uint32_t>& codes)
{
    const name_fold_mapping* mapping = std::lower_bound(
        table, table + entries, code, [](const name_fold_mapping& m, uint32_t c) { return m.code_point < c; });
    if (mapping == table + entries || mapping->code_point != code)
        codes.push_back(code);
    else
        codes.insert(codes.end(), name_fold_pool + mapping->first, name_fold_pool + mapping->first + mapping->count);
}

void append_decomposed(uint32_t code, std::vector<uint32_t>& codes)
{
    if (code >= hangul_first && code < hangul_first + hangul_count) {
        uint32_t index = code - hangul_first;
        codes.push_back(hangul_leading_first + index / (hangul_vowels * hangul_trailings));
        codes.push_back(hangul_vowel_first + index % (hangul_vowels * hangul_trailings) / hangul_trailings);
        if (index % hangul_trailings)
            codes.push_back(hangul_trailing_first + index % hangul_trailings);
        return;
    }
    append_mapped(name_fold_decompositions, code, codes);
}

// Of a code point of an NFD form.
void append_folded(uint32_t code, std::vector<uint32_t>& codes)
{
    if (!is_ignorable(code))
        append_mapped(name_fold_mappings, code, codes);
}

// Canonical ordering (The Unicode Standard, section 3.11): each run of
// marks sorted by combining class, stably.  A sort per run rather than an
// insertion of each mark: a run of marks in descending class order would
// cost the square of its length, and a manifest may hold thousands of such
// names.
void put_in_canonical_order(std::vector<uint32_t>& codes, std::vector<std::pair<int, uint32_t>>& run)
{
    for (size_t i = 0; i < codes.size();) {
        size_t start = i;
        bool ordered = true;
        run.clear();
        for (int cls; i < codes.size() && (cls = combining_class(codes[i])) != 0; ++i) {
            ordered = ordered && (run.empty() || run.back().first <= cls);
            run.emplace_back(cls, codes[i]);
        }
        if (run.empty())
            ++i;
        if (ordered)
            continue;
        std::stable_sort(run.begin(), run.end(), [](const std::pair<int, uint32_t>& a,
                                                    const std::pair<int, uint32_t>& b) { return a.first < b.first; });
        for (size_t j = 0; j < run.size(); ++j)
            codes[start + j] = run[j].second;
    }
}

} // namespace

// Eight bytes at a time: are any of them above 127?
static bool any_high_bit(const char* eight)
{
    const uint64_t high_bits = 0x8080808080808080ull;
    uint64_t word;
    memcpy(&word, eight, 8);
    return (word & high_bits) != 0;
}

bool manifest_name_is_ascii(const char* text, size_t length)
{
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        if (any_high_bit(text + i))
            return false;
    }
    // The last bytes in one more step, overlapping the ones before.
    if (i < length && length >= 8)
        return !any_high_bit(text + length - 8);
    for (; i < length; ++i) {
        if ((unsigned char)text[i] >= 0x80)
            return false;
    }
    return true;
}

bool manifest_name_is_utf8(const char* text, size_t length)
{
    const unsigned char* p = (const unsigned char*)text;
    const unsigned char* end = p + length;
    while (p < end) {
        if (end - p >= 8 && !any_high_bit((const char*)p))
            p += 8;
        else if (*p < 0x80)
            ++p;
        else if (decode(&p, end) >= stray_byte_base)
            return false;
    }
    return true;
}

static bool is_stripped_tail(uint32_t code)
{
    return code == '.' || code == ' ';
}

bool manifest_name_folds_to_lower(const char* text, size_t length)
{
    if (!manifest_name_is_ascii(text, length))
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (is_stripped_tail((unsigned char)text[i]) && (i + 1 == length || text[i + 1] == '/'))
            return false;
    }
    return true;
}

void manifest_name_fold(const char* name, size_t length, std::string& folded)
{
    folded.clear();
    if (manifest_name_folds_to_lower(name, length)) {
        folded.assign(name, length);
        std::transform(folded.begin(), folded.end(), folded.begin(), manifest_ascii_lower);
        return;
    }
    // NFD(toCasefold(NFD(X))), The Unicode Standard, section 3.13: the
    // marks are ordered before the fold as well as after it, since a fold
    // may change a mark's class (U+0345 becomes the letter iota).
    std::vector<uint32_t> decomposed;
    decomposed.reserve(length * name_fold_longest_mapping);
    const unsigned char* p = (const unsigned char*)name;
    const unsigned char* end = p + length;
    // A stray byte is in no table: it stays itself through both steps.
    while (p < end)
        append_decomposed(decode(&p, end), decomposed);
    std::vector<std::pair<int, uint32_t>> run;
    put_in_canonical_order(decomposed, run);
    std::vector<uint32_t> codes;
    codes.reserve(decomposed.size());
    for (uint32_t code : decomposed)
        append_folded(code, codes);
    put_in_canonical_order(codes, run);
    // Each component without its trailing dots and blanks, which FAT and
    // the kernel's exFAT driver pass over when they look a name up.
    folded.reserve(codes.size() * 4);
    size_t component = 0;
    for (size_t i = 0; i <= codes.size(); ++i) {
        if (i < codes.size() && codes[i] != '/')
            continue;
        size_t stop = i;
        while (stop > component && is_stripped_tail(codes[stop - 1]))
            --stop;
        for (size_t j = component; j < stop; ++j)
            encode(codes[j], folded);
        if (i < codes.size())
            folded += '/';
        component = i + 1;
    }
}

int manifest_names_fold_equal(const char* a, const char* b)
{
    size_t a_length = strlen(a);
    size_t b_length = strlen(b);
    if (manifest_name_folds_to_lower(a, a_length) && manifest_name_folds_to_lower(b, b_length)) {
        if (a_length != b_length)
            return 0;
        for (size_t i = 0; i < a_length; ++i) {
            if (manifest_ascii_lower(a[i]) != manifest_ascii_lower(b[i]))
                return 0;
        }
        return 1;
    }
    std::string a_folded;
    std::string b_folded;
    manifest_name_fold(a, a_length, a_folded);
    manifest_name_fold(b, b_length, b_folded);
    return a_folded == b_folded;
}

unsigned int manifest_name_fold_hash(const char* name)
{
    size_t length = strlen(name);
    // The common name, folded on the stack.
    char lower[name_fold_ascii_hash_bytes];
    if (length <= sizeof lower && manifest_name_folds_to_lower(name, length)) {
        for (size_t i = 0; i < length; ++i)
            lower[i] = manifest_ascii_lower(name[i]);
        return calc_data_uint32_hash((const unsigned char*)lower, (int)length);
    }
    std::string folded;
    manifest_name_fold(name, length, folded);
    return calc_data_uint32_hash((const unsigned char*)folded.data(), (int)folded.size());
}
