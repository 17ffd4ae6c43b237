#!/usr/bin/env python3
"""Generates the runtime's character-property table from the Unicode Character Database.

Usage: gen_char_properties.py <unicode data directory> <output .cpp>

Reads UnicodeData.txt, CaseFolding.txt, PropList.txt, DerivedCoreProperties.txt and
DerivedNormalizationProps.txt, and writes the two-level table that Files/Value/CharProperties.h
declares, and the ranges of code points that the script's number reader skips as white space. The output is written only when it changes, so the build does not recompile it needlessly.
"""
import os
import sys

CATEGORIES = "Lu Ll Lt Lm Lo Mn Mc Me Nd Nl No Pc Pd Ps Pe Pi Pf Po Sm Sc Sk So Zs Zl Zp Cc Cf Cs Co Cn".split()
BIDI = "L R AL EN ES ET AN CS NSM BN B S WS ON LRE LRO RLE RLO PDF LRI RLI FSI PDI".split()
DECOMP = [None, "canonical", "font", "noBreak", "initial", "medial", "final", "isolated", "circle",
          "super", "sub", "vertical", "wide", "narrow", "small", "square", "fraction", "compat"]
FLAG_BITS = {"White_Space": 1, "Alphabetic": 2, "Lowercase": 4, "Uppercase": 8,
             "Full_Composition_Exclusion": 16}
MAX_CP = 0x110000
# White space of the script's number text: these code points, and from U+00A1 up every code point of
# these general categories.
SCRIPT_WHITE_SPACE_POINTS = (0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x2028)
SCRIPT_WHITE_SPACE_FROM = 0xA1
SCRIPT_WHITE_SPACE_CATEGORIES = "Mc Zs Zl Zp Cc Cf Cs Co".split()


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    v = int(text, 16)
    return v, v


