// The virtual machine's execution and frame records.
//
// A VMExec lives on the native stack of the bytecode entry for the length of one execution;
// g_CurrentVMExec points at the innermost one (null while no bytecode runs). Error reports read the
// running code's name, line table, source and current instruction from it, and check the running
// frame's marker.
#pragma once

#include <cstdint>

class CCode;
class QxObjectBase;
class VMBuffer;
struct RValue;
struct VMFrame;

struct VMExec {
    VMExec* nested;         // the execution started from inside this one, while it runs
    VMExec* enclosing;      // the execution that was current when this one started
    uint8_t* stackBlock;    // memory of this execution's stack
    int32_t localsBorrowed; // 1 when the running frame's Locals object belongs to someone else
    QxObjectBase* locals;   // the running frame's "Locals" object, or null
    QxObjectBase* self;     // the running frame's self instance or struct
    QxObjectBase* other;    // the running frame's other instance or struct
    CCode* code;            // the running frame's code
    RValue* args;           // the running frame's first argument
    int32_t argc;           // the running frame's argument count
    uint32_t* words;        // the running code's instruction words
    VMFrame* fp;            // the running frame's record
    VMBuffer* buffer;       // the running code's bytecode buffer
    int32_t scratch;        // cleared on every call, saved and restored with each frame
    const char* name;       // the running code's name
    VMBuffer* lineTable;    // the running code's line table, null without debug information
    const char* source;     // the running code's source text
    int32_t stackSize;      // bytes of stack block in use
    int32_t pc;             // byte offset of the next instruction
    int32_t nextIndex;      // index of the next instruction in the pre-decoded handler table
    int32_t depth;          // frames pushed by calls inside this execution
    int32_t codeSize;       // byte length of the running code
    int32_t current;        // byte offset of the instruction being executed
    void* handlers;         // the running code's per-instruction handler table
    void* offsetMap;        // the running code's map from word offset to instruction index
};

// Every frame record starts with this marker; a reader that finds another value stops the process.
constexpr uint32_t VM_FRAME_MARKER = 0xaabbccdd;

// Written on the VM stack directly below a frame's arguments. Positions are distances from the top
// of the stack block, so that they survive the block moving when the stack grows.
struct VMFrame {
    uint32_t marker;
    int32_t savedPc;
    int32_t savedScratch;
    int32_t savedArgc;
    int32_t previousFrame; // distance from the block's top down to the caller's frame, -1 none
    int32_t savedLocalsBorrowed;
    int32_t savedArgs; // distance from the block's top down to the caller's arguments
    QxObjectBase* savedSelf;
    QxObjectBase* savedOther;
    CCode* savedCode;
    VMBuffer* savedBuffer; // null in the base frame
    VMBuffer* savedLineTable;
    const char* savedSource;
    const char* savedName;
    void* tryRecord; // the innermost active try record of this frame, owned by it
    QxObjectBase* savedLocals;
    uint64_t savedPrototype;
};

extern VMExec* g_CurrentVMExec;
