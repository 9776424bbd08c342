#!/usr/bin/env python3
"""Writes manifest_name_fold_table.inc, the tables of manifest_name_fold.cpp.

    python3 tarq_updater/make_name_fold_table.py > tarq_updater/manifest_name_fold_table.inc

A directory that ignores case finds one file under many spellings, and each
file system draws the line elsewhere: exFAT and NTFS map every UTF-16 unit
through an up-case table (simple upper-case mappings: dotless i is I), the
case-folding file systems of Linux and macOS compare canonical
decompositions under full case folding (the Kelvin sign is k, the long s is
s, sharp s is ss), and some also pass over default-ignorable code points.
The fold these tables make joins all of them, so that two names any of
those file systems takes for one file have one folded form.  It is the
canonical caseless match of The Unicode Standard, section 3.13,
NFD(toCasefold(NFD(X))), with the case fold widened:

  1. the name is decomposed canonically (NFD): each code point by the
     decompositions below, then marks put in canonical order;
  2. default-ignorable code points are dropped;
  3. each code point of that is upper-cased and then case-folded, both with
     the full mappings, and the result decomposed again, until nothing
     changes (one round suffices for the Unicode version below);
  4. marks are put in canonical order again.

Steps 1 and 4 order the marks at run time, from the combining classes
below.  Both are needed: a case fold can change a mark's class (U+0345
COMBINING GREEK YPOGEGRAMMENI, class 240, becomes the letter iota, class
0), so marks ordered only after it would fold a name and its NFD or NFC
form apart.  Hangul syllables decompose by the algorithm of the Unicode
standard, at run time.  Compatibility forms (full-width letters, ligatures)
stay themselves, as on those file systems.  The Unicode version is that of
the Python that ran this script; the table records it, and the script
checks the run-time steps against the fold of whole strings before it
writes anything.
"""

import sys
import unicodedata as ud

# DerivedCoreProperties.txt, Default_Ignorable_Code_Point.
IGNORABLE = [
    (0x00AD, 0x00AD), (0x034F, 0x034F), (0x061C, 0x061C), (0x115F, 0x1160), (0x17B4, 0x17B5),
    (0x180B, 0x180F), (0x200B, 0x200F), (0x202A, 0x202E), (0x2060, 0x206F), (0x3164, 0x3164),
    (0xFE00, 0xFE0F), (0xFEFF, 0xFEFF), (0xFFA0, 0xFFA0), (0xFFF0, 0xFFF8), (0x1BCA0, 0x1BCA3),
    (0x1D173, 0x1D17A), (0xE0000, 0xE0FFF),
]
HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3


def ignorable(c):
    return any(first <= c <= last for first, last in IGNORABLE)


def fold_once(text):
    out = ""
    for d in ud.normalize("NFD", text):
        if not ignorable(ord(d)):
            out += d.upper().casefold()
    return ud.normalize("NFD", out)


def fold(text):
    text = fold_once(text)
    while True:
        again = fold_once(text)
        if again == text:
            return text
        text = again


def canonical_order(codes):
    """Each run of marks sorted by combining class, stably."""
    out, run = [], []
    for c in codes + [None]:
        if c is not None and ud.combining(chr(c)):
            run.append(c)
            continue
        out.extend(sorted(run, key=lambda m: ud.combining(chr(m))))
        run = []
        if c is not None:
            out.append(c)
    return out


