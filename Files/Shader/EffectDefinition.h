// Effect types: what a layer filter (a game shader run over a layer) or a layer effect (a struct built
// by a constructor script) is called, what implements it, and its parameters with their types, sizes,
// defaults and limits. Definitions come from the game data's "FEDS" chunk (one JSON text per type),
// from a global variable named after the type with "_info" behind it, or from the name alone
// (EffectsManager::GetDefinition). All of them live in one name-keyed map from loading until the
// process exits; they survive game restarts. Main thread only.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

enum EffectKind : uint32_t {
    EffectKind_None = 0, // type missing or not recognised: creates nothing
    EffectKind_Filter = 1,
    EffectKind_Effect = 2,
};

enum EffectParamType : int32_t {
    EffectParam_None = 0,
    EffectParam_Float = 1,   // float32 elements
    EffectParam_Int = 2,     // int32 elements
    EffectParam_Bool = 3,    // one byte (0 or 1) per element
    EffectParam_Sampler = 4, // an owned sprite-name copy (char*) per element
};

// One parameter. Blocks hold ValueCount() elements of the type's size; null when not given.
struct EffectParameterDef {
    char* name;        // owned; also the uniform or member that carries the value
    char* displayName; // owned, may be null
    float timePeriod;  // above 0: a float value becomes a time-driven ramp when a filter draws
    int32_t type;      // EffectParamType
    int32_t elements;  // components per value
    int32_t arraySize; // 0 for a single value
    void* defaults;    // owned; a sampler's element texts are owned too
    void* minimum;     // owned; bool and sampler limits stay zero
    void* maximum;     // owned
    uint8_t repeat;    // sampler option "repeat"
    uint8_t filter;    // sampler option "filter"
};

struct EffectDefinition {
    char* name;        // owned
    char* displayName; // owned, may be null
    char* implName;    // owned: a filter's shader name, an effect's constructor script name
    uint32_t kind;     // EffectKind
    int32_t paramCount;
    EffectParameterDef* params; // owned, paramCount entries in definition order
};

// (arraySize, or 1 when it is 0) x elements; 0 for negative sizes.
int32_t EffectParameter_ValueCount(const EffectParameterDef* param);
// Bytes of one element: float and int 4, bool 1, sampler the size of a text pointer, none 0.
int32_t EffectParameter_ElementSize(int32_t type);

// Frees what the parameter owns (not the parameter itself); null is ignored.
void EffectParameterDef_Free(EffectParameterDef* param);
// Frees the definition and everything it owns; null is ignored.
void EffectDefinition_Free(EffectDefinition* definition);

// Fills a zero-filled definition from a JSON text. Text that is not JSON raises "JSON parse error" and
// leaves the definition unchanged; a root that is not an object leaves it unchanged; members of the
// wrong kind raise their typed accessor's error (the definition keeps what was read before). A
// parameter item that is not an object prints "Malformed parameter in filter/effect %s\n" and is
// dropped. With reportOnly the errors are reported without unwinding and reading goes on (the chunk
// pass); otherwise they unwind like any script error.
void EffectDefinition_ParseJson(EffectDefinition* definition, const char* text, bool reportOnly = false);

// The definitions map: an owned key copy per name; replacing or removing an entry frees the old key
// and definition, and so does the map's end at process exit.
typedef RobinHoodMap<const char*, EffectDefinition*, CStringKeyOps> EffectDefinitionMap;
EffectDefinitionMap& EffectDefinitions();
// Stores the definition under a copy of name, replacing (and freeing) one stored before.
void EffectDefinitions_Insert(const char* name, EffectDefinition* definition);
// The stored definition, null when none.
EffectDefinition* EffectDefinitions_Find(const char* name);
// Frees every definition (tests; the process end does the same).
void EffectDefinitions_Clear();

// The "FEDS" chunk loader (registered with GameData_RegisterChunkLoader): a skipped word, a count, then
// one offset per record of two offsets (name text, JSON text; 0 for none). Offsets outside the image,
// a count beyond the chunk or a text without a terminator fail the load with a message naming FEDS
// and the offset; a record without a name is skipped; one without JSON gives an empty definition.
bool FEDS_Load(uint32_t dataOffset, uint32_t dataSize);
