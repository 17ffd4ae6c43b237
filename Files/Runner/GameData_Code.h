// The code, variable and function chunks as the two passes hand them over: the variable records
// ("VARI", header pass) and the function records ("FUNC", chunk pass) give each name its id and patch
// the name's chain of references in the bytecode; the code chunk ("CODE", chunk pass) converts
// bytecode of the older format in place.
//
// A chain is taken from the file, so every chain of a chunk is walked and checked before the first
// word is written: each patched word must be the extra operand of an instruction of some code
// record's bytecode (in the current format, of a variable access for a variable, of a call or a
// script reference for a function); no word may be reached twice (a walk that runs longer than its
// chain); and the reference counts of the chunk together may not exceed the bytecode's word count. A fault
// fails the load with a message naming the chunk, and the image is left as it was. An unknown name fails the
// load with "Error on load\nUnable to find variable %s\n" or "Error on load\nUnable to find function %s\n";
// the start-up turns either into exit status 1. Main thread only.
#pragma once

#include <cstdint>

// The largest variable count the header of the variable chunk may give (each of the three). The
// counts size tables rather than count the records (an instance count of 0 stands for 2), so they are
// not bounded by the chunk; this ceiling, far above any real game, bounds what a corrupt count can
// make the loader and the runtime allocate.
constexpr uint32_t kVariableCountLimit = 1u << 20;

// Header pass. A chunk of 31 bytes or less gives empty variable tables and false (not a fault).
// Current format: 12 bytes of counts (a count above kVariableCountLimit is a fault, refused before
// anything is allocated), then 20-byte records {name, instance type, id field, reference count, first
// reference} up to a name offset of 0; a record whose id field is -6 is looked up as a builtin
// whatever its instance type. Each operand (4 bytes after its reference) gets the id in bits
// 0-26, keeps bits 27-31, and holds in bits 0-27 (signed) the distance to the next reference. A fault
// or an unknown name: false with *fault set and GameData_GetError.
bool VARI_Load(uint32_t dataOffset, uint32_t size, bool* fault);
inline bool VARI_Load(uint32_t dataOffset, uint32_t size) {
    bool fault = false;
    return VARI_Load(dataOffset, size, &fault) || !fault;
}
// The older format: 12-byte records {name, reference count, first reference} filling the chunk, names
// found or added as globals, distances in operand bits 0-28. False on a fault.
bool VARI_LinkOld(uint32_t dataOffset, uint32_t size);

// Chunk pass, current format: a count, then 12-byte records {name, reference count, first
// reference}. The reference is the operand itself, which becomes the function id (id | 0x05000000
// when the low half of the instruction before it is 0xFFF5) and held the distance to the next one.
bool FUNC_Load(uint32_t dataOffset, uint32_t size);
// The older format: the same records filling the chunk, the operand 4 bytes after the reference.
bool FUNC_LinkOld(uint32_t dataOffset, uint32_t size);

// Chunk pass: the current format is left as it is; bytecode of the older format is converted once
// (opcodes through the conversion table, the old compare opcodes 0x11-0x16 to compare kinds 1-6,
// extra operands skipped). Every record is walked before any is converted: an extra operand that runs
// past its record's length fails the load.
bool Code_Load(uint32_t dataOffset, uint32_t size);
