/*
 * Parses and matches blank-separated words in command text: a word ends at NUL, space, tab or
 * newline, and next_arg steps from one word to the start of the next. Comparisons fold only ASCII
 * upper case and give up after word_compare_limit characters. wordcmp and is_abbrev compare single
 * words; the multiword, insult and allword forms apply them to each word of a list. The option
 * functions build on these to find and strip a keyword such as -force from a command, and
 * add_remove_keyword_line toggles a word in a heap-allocated list.
 */
#include "tarq_string.h"

#include "tarq_notify.h"

#include <climits>
#include <cstring>

static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

static bool is_word_end(char c)
{
    return c == 0 || is_blank(c);
}

static char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

static const char* skip_blanks(const char* p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

static const char* skip_word(const char* p)
{
    while (!is_word_end(*p))
        ++p;
    return p;
}

// The words of a list are the list itself, then each next_arg in turn; so a
// list that begins with a blank is seen as an empty word and its second one.
template <typename Test>
static int any_list_word(const char* list, Test test)
{
    for (const char* w = list; w; w = next_arg(w))
        if (test(w))
            return 1;
    return 0;
}

// Accepts text starting with a digit, '-' and a digit, or '+'; bytes after the digits are ignored,
// so "12abc" gives 12 and "+" alone gives 0.
int is_int(const char* text, int* value)
{
    if (!text)
        return 0;
    bool digit_start = text[0] >= '0' && text[0] <= '9';
    bool minus_start = text[0] == '-' && text[1] >= '0' && text[1] <= '9';
    if (!digit_start && !minus_start && text[0] != '+')
        return 0;
    // atoi's reading: a sign, then the digits up to the first other byte.
    // The bound is checked before each step, so nothing wraps.
    const char* p = text;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // The negative limit is one more than INT_MAX, so INT_MIN itself is accepted while INT_MAX + 1
    // written without a sign returns 0 and stores nothing.
    long long limit = negative ? -(long long)INT_MIN : INT_MAX;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > limit)
            return 0;
    }
    if (value)
        *value = (int)(negative ? -n : n);
    return 1;
}

// Skips leading blanks, then one word and the blanks after it: for "  go north " it returns "north
// ", and null when no second word follows.
const char* next_arg(const char* text)
{
    if (!text) {
        library_code_notify("Error in next_arg(), NULL pointer passed in.", notify_info, module_core);
        return nullptr;
    }
    const char* p = skip_blanks(text);
    if (!*p)
        return nullptr;
    p = skip_blanks(skip_word(p));
    return *p ? p : nullptr;
}

// Like next_arg, but only spaces separate words and a newline ends the text, so "go\nnorth" gives
// null.
const char* next_arg_eol(const char* text)
{
    if (!text) {
        library_code_notify("Error in next_arg_eol(), NULL pointer passed in.", notify_info, module_core);
        return nullptr;
    }
    const char* p = text;
    while (*p == ' ')
        ++p;
    if (!*p || *p == '\n')
        return nullptr;
    while (*p && *p != ' ' && *p != '\n')
        ++p;
    while (*p == ' ')
        ++p;
    if (!*p || *p == '\n')
        return nullptr;
    return p;
}

// For "a b " it returns "b "; with no second word it returns text itself, leading blanks included.
const char* last_arg(const char* text)
{
    if (!text) {
        library_code_notify("Error in last_arg(), NULL pointer passed in.", notify_info, module_core);
        return nullptr;
    }
    const char* candidate = text;
    for (;;) {
        const char* p = skip_blanks(skip_word(skip_blanks(candidate)));
        if (!*p)
            return candidate;
        candidate = p;
    }
}

// Words compare equal ignoring ASCII case, each ending at NUL or a blank: "Look here" matches
// "LOOK"; a word reaching word_compare_limit characters never matches.
int wordcmp(const char* a, const char* b)
{
    if (!a || !b)
        return 0;
    for (int i = 0; i < word_compare_limit; ++i) {
        char ca = is_blank(a[i]) ? 0 : fold(a[i]);
        char cb = is_blank(b[i]) ? 0 : fold(b[i]);
        if (ca != cb)
            return 0;
        if (!ca)
            return 1;
    }
    return 0;
}

int multiword_wordcmp(const char* a, const char* list)
{
    if (!a || !list)
        return 0;
    return any_list_word(list, [a](const char* w) { return wordcmp(a, w); });
}

int multiword_insultcmp(const char* a, const char* list)
{
    return multiword_wordcmp(a, list);
}

// List first and word second, the reverse of multiword_wordcmp; since wordcmp is symmetric the
// test is the same.
int insultcmp(const char* list, const char* word)
{
    if (!list || !word)
        return 0;
    return any_list_word(list, [word](const char* w) { return wordcmp(w, word); });
}

