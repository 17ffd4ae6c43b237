// UTF-8 routines shared by the string builtins, text drawing, file names, path lists and the script
// runtime.
//
// Decoding goes by the lead byte alone: below 0x80 one byte, (b & 0xF8) == 0xF0 four bytes, else bit
// 0x20 set three bytes, else two. Bytes 0xF8-0xFF therefore count as 3-byte leads and stray
// continuation bytes as 2-byte leads; the following bytes are not validated. A terminating NUL is
// never stepped over from inside a sequence: a sequence cut short by it ends before it (the missing
// bits count as zero), so the next decode returns 0.
#pragma once

#include <cstdint>

uint32_t Utf8_DecodeChar(const char** text);
inline uint32_t Utf8_DecodeChar(char** text) {
    return Utf8_DecodeChar(const_cast<const char**>(text));
}
uint32_t Utf8_DecodeCharAt(const char* text);
// Advances past one sequence (by its lead byte) and returns the new pointer.
const char* Utf8_Next(const char** text);
inline char* Utf8_Next(char** text) {
    return const_cast<char*>(Utf8_Next(const_cast<const char**>(text)));
}
// Utf8_Next for loops that know where the text ends: the pointer past the sequence at p (p < end),
// never beyond end. On text without a NUL before end it steps exactly as Utf8_Next.
inline const char* Utf8_NextBefore(const char* p, const char* end) {
    const uint8_t b = uint8_t(*p);
    if (b < 0x80) return p + 1;
    const int length = (b & 0xF8) == 0xF0 ? 4 : (b & 0x20) ? 3 : 2;
    return end - p > length ? p + length : end;
}
// Steps sequence by sequence from p (at a sequence start) while p < target, never beyond end, adding
// one to *count for each; returns where it stopped: target itself when target starts a sequence,
// else the end of the sequence that holds it. Well-formed runs are counted eight bytes at a time.
const char* Utf8_StepTo(const char* p, const char* target, const char* end, int64_t* count);
// Tests: the word-at-a-time counting and searching may use words of up to `bytes` bytes (16, 32 or 64;
// 64 by default) where the processor has them. Returns the widest now in use.
int Utf8_UseWordBytes(int bytes);
// Steps at most n sequences from p, stopping at end; returns where it stopped and adds the sequences
// stepped to *count.
const char* Utf8_StepN(const char* p, const char* end, int64_t n, int64_t* count);
// What a text is, for the string builtins' byte-offset roads. ASCII: no byte at or above 0x80; well
// formed: every lead byte (as Utf8_Next measures it) is followed by exactly its continuation bytes and
// no continuation byte stands alone, so stepping meets exactly the bytes that are not continuation
// bytes; other: anything else, a NUL before the end among it (where the text stops is then a question
// of which routine reads it). Unknown is what a string holds until it is asked.
enum Utf8TextClass : uint8_t {
    UTF8_TEXT_UNKNOWN = 0,
    UTF8_TEXT_ASCII = 1,
    UTF8_TEXT_WELL_FORMED = 2,
    UTF8_TEXT_OTHER = 3,
};
// The class of the bytes [p, end).
Utf8TextClass Utf8_Classify(const char* p, const char* end);
// The same, and for ASCII or well-formed text sets *sequences to the number of sequences it holds
// (counted on the same pass; left alone for other text).
Utf8TextClass Utf8_ClassifyCounting(const char* p, const char* end, int64_t* sequences);
// Continuation bytes (10xxxxxx) in [p, end): on well-formed text, end - p less this is the number of
// sequences.
int64_t Utf8_CountContinuation(const char* p, const char* end);
// The first byte equal to b in [p, end), or null; *continuation gains the continuation bytes before
// it (all of them when there is none). One pass where the processor has AVX2.
const char* Utf8_FindByteCounting(const char* p, const char* end, char b, int64_t* continuation);
// Writes the code point (1 to 4 bytes) and advances the pointer.
void Utf8_EncodeChar(char** out, uint32_t codePoint);
// Writes 1 to 4 bytes, no terminator; returns the count.
int Utf8_EncodeCharToBuffer(char* buffer, uint32_t codePoint);
// Bytes needed to encode the code point.
int Utf8_CharSize(uint32_t codePoint);
// Sequence length announced by the lead byte at the pointer.
int Utf8_LeadSize(const char* text);
// Code points before the terminator (every byte that is not a continuation byte counts).
int64_t Utf8_Length(const char* text);
char* Utf8_Copy(char* destination, const char* text);

// Code-point comparisons: the difference of the first pair that differs, or of the pair where a ends.
int32_t Utf8_Compare(const char* a, const char* b);
// Compares towlower of each code point; the result is still the difference of the original ones.
int32_t Utf8_CompareNoCase(const char* a, const char* b);
// At most n pairs; the n-th pair decides on its own (n of 1 or less compares the first pair only).
int32_t Utf8_CompareN(const char* a, const char* b, int32_t n);

// First code-point position of text where part begins; null when none (or part is empty).
const char* Utf8_FindSubstring(const char* text, const char* part);
inline char* Utf8_FindSubstring(char* text, const char* part) {
    return const_cast<char*>(Utf8_FindSubstring(const_cast<const char*>(text), part));
}
// Last position holding c1 or c2 (compared as signed bytes); used for the last "/" or "\" of a path.
const char* Utf8_FindLastOf(const char* text, int c1, int c2);
inline char* Utf8_FindLastOf(char* text, int c1, int c2) {
    return const_cast<char*>(Utf8_FindLastOf(const_cast<const char*>(text), c1, c2));
}
// True for the Unicode white-space code points (9-13, 32, 133, 160, 5760, 6158, 8192-8205, 8232,
// 8233, 8239, 8287, 8288, 12288, 65279) at the pointer.
bool Utf8_IsSpace(const char* text);
