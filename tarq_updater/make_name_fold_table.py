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
those file systems takes for one file have one folded form:

  1. default-ignorable code points are dropped;
  2. each code point is decomposed canonically (NFD);
  3. each code point of that is upper-cased and then case-folded, both with
     the full mappings, and the result decomposed again, until nothing
     changes (one round suffices for the Unicode version below);
  4. marks are put in canonical order (done at run time from the combining
     classes below).

Hangul syllables decompose by the algorithm of the Unicode standard, at run
time.  Compatibility forms (full-width letters, ligatures) stay themselves,
as on those file systems.  The Unicode version is that of the Python that
ran this script; the table records it.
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


def fold(ch):
    text = fold_once(ch)
    while True:
        again = fold_once(text)
        if again == text:
            return text
        text = again


def main():
    mappings = []
    pool = []
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF or HANGUL_FIRST <= c <= HANGUL_LAST or ignorable(c):
            continue
        folded = fold(chr(c))
        if folded == chr(c):
            continue
        codes = [ord(x) for x in folded]
        mappings.append((c, len(pool), len(codes)))
        pool.extend(codes)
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
    longest = max(count for _, _, count in mappings)
    assert len(pool) < 65536 and longest < 256

    out = sys.stdout
    out.write("// Made by make_name_fold_table.py from Unicode %s: do not edit.\n" % ud.unidata_version)
    out.write("// Code points whose folded form differs from themselves, in order, each\n"
              "// with the place and length of that form in name_fold_pool.\n")
    out.write("static const name_fold_mapping name_fold_mappings[%d] = {\n" % len(mappings))
    for i in range(0, len(mappings), 4):
        out.write("   " + "".join(" { 0x%X, %d, %d }," % m for m in mappings[i:i + 4]) + "\n")
    out.write("};\n")
    out.write("static const uint32_t name_fold_pool[%d] = {\n" % len(pool))
    for i in range(0, len(pool), 10):
        out.write("   " + "".join(" 0x%X," % c for c in pool[i:i + 10]) + "\n")
    out.write("};\n")
    out.write("// The longest folded form of one code point.\n")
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
