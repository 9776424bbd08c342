#ifndef MANIFEST_NAME_FOLD_H
#define MANIFEST_NAME_FOLD_H

// Names as a directory that ignores letter case sees them.  exFAT drives
// and SD cards ignore case on every system, and so do the default file
// systems of the platform the builds are made for; each draws the line
// elsewhere (exFAT upper-cases "\u0131" to "I", the case-folding systems
// take the KELVIN SIGN for "k" and "\u00df" for "ss", some pass over
// zero-width characters).  The fold joins all of them: two names that any
// of them takes for one file have one folded form.  It may join more (a
// name that only one of them would take for another is taken for it
// everywhere), which costs at most a build that is skipped as a repeat.
//
// The folded form is the canonical caseless match of The Unicode Standard,
// section 3.13, NFD(toCasefold(NFD(X))), with the case fold widened:
// canonical decomposition with marks in canonical order, default-ignorable
// code points dropped, full upper-casing then full case folding, marks in
// canonical order again (manifest_name_fold_table.inc, made by
// make_name_fold_table.py); so a name and its NFC or NFD form fold alike.
// Each component ('/' apart) then goes without its trailing dots and
// blanks, which FAT, Windows and the kernel's exFAT driver pass over in a
// look-up ("lock.tmp." is "lock.tmp" there).  Its cost grows with the
// name's length times the logarithm of its longest run of marks.  The parse
// passes only well-formed UTF-8; in other text (bootname.txt of an earlier
// launcher) a byte that is not part of it stays itself, apart from its
// neighbours: such a text folds like no well-formed name.

#include <cstddef>
#include <string>

// 1 when none of the bytes is above 127.  Eight bytes a step: the parse
// asks it of every name of a manifest.
bool manifest_name_is_ascii(const char* text, size_t length);
// 1 when the bytes are well-formed UTF-8 (RFC 3629): no overlong form (an
// encoded NUL, "\xc0\x80", is one), no surrogate (a CESU-8 pair is two),
// nothing past U+10FFFF, no sequence cut short or byte astray.  Eight
// ASCII bytes a step.
bool manifest_name_is_utf8(const char* text, size_t length);
// 1 when the name's folded form is its lower case, of its own length: all
// ASCII, no component ending in a dot or a blank.
bool manifest_name_folds_to_lower(const char* text, size_t length);
inline char manifest_ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// The folded form of the first `length` bytes of name, into `folded`.
void manifest_name_fold(const char* name, size_t length, std::string& folded);
// 1 when the two names have one folded form.
int manifest_names_fold_equal(const char* a, const char* b);
// calc_data_uint32_hash of the folded form: equal for names that
// manifest_names_fold_equal joins.
unsigned int manifest_name_fold_hash(const char* name);

#endif
