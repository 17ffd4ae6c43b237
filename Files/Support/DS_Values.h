// Values stored in data structures: the precision, the key hash and the stored-value encoding. The
// value comparison they share with the array searches and compiled code is the value core's
// (RValue_Compare.h, included here for its many users).
#pragma once

#include <cstdint>

#include "Files/Value/RValue_Compare.h"

struct RValue;

struct Stream;

// Nesting marks in the top bits of a stored value's kind word: the number names a ds_list or a
// ds_map that the holding list or map owns and destroys with itself.
constexpr int32_t DsMark_List = 0x40000000;
constexpr int32_t DsMark_Map = int32_t(0x80000000u);

// The tolerance of every data-structure comparison (1e-08 at start). A negative value is taken by
// its size.
void DS_SetPrecision(double precision);
double DS_GetPrecision();

// A map key's hash: CRC-32 without its final inversion over the text of a string, the 8 payload
// bytes of a pointer kind or the double of a number; 0 for undefined and unset. Equal numbers of
// different kinds hash alike; 0.0 and -0.0 do not.
uint32_t DS_HashKey(const RValue* key);

// Appends one value to a write stream (kind, then its payload); kinds without an encoding are
// written as their bare kind with a console warning.
void DS_ValueWrite(Stream* stream, const RValue* value);

// A save string being written: the hex text (two upper-case digits a byte) of the little-endian
// binary form a write stream would hold, made straight as text in one growing block.
// The bytes of a number in that form (its kind and its double): what a save string reserves a value.
constexpr uint64_t DS_SAVE_VALUE_BYTES = 12;

class DsSaveText {
public:
    DsSaveText() = default;
    ~DsSaveText();
    DsSaveText(const DsSaveText&) = delete;
    DsSaveText& operator=(const DsSaveText&) = delete;

    // Room for at least that many more bytes of the binary form, so a known size grows the block once
    // (a hint: when the block cannot grow that far, writing goes on).
    void Reserve(uint64_t bytes);
    void Bytes(const void* bytes, uint64_t n);
    void Int32(int32_t v) { Bytes(&v, 4); }
    void Int64(int64_t v) { Bytes(&v, 8); }
    void Double(double d) { Bytes(&d, 8); }
    // DS_ValueWrite's form of the value.
    void Value(const RValue* value);
    // The text as a memory-manager block ending in the NUL (null when nothing was written or the
    // block could not grow); the writer is empty afterwards.
    char* Take();

private:
    // Room for that many more characters and the NUL.
    bool Room(uint64_t chars, bool required);

    bool m_failed = false;
    char* m_start = nullptr;
    char* m_at = nullptr;
    char* m_end = nullptr;
};

// Forms of the stored values: the oldest texts (everything a string), and the generations that the
// last digit of a version number selects.
enum DsValueForm : int32_t { DS_FORM_LEGACY = 0, DS_FORM_GEN1 = 1, DS_FORM_GEN2 = 2, DS_FORM_GEN3 = 3 };
// The deepest array nesting a read accepts.
constexpr int32_t DS_READ_MAX_DEPTH = 1000;
// Replaces target with the next value of the stream. False when the text is hostile: an element or
// row count larger than the bytes left could hold, or arrays nested deeper than DS_READ_MAX_DEPTH;
// target is then undefined.
bool DS_ValueRead(Stream* stream, RValue* target, DsValueForm form);
// The form a version number selects (its last digit), or -1 when the version is not one of base+1
// .. base+3.
int32_t DS_FormOfVersion(int32_t version, int32_t base);
