// The code, variable and function chunks as the two passes hand them over: the variable records
// ("VARI", header pass) and the function records ("FUNC", chunk pass) give each name its id and patch
// the name's chain of references in the bytecode; the code chunk ("CODE", chunk pass) converts
// bytecode of the older format in place. Every record, string and reference is read and written
// through the checked image reader; a fault fails the load with a message naming the chunk and the
// offset. Main thread only.
#pragma once

#include <cstdint>

// Header pass. A chunk of 31 bytes or less gives empty variable tables and false (not a fault). A
// fault or an unknown name: false with GameData_GetError ("Error on load\nUnable to find variable %s\n").
bool VARI_Load(uint32_t dataOffset, uint32_t size, bool* fault);
inline bool VARI_Load(uint32_t dataOffset, uint32_t size) {
    bool fault = false;
    return VARI_Load(dataOffset, size, &fault) || !fault;
}
// Chunk pass: binds every function name ("Error on load\nUnable to find function %s\n" when unknown).
bool FUNC_Load(uint32_t dataOffset, uint32_t size);
// Chunk pass: the current format is left as it is; older bytecode is converted once.
bool Code_Load(uint32_t dataOffset, uint32_t size);