def main():
    src, out_path = sys.argv[1], sys.argv[2]
    # Per code point: [category, ccc, bidi, decomp type, decomp tuple, fold, upper, lower, title, flags]
    default = (CATEGORIES.index("Cn"), 0, 0, 0, (), -1, -1, -1, -1, 0)
    props = {}
    range_start = None
    for f in data_lines(os.path.join(src, "UnicodeData.txt")):
        cp = int(f[0], 16)
        decomp_type, decomp = 0, ()
        if f[5]:
            parts = f[5].split()
            if parts[0].startswith("<"):
                decomp_type = DECOMP.index(parts[0][1:-1])
                parts = parts[1:]
            else:
                decomp_type = 1
            decomp = tuple(int(p, 16) for p in parts)
        rec = [CATEGORIES.index(f[2]), int(f[3]), BIDI.index(f[4]), decomp_type, decomp, -1,
               int(f[12], 16) if f[12] else -1, int(f[13], 16) if f[13] else -1,
               int(f[14], 16) if f[14] else -1, 0]
        if f[1].endswith(", First>"):
            range_start = cp
            continue
        if f[1].endswith(", Last>"):
            for c in range(range_start, cp + 1):
                props[c] = list(rec)
            continue
        props[cp] = rec

    for f in data_lines(os.path.join(src, "CaseFolding.txt")):
        if f[1] in ("C", "S"):
            cp = int(f[0], 16)
            props.setdefault(cp, list(default))[5] = int(f[2], 16)

    for name in ("PropList.txt", "DerivedCoreProperties.txt", "DerivedNormalizationProps.txt"):
        for f in data_lines(os.path.join(src, name)):
            if len(f) >= 2 and f[1] in FLAG_BITS:
                a, b = code_range(f[0])
                for c in range(a, b + 1):
                    props.setdefault(c, list(default))[9] |= FLAG_BITS[f[1]]

    # Canonical pairs that compose: two-code-point canonical decompositions not excluded.
    pairs = []
    for cp, rec in props.items():
        if rec[3] == 1 and len(rec[4]) == 2 and not rec[9] & FLAG_BITS["Full_Composition_Exclusion"]:
            pairs.append((rec[4][0], rec[4][1], cp))
    firsts = {c: i for i, c in enumerate(sorted({p[0] for p in pairs}))}
    seconds = {c: i for i, c in enumerate(sorted({p[1] for p in pairs}))}
    compositions = sorted(((firsts[a] << 16) | seconds[b], cp) for a, b, cp in pairs)

    decomp_pool = []
    decomp_at = {}
    records = []
    record_at = {}

    def record_index(cp):
        rec = props.get(cp)
        if rec is None:
            rec = list(default)
        dec = -1
        if rec[4]:
            if rec[4] not in decomp_at:
                decomp_at[rec[4]] = len(decomp_pool)
                decomp_pool.extend(rec[4])
            dec = (decomp_at[rec[4]] << 5) | len(rec[4])
        key = (rec[0], rec[1], rec[2], rec[3], dec, rec[5], rec[6], rec[7], rec[8],
               firsts.get(cp, -1), seconds.get(cp, -1), rec[9])
        if key not in record_at:
            record_at[key] = len(records)
            records.append(key)
        return record_at[key]

    record_index(-1)  # record 0: the default, for code points above the table
    blocks = []
    block_at = {}
    block_index = []
    for hi in range(MAX_CP >> 8):
        block = tuple(record_index((hi << 8) | lo) for lo in range(256))
        if block not in block_at:
            block_at[block] = len(blocks)
            blocks.append(block)
        block_index.append(block_at[block])

    white = set(SCRIPT_WHITE_SPACE_POINTS)
    white_categories = {CATEGORIES.index(c) for c in SCRIPT_WHITE_SPACE_CATEGORIES}
    white.update(cp for cp, rec in props.items()
                 if SCRIPT_WHITE_SPACE_FROM <= cp < MAX_CP and rec[0] in white_categories)
    white_ranges = []
    for cp in sorted(white):
        if white_ranges and white_ranges[-1][1] == cp - 1:
            white_ranges[-1][1] = cp
        else:
            white_ranges.append([cp, cp])

    lines = ["// Generated by tools/gen_char_properties.py from the Unicode Character Database. Do not edit.",
             '#include "Files/Value/CharProperties.h"', "",
             "const uint16_t g_UnicodeBlockIndex[0x1100] = {"]
    for i in range(0, len(block_index), 32):
        lines.append("    " + ",".join(str(v) for v in block_index[i:i + 32]) + ",")
    lines.append("};")
    lines.append("const uint16_t g_UnicodeBlocks[][256] = {")
    for block in blocks:
        lines.append("    {" + ",".join(str(v) for v in block) + "},")
    lines.append("};")
    lines.append("const CharProperties g_UnicodeRecords[] = {")
    for r in records:
        lines.append("    {%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d}," % r)
    lines.append("};")
    lines.append("const int32_t g_UnicodeDecompositions[] = {")
    for i in range(0, len(decomp_pool), 16):
        lines.append("    " + ",".join(str(v) for v in decomp_pool[i:i + 16]) + ",")
    lines.append("};")
    lines.append("const UnicodeCompositionPair g_UnicodeCompositions[] = {")
    for key, cp in compositions:
        lines.append("    {%du,%d}," % (key, cp))
    lines.append("};")
    lines.append("const int32_t g_UnicodeCompositionCount = %d;" % len(compositions))
    lines.append("const UnicodeRange g_ScriptWhiteSpaceRanges[] = {")
    for i in range(0, len(white_ranges), 8):
        lines.append("    " + "".join("{0x%X,0x%X}," % tuple(r) for r in white_ranges[i:i + 8]))
    lines.append("};")
    lines.append("const int32_t g_ScriptWhiteSpaceRangeCount = %d;" % len(white_ranges))
    text = "\n".join(lines) + "\n"

    try:
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
