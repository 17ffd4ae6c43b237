// What the virtual machine hands to the debugger link: values, variables, instances, the global state,
// the running execution and its call stack, written into a debugger message buffer with the typed
// writers of VM_DebugWrite.h. A count "written afterwards" is a u32 placeholder patched once its
// items are written (VMDebugCount).
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread; script code
// never runs at the same time.
#pragma once

#include <cstdint>

#include "Files/Code/VM_DebugWrite.h"

class CInstance;
class IBuffer;
class QxObjectBase;
struct RValue;
struct VMExec;

// Variable ids below this limit are known to the debugger and are written without their names:
// 100,000 plus the number of global variable names once the debugger link has sent the game data,
// 0 before.
extern int32_t g_VMDebugKnownIdLimit;

// Flags of VMDebug_WriteGlobals (Files/Debug/Debug_Structures.h), VMDebug_WriteExecution and
// VMDebug_WriteGameState.
constexpr uint32_t VMDEBUG_INSTANCE_LIST = 0x1;
constexpr uint32_t VMDEBUG_DRAW_STATE = 0x2;
constexpr uint32_t VMDEBUG_TEXTURES = 0x4;
constexpr uint32_t VMDEBUG_GLOBALS = 0x8;
constexpr uint32_t VMDEBUG_LOCALS = 0x10;
constexpr uint32_t VMDEBUG_SELF_INSTANCE = 0x20;
constexpr uint32_t VMDEBUG_CALL_STACK = 0x40;

// Call frames written per execution at most.
constexpr int32_t VMDEBUG_MAX_FRAMES = 100;

// u32 the whole kind word, then by kind: real and bool f64; string u32 length + 1 and the text ("<null>"
// for a string without text); array, ptr, int64 and ref u64 the payload; object u64 the pointer and
// f64 its object kind (0 for a null object); int32 f64; every other kind nothing.
void VMDebug_WriteValue(const RValue* value, IBuffer* buffer);
// u32 the instance id of an instance; else u32 0xFFFFFFFF and the object as an object value (the
// unset kind word alone for null).
void VMDebug_WriteInstanceRef(QxObjectBase* object, IBuffer* buffer);
// u32 count, afterwards; with include: s32 id and value of each variable, slot-array variables first
// (their index is their id), then the variable map's entries in storage order.
void VMDebug_WriteLocals(IBuffer* buffer, QxObjectBase* locals, bool include);
// u32 count, afterwards; with include: each set variable (slot array, then map) as the variable-name
// reference (s32 id when known to the debugger, else s32 -1 and its name) and its value.
void VMDebug_WriteInstanceVariables(IBuffer* buffer, QxObjectBase* object, bool include);
// u32 count, afterwards; with include: the object's own set variables, then its prototypes', skipping
// "[[Instance]]" and "[[Method]]" objects: the name as a debugger string, then the value as read
// through a property's getter (the stored value when undefined).
void VMDebug_WriteObjectVariables(IBuffer* buffer, QxObjectBase* object, bool include);
// u32 count, afterwards; with include: each set script global that is not a null object nor a method:
// s32 (id - 100000) when known or nameless, else s32 -1 and its name; then its value.
void VMDebug_WriteGlobalVariables(IBuffer* buffer, bool include);
// The instance record: its builtin variables in the debugger's order (names, fields and defaults in
// VM_Debug.cpp), then its instance variable block.
void VMDebug_WriteInstance(IBuffer* buffer, CInstance* instance);
// u32 count, afterwards; with include and a current room: u32 id and u32 object index of each active
// instance in room order.
void VMDebug_WriteInstanceList(IBuffer* buffer, bool include);
// Writes u32 40, the render state block, u32 the draw colour word and u32 the draw alpha; installed by
// the graphics backend.
typedef void (*VMDebugDrawStateWriter)(IBuffer* buffer);
void VMDebug_SetDrawStateWriter(VMDebugDrawStateWriter writer);
// With include and a draw-state writer installed, what it writes; then always u32 0.
void VMDebug_WriteDrawState(IBuffer* buffer, bool include);
// Without include u32 0xFFFFFFFF alone. Else the current arguments (u32 count and values), then u32
// frame count, afterwards, and the frames: every enclosing execution of exec, and every execution's
// saved call frames innermost first (at most VMDEBUG_MAX_FRAMES, ending at a frame without code);
// each frame u64 code address, u32 program counter, self and other references, u32 argument count and
// the arguments, and its locals block.
void VMDebug_WriteCallStack(IBuffer* buffer, VMExec* exec, bool include);
// The running execution's block of the game state message (Files/Debug/DebugLink_GameState.h), script
// errors suppressed while it is written: with no running bytecode u64 0xFFFFFFFFFFFFFFFF alone; else
// its code address, program counter, self, other, locals, self's instance record when asked (u32 1 and
// the record, else u32 0) and its call stack.
void VMDebug_WriteExecution(IBuffer* buffer, uint32_t flags);