def hangul_decomposition(c):
    """The Unicode Standard, section 3.12."""
    index = c - HANGUL_FIRST
    codes = [0x1100 + index // (21 * 28), 0x1161 + index % (21 * 28) // 28]
    return codes + [0x11A7 + index % 28] if index % 28 else codes


def run_time_fold(text, decompositions, folds):
    """What manifest_name_fold does with the tables (trailing dots and
    blanks apart)."""
    codes = canonical_order([d for c in map(ord, text) for d in (
        hangul_decomposition(c) if HANGUL_FIRST <= c <= HANGUL_LAST else decompositions.get(c, [c]))])
    folded = [f for c in codes if not ignorable(c) for f in folds.get(c, [c])]
    return "".join(map(chr, canonical_order(folded)))


def check(decompositions, folds):
    """The run-time steps give the fold of the whole string: for every code
    point, and for marks in every order after bases whose fold or
    decomposition brings marks of their own."""
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        assert run_time_fold(chr(c), decompositions, folds) == fold(chr(c)), hex(c)
    bases = ["a", "A", "\u1fb3", "\u1f88", "\u0130", "\u0390", "\u01f0", "\u00df", "\u212b"]
    marks = ["\u0345", "\u0323", "\u0301", "\u0308", "\u0327", "\u0334", "\u05b0", "\u0344"]
    for base in bases:
        for first in marks:
            for second in marks:
                for third in marks:
                    text = base + first + second + third
                    expected = fold(text)
                    assert run_time_fold(text, decompositions, folds) == expected, text
                    assert fold(ud.normalize("NFC", text)) == expected, text
                    assert run_time_fold(ud.normalize("NFC", text), decompositions, folds) == expected, text


def main():
    decompositions = {}
    folds = {}
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF or HANGUL_FIRST <= c <= HANGUL_LAST:
            continue
        nfd = ud.normalize("NFD", chr(c))
        if nfd != chr(c):
            decompositions[c] = [ord(x) for x in nfd]
        elif not ignorable(c) and fold(chr(c)) != chr(c):
            folds[c] = [ord(x) for x in fold(chr(c))]
    # The fold of a code point is a fold's fixed point: folding a folded
    # name changes nothing.
    assert all(folds.get(f, [f]) == [f] for codes in folds.values() for f in codes)
    check(decompositions, folds)
    pool = []

    def placed(table):
        entries = []
        for c in sorted(table):
            entries.append((c, len(pool), len(table[c])))
            pool.extend(table[c])
        return entries

    decomposed = placed(decompositions)
    mappings = placed(folds)
    # Combining classes of everything a fold can give, as ranges of one class.
    ranges = []
    for c in range(0x110000):
        ccc = ud.combining(chr(c))
        if not ccc:
            continue
        if ranges and ranges[-1][1] == c - 1 and ranges[-1][2] == ccc:
            ranges[-1][1] = c
        else:
            ranges.append([c, c, ccc])
    longest = max(count for _, _, count in decomposed + mappings)
    assert len(pool) < 65536 and longest < 256

    out = sys.stdout
    out.write("// Made by make_name_fold_table.py from Unicode %s: do not edit.\n" % ud.unidata_version)
    for name, entries, what in (
            ("name_fold_decompositions", decomposed,
             "Code points with a canonical decomposition (Hangul syllables apart),\n"
             "// in order, each with the place and length of their full NFD form in\n"
             "// name_fold_pool.\n"),
            ("name_fold_mappings", mappings,
             "Code points of NFD forms whose folded form differs from themselves, in\n"
             "// order, each with the place and length of that form in name_fold_pool.\n")):
        out.write("// " + what)
        out.write("static const name_fold_mapping %s[%d] = {\n" % (name, len(entries)))
        for i in range(0, len(entries), 4):
            out.write("   " + "".join(" { 0x%X, %d, %d }," % m for m in entries[i:i + 4]) + "\n")
        out.write("};\n")
    out.write("static const uint32_t name_fold_pool[%d] = {\n" % len(pool))
    for i in range(0, len(pool), 10):
        out.write("   " + "".join(" 0x%X," % c for c in pool[i:i + 10]) + "\n")
    out.write("};\n")
    out.write("// The longest decomposition or folded form of one code point.\n")
    out.write("constexpr int name_fold_longest_mapping = %d;\n" % longest)
    out.write("// Runs of code points of one non-zero canonical combining class.\n")
    out.write("static const name_fold_class_range name_fold_classes[%d] = {\n" % len(ranges))
    for i in range(0, len(ranges), 4):
        out.write("   " + "".join(" { 0x%X, 0x%X, %d }," % tuple(r) for r in ranges[i:i + 4]) + "\n")
    out.write("};\n")
    out.write("// Default-ignorable code points.\n")
    out.write("static const name_fold_range name_fold_ignorable[%d] = {\n" % len(IGNORABLE))
    out.write("   " + "".join(" { 0x%X, 0x%X }," % r for r in IGNORABLE) + "\n")
    out.write("};\n")


if __name__ == "__main__":
    main()
