// String building shared by the builtins that make text out of a format and values.
#pragma once

#include <cstdint>

struct StringBuilder;

// Appends the format to out with every placeholder "{i}" (i a decimal index without leading zeros,
// 0 <= i < count) replaced by texts[i]. "{{" and "}}" outside a placeholder become one brace; any
// other brace, and a placeholder whose index is count or more, is copied unchanged. With no texts
// the format is appended as it is, doubled braces included. Null texts count as "".
void String_FormatPlaceholders(StringBuilder* out, const char* format, const char* const* texts,
                               int32_t count);

class CInstance;
struct RValue;

// The string builtins. Positions and counts are 1-based code points except in the byte builtins;
// text is stepped sequence by sequence by the lead byte and never past its end, so cut or invalid
// UTF-8 goes through every one of them. Every string result is a new string.
void F_Chr(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnsiChar(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Ord(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringLength(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringByteLength(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringPos(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringPosExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringLastPos(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringLastPosExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringCharAt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringOrdAt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringByteAt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringSetByteAt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringInsert(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringLower(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringUpper(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringRepeat(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringLetters(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringDigits(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringLettersDigits(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringReplace(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringReplaceAll(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringCount(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringHashToNewline(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The trims take an optional array of strings as a second argument: then those strings, rather than
// white space, are cut off (empty ones are never cut).
void F_StringTrimStart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringTrimEnd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringTrim(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringStartsWith(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringEndsWith(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Building strings from values, splitting and joining.
void F_String(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A number as fixed-point text of a width and precision the script chooses; the text is sized before
// it is printed, so any width that fits in 2 GiB comes back whole, and a larger one is a script error.
void F_StringFormat(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringSplit(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringSplitExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringJoin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringJoinExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringConcat(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringConcatExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StringForeach(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Compiled code's string_byte_at on a C string (null counts as ""): the byte at the 1-based index,
// clamped to the first and last byte; 0 for an empty text.
int32_t Direct_string_byte_at(const char* text, int32_t index);