int allword_required_insultcmp(const char* list, const char* words)
{
    if (!list || !words)
        return 0;
    for (const char* v = words; v; v = next_arg(v))
        if (!insultcmp(list, v))
            return 0;
    return 1;
}

// Returns the length of word a when it is a case-folded prefix of b, else 0: ("no", "north") gives
// 2, ("nox", "north") gives 0.
int is_abbrev(const char* a, const char* b)
{
    if (!a || !b)
        return 0;
    // Two empty texts: an empty word abbreviates nothing, and reading on
    // would leave both texts.
    if (!a[0] || fold(a[0]) != fold(b[0]))
        return 0;
    for (int p = 1; p < word_compare_limit; ++p) {
        if (is_word_end(a[p]))
            return p;
        // a[p] is no NUL here, so a difference stops us at b's end.
        if (fold(a[p]) != fold(b[p]))
            return 0;
    }
    return 0;
}

int is_abbrev(const char* a, const char* b, int minimum)
{
    int length = is_abbrev(a, b);
    if (!length)
        return 0;
    // With minimum 3, "no" fails against "north" but passes against "no", because it is all of b's
    // word.
    if (length >= minimum || minimum <= 0 || is_word_end(b[length]))
        return length;
    return 0;
}

int multiword_is_abbrev(const char* a, const char* list, int minimum)
{
    if (!a || !list)
        return 0;
    return any_list_word(list, [a, minimum](const char* w) { return is_abbrev(a, w, minimum) != 0; });
}

int insult_abbrev(const char* list, const char* word)
{
    if (!list || !word)
        return 0;
    // Here word is the abbreviation, tried against each list word in turn.
    return any_list_word(list, [word](const char* w) { return is_abbrev(word, w) != 0; });
}

int allword_abbrev(const char* list, const char* words)
{
    // Null words counts as all found; a null list finds none.
    if (!words)
        return 1;
    if (!list)
        return 0;
    for (const char* v = words; v; v = next_arg(v))
        if (!insult_abbrev(list, v))
            return 0;
    return 1;
}

// The name may carry its dashes or not: "-fo" matches "force" and "--fo" matches "--force", but
// "-fo" fails against "--force", and typed text longer than the name fails unless a space ends it.
int switch_abbrev(const char* typed, const char* name)
{
    if (!typed || !name || typed[0] != '-')
        return 0;
    int t, n;
    if (name[0] == '-') {
        // Both must carry the same number of leading dashes.
        t = 0;
        while (typed[t] == '-' && name[t] == '-')
            ++t;
        if (typed[t] != name[t] || typed[t] == '-')
            return 0;
        n = t;
    } else {
        if (typed[1] != name[0])
            return 0;
        t = 1;
        n = 0;
    }
    if (!name[n])
        return 1;
    while (typed[t] && typed[t] == name[n]) {
        ++t;
        ++n;
    }
    return typed[t] == 0 || typed[t] == ' ';
}

// With string_option_abbrev a dashed keyword needs a dash and at least one more character, unless
// the typed word is all of it: "-f" passes for "-force", "-" does not; "--fo" fails, as the
// doubled dash is only accepted on a whole match.
int check_string_option(const char* word, const char* keyword, int flags)
{
    if (!word || !keyword)
        return 0;
    // "--force" is accepted for "-force".
    if (keyword[0] == '-' && word[0] == '-' && wordcmp(word + 1, keyword))
        return 1;
    if (!(flags & string_option_abbrev))
        return wordcmp(word, keyword);
    if (keyword[0] == '-')
        return word[0] == '-' && is_abbrev(word, keyword, 2) != 0;
    return is_abbrev(word, keyword) != 0;
}

// Tries the first word, then the last, then, with string_option_anywhere, every word, each only
// when its flag allows; on a find out gets the text without that word and 1 is returned.
int extract_string_option(const char* text, Buffer& out, const char* keyword, int flags)
{
    out.clear();
    if (!text || !keyword)
        return 0;
    if ((flags & (string_option_first | string_option_anywhere)) && check_string_option(text, keyword, flags)) {
        const char* rest = next_arg(text);
        if (rest)
            out.print(rest);
        return 1;
    }
    if (flags & (string_option_last | string_option_anywhere)) {
        const char* last = last_arg(text);
        if (check_string_option(last, keyword, flags)) {
            out.print(text);
            // out copied text byte for byte, so the last word's offset in text indexes out too:
            // "look -force" keeps "look".
            int keep = (int)(last - text);
            while (keep > 0 && is_blank(text[keep - 1]))
                --keep;
            if (keep < out.length) {
                out.length = keep;
                out.data[keep] = 0;
            }
            return 1;
        }
    }
    if (!(flags & string_option_anywhere))
        return 0;
    // The words before the option are rejoined with single blanks; what
    // follows it is kept verbatim.
    out.print_word(text);
    for (const char* w = next_arg(text); w; w = next_arg(w)) {
        out.print(" ");
        if (check_string_option(w, keyword, flags)) {
            const char* rest = next_arg(w);
            if (rest)
                out.print(rest);
            return 1;
        }
        out.print_word(w);
    }
    return 0;
}

