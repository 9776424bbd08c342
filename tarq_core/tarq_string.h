#ifndef TARQ_STRING_H
#define TARQ_STRING_H

#include "buffer.h"

// Word splitting and matching in the manner of a command interpreter: texts
// are plain NUL-terminated strings read in place, results point into the
// caller's text, nothing allocates (but the keyword list's new copy).
//
// Whitespace is space, tab and line feed; a carriage return and bytes from
// 128 up are word characters.  A word ends at NUL or whitespace.  Matching
// folds 'A'-'Z' onto 'a'-'z' and nothing else.

// A word of this many characters or more never matches anything, not even
// itself; the comparisons never look further into a word.
constexpr int word_compare_limit = 400;

// Option flags of check_string_option / extract_string_option.
enum {
    string_option_first = 0x1,  // may stand as the first word
    string_option_last = 0x2,   // may stand as the last word
    string_option_anywhere = 0x4,
    string_option_abbrev = 0x8, // an abbreviation is accepted
};

// 1 when the text starts like a decimal integer (a digit, '-' and a digit,
// or '+'); the value (atoi's reading of the leading digits) goes to *value
// when value is not NULL.  A number beyond the int range gives 0 and leaves
// *value untouched: these numbers come off the network.
int is_int(const char* text, int* value);

// Start of the second word, or NULL when there is none.
const char* next_arg(const char* text);
// The same within one line: only spaces separate, a tab belongs to the word.
const char* next_arg_eol(const char* text);
// Start of the last word; the text itself when it has fewer than two words.
const char* last_arg(const char* text);

// 1 when the first words are equal.
int wordcmp(const char* a, const char* b);
// 1 when the first word of a equals some word of the list.
int multiword_wordcmp(const char* a, const char* list);
int multiword_insultcmp(const char* a, const char* list);
// 1 when the first word of `word` equals some word of the list.
int insultcmp(const char* list, const char* word);
// 1 when every word of `words` equals some word of the list.
int allword_required_insultcmp(const char* list, const char* words);

// Length of a's first word when it is a prefix of b, else 0.
int is_abbrev(const char* a, const char* b);
// As above, but a prefix shorter than `minimum` counts only when it is all
// of b's first word.
int is_abbrev(const char* a, const char* b, int minimum);
int multiword_is_abbrev(const char* a, const char* list, int minimum);
// 1 when the first word of `word` abbreviates some word of the list.
int insult_abbrev(const char* list, const char* word);
// 1 when every word of `words` abbreviates some word of the list.
int allword_abbrev(const char* list, const char* words);
// 1 when `typed` is a dashed abbreviation of the switch `name`; case matters.
int switch_abbrev(const char* typed, const char* name);

int check_string_option(const char* word, const char* keyword, int flags);
// Clears `out`; when the option is found puts the text without it there and
// returns 1.
int extract_string_option(const char* text, Buffer& out, const char* keyword, int flags);
// Removes the option anywhere in the text (abbreviations accepted): returns
// the text itself when it is absent, else what is left (NULL when nothing).
const char* extract_string_flag(const char* text, Buffer& out, const char* keyword, int* found);
const char* extract_force_flag(const char* text, Buffer& out, int* found);
// Appends the text to `out` without any word of the chaff list.
void remove_string_chaff(const char* text, Buffer& out, const char* chaff);

// '*' matches any run of bytes; everything else matches itself, case and all.
int tarq_wildcard_string_match(const char* text, const char* pattern);

// Bounded copy; 1 when the whole source fitted, else reports and returns 0.
int safe_strcpy(char* dest, const char* src, int size);

// Toggles a keyword in the heap-held space-separated list *list; returns a
// fixed text telling what was done (never to be freed), NULL on bad input.
const char* add_remove_keyword_line(const char* keyword, char** list);

#endif
