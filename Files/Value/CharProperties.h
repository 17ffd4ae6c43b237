// Character properties from the Unicode Character Database, for the script number reader and the
// string builtins. The table is generated at build time from the system's Unicode data files
// (tools/gen_char_properties.py); nothing is loaded at run time.
#pragma once

#include <cstdint>

// General categories, in this order.
enum UnicodeCategory : uint8_t {
    UCAT_Lu,
    UCAT_Ll,
    UCAT_Lt,
    UCAT_Lm,
    UCAT_Lo,
    UCAT_Mn,
    UCAT_Mc,
    UCAT_Me,
    UCAT_Nd,
    UCAT_Nl,
    UCAT_No,
    UCAT_Pc,
    UCAT_Pd,
    UCAT_Ps,
    UCAT_Pe,
    UCAT_Pi,
    UCAT_Pf,
    UCAT_Po,
    UCAT_Sm,
    UCAT_Sc,
    UCAT_Sk,
    UCAT_So,
    UCAT_Zs,
    UCAT_Zl,
    UCAT_Zp,
    UCAT_Cc,
    UCAT_Cf,
    UCAT_Cs,
    UCAT_Co,
    UCAT_Cn,
};

// Bidirectional classes, in this order.
enum UnicodeBidiClass : uint8_t {
    UBIDI_L,
    UBIDI_R,
    UBIDI_AL,
    UBIDI_EN,
    UBIDI_ES,
    UBIDI_ET,
    UBIDI_AN,
    UBIDI_CS,
    UBIDI_NSM,
    UBIDI_BN,
    UBIDI_B,
    UBIDI_S,
    UBIDI_WS,
    UBIDI_ON,
    UBIDI_LRE,
    UBIDI_LRO,
    UBIDI_RLE,
    UBIDI_RLO,
    UBIDI_PDF,
    UBIDI_LRI,
    UBIDI_RLI,
    UBIDI_FSI,
    UBIDI_PDI,
};

// Decomposition types (UDECOMP_NONE when the character has no decomposition).
enum UnicodeDecompositionType : uint8_t {
    UDECOMP_NONE,
    UDECOMP_CANONICAL,
    UDECOMP_FONT,
    UDECOMP_NOBREAK,
    UDECOMP_INITIAL,
    UDECOMP_MEDIAL,
    UDECOMP_FINAL,
    UDECOMP_ISOLATED,
    UDECOMP_CIRCLE,
    UDECOMP_SUPER,
    UDECOMP_SUB,
    UDECOMP_VERTICAL,
    UDECOMP_WIDE,
    UDECOMP_NARROW,
    UDECOMP_SMALL,
    UDECOMP_SQUARE,
    UDECOMP_FRACTION,
    UDECOMP_COMPAT,
};

// Flag bits of a record.
constexpr uint16_t UCHAR_WHITE_SPACE = 1;
constexpr uint16_t UCHAR_ALPHABETIC = 2;
constexpr uint16_t UCHAR_LOWERCASE = 4;
constexpr uint16_t UCHAR_UPPERCASE = 8;
constexpr uint16_t UCHAR_COMPOSITION_EXCLUDED = 16; // Full_Composition_Exclusion

struct CharProperties {
    uint8_t category;          // UnicodeCategory
    uint8_t combiningClass;    // canonical combining class
    uint8_t bidiClass;         // UnicodeBidiClass
    uint8_t decompositionType; // UnicodeDecompositionType
    int32_t decomposition;     // (start << 5) | length in g_UnicodeDecompositions, -1 none
    int32_t caseFold;          // simple case folding, -1 none
    int32_t upper;             // simple mappings, -1 none
    int32_t lower;
    int32_t title;
    int16_t compositionFirst;  // index as the first of a canonical pair, -1 none
    int16_t compositionSecond; // index as the second of a canonical pair, -1 none
    uint16_t flags;
};

// The record of a code point; code points above 0x10FFFF (and negative ones) get the default record
// (unassigned, no mappings).
const CharProperties* Unicode_GetProperties(int32_t codePoint);

inline UnicodeCategory Unicode_GetCategory(int32_t codePoint) {
    return UnicodeCategory(Unicode_GetProperties(codePoint)->category);
}
// The simple mappings, or the code point itself when it has none.
int32_t Unicode_ToUpper(int32_t codePoint);
int32_t Unicode_ToLower(int32_t codePoint);
int32_t Unicode_ToTitle(int32_t codePoint);
int32_t Unicode_CaseFold(int32_t codePoint);
// The decomposition mapping (of the record's decomposition type; at most 18 code points); returns the
// number of code points written, 0 for none.
int32_t Unicode_GetDecomposition(int32_t codePoint, int32_t* out);
// The primary composite of a canonical pair, -1 when the pair does not compose.
int32_t Unicode_Compose(int32_t first, int32_t second);

// The generated data.
extern const uint16_t g_UnicodeBlockIndex[0x1100];
extern const uint16_t g_UnicodeBlocks[][256];
extern const CharProperties g_UnicodeRecords[];
extern const int32_t g_UnicodeDecompositions[];
struct UnicodeCompositionPair {
    uint32_t key; // compositionFirst << 16 | compositionSecond, ascending
    int32_t composite;
};
extern const UnicodeCompositionPair g_UnicodeCompositions[];
extern const int32_t g_UnicodeCompositionCount;

// An inclusive run of code points.
struct UnicodeRange {
    int32_t first;
    int32_t last;
};
// The white space of the script's number text (JS_IsWhiteSpace), ascending and disjoint: 9 to 13, 32,
// U+00A0, U+2028, and from U+00A1 up the code points of general category Mc, Zs, Zl, Zp, Cc, Cf, Cs
// or Co.
extern const UnicodeRange g_ScriptWhiteSpaceRanges[];
extern const int32_t g_ScriptWhiteSpaceRangeCount;