// Returns text itself when the flag is absent, out's text when found, and null when the flag was
// all there was: "-f" sets found and returns null.
const char* extract_string_flag(const char* text, Buffer& out, const char* keyword, int* found)
{
    if (found)
        *found = 0;
    if (!text || !*text)
        return nullptr;
    if (!extract_string_option(text, out, keyword, string_option_anywhere | string_option_abbrev))
        return text;
    if (found)
        *found = 1;
    return out.length ? out.data : nullptr;
}

const char* extract_force_flag(const char* text, Buffer& out, int* found)
{
    return extract_string_flag(text, out, "-force", found);
}

void remove_string_chaff(const char* text, Buffer& out, const char* chaff)
{
    out.print(text);
    if (!chaff)
        return;
    Buffer rest;
    for (const char* c = chaff; c; c = next_arg(c)) {
        // An empty chaff word "finds" itself in an empty text; stop once a
        // removal no longer shortens the text.
        while (extract_string_option(out.data, rest, c, string_option_anywhere) && rest.length < out.length)
            out = rest;
    }
}

// Matches case-sensitively with '*' standing for any run of bytes: "a*c" matches "abc" and "ac"
// but not "abd".
int tarq_wildcard_string_match(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return 0;
    while (*pattern && *pattern != '*') {
        if (*text != *pattern)
            return 0;
        ++text;
        ++pattern;
    }
    if (!*pattern)
        return *text == 0;
    // The leftmost place for each segment is always right: with '*' the only
    // wildcard, a later place could only leave less text for the rest.
    for (;;) {
        while (*pattern == '*')
            ++pattern;
        if (!*pattern)
            return 1;
        size_t segment = strcspn(pattern, "*");
        // The last segment is anchored at the text's end, so "*a" rejects "ab".
        if (!pattern[segment]) {
            size_t left = strlen(text);
            return left >= segment && memcmp(text + left - segment, pattern, segment) == 0;
        }
        for (;; ++text) {
            if (!*text)
                return 0;
            if (strncmp(text, pattern, segment) == 0)
                break;
        }
        text += segment;
        pattern += segment;
    }
}

// Returns 1 only when src fits with its NUL; with size 4, "abcd" leaves "abc" in dest and reports
// the whole source.
int safe_strcpy(char* dest, const char* src, int size)
{
    if (!dest) {
        library_code_notify("Error in safe_strcpy(), NULL dest.", notify_usage_error, module_core);
        return 0;
    }
    if (size < 1) {
        library_code_notify("Error in safe_strcpy(), dest too short.", notify_usage_error, module_core);
        return 0;
    }
    if (!src) {
        dest[0] = 0;
        library_code_notify("Error in safe_strcpy(), NULL src.", notify_usage_error, module_core);
        return 0;
    }
    for (int i = 0; i < size; ++i) {
        dest[i] = src[i];
        if (!src[i])
            return 1;
    }
    dest[size - 1] = 0;
    Buffer message;
    message.print("Error in safe_strcpy(), src overflow. String was: ->");
    message.print(src);
    message.print("<-");
    library_code_notify(message.data, notify_usage_error, module_core);
    return 0;
}

// The old list is freed before text is copied, so text must not point into it; callers pass a
// separate Buffer.
static void replace_list(char** list, const char* text)
{
    const char* old = *list;
    tarq_string_free(&old);
    *list = tarq_string_dup(text);
}

const char* add_remove_keyword_line(const char* keyword, char** list)
{
    if (!list || !keyword) {
        library_code_notify("Error in add_remove_keyword_line(), null dest?", notify_usage_error, module_core);
        return nullptr;
    }
    // The word NULL, in any case, empties the list rather than being added.
    if (wordcmp(keyword, "NULL")) {
        if (!*list)
            return "List is already empty.";
        replace_list(list, nullptr);
        return "List deleted.";
    }
    Buffer text;
    // Removes every copy of a present keyword and drops empty words left by leading blanks,
    // rejoining the rest with single spaces; an emptied list is stored as null.
    if (*list && multiword_wordcmp(keyword, *list)) {
        for (const char* w = *list; w; w = next_arg(w)) {
            if (wordcmp(keyword, w) || is_word_end(*w))
                continue;
            if (text.length)
                text.print(" ");
            text.print_word(w);
        }
        replace_list(list, text.length ? text.data : nullptr);
        return "Keyword removed.";
    }
    // A new keyword goes in front of the old list, which follows verbatim: adding "sword" to "axe
    // bow" gives "sword axe bow".
    text.print_word(keyword);
    if (*list) {
        text.print(" ");
        text.print(*list);
    }
    replace_list(list, text.data);
    return "Keyword added.";
}
