/*
 * Connects the settings of a nine-slice to scripts and to the game data. Script reads and writes
 * arrive at the getters and setters listed in one property table, which the constructor attaches
 * to the object through a prototype cell shared by the instances. Setters that change a border or
 * a tile mode also raise the dirty flag, because the cached triangles depend on those values.
 * Settings can also be built from a fixed-size block of the game data, which goes through the same
 * constructor and so has the same script properties.
 */
#include "Files/Sprite/Sprite_NineSlice.h"

#include "Files/Base/Console.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Must equal the length of m_tileMode, since the handlers below use it both as the loop bound and
// as the index limit.
constexpr int32_t kTileModes = 5;

QxObjectBase* s_prototype = nullptr;

// The cast is unchecked, so the handlers may only run with a self that really is a CNineSliceData.
CNineSliceData* Settings(CInstance* self) {
    return reinterpret_cast<CNineSliceData*>(self);
}

// The property's array index, as the property road passes it (ARRAY_INDEX_NONE: none).
int32_t IndexOf(const RValue* index) {
    return index != nullptr ? RValue_ToInt32(index) : ARRAY_INDEX_NONE;
}

void NotAnArray() {
    QxError("trying to index a property which is not an array");
}

// One body serves the four borders through a member pointer. A getter receives the index in
// args[0]; if one is given, the result is left untouched.
RValue& Border(int32_t CNineSliceData::*field, RValue& result, CInstance* self, RValue** args) {
    if (IndexOf(args[0]) != ARRAY_INDEX_NONE) {
        NotAnArray();
        return result;
    }
    RValue_SetReal(&result, double(Settings(self)->*field));
    return result;
}

// A setter receives the value in args[0] and the index in args[1]. An indexed write is refused
// before anything is stored, so the cache stays valid.
void SetBorder(int32_t CNineSliceData::*field, CInstance* self, RValue** args) {
    if (IndexOf(args[1]) != ARRAY_INDEX_NONE) return NotAnArray();
    CNineSliceData* s = Settings(self);
    s->*field = RValue_ToInt32(args[0]);
    s->m_dirty = true;
}

#define BORDER_PROPERTY(Name, field)                                                                         \
    RValue& Get##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {                 \
        return Border(&CNineSliceData::field, result, self, args);                                           \
    }                                                                                                        \
    RValue& Set##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {                 \
        SetBorder(&CNineSliceData::field, self, args);                                                       \
        return result;                                                                                       \
    }
BORDER_PROPERTY(Left, m_left)
BORDER_PROPERTY(Top, m_top)
BORDER_PROPERTY(Right, m_right)
BORDER_PROPERTY(Bottom, m_bottom)
#undef BORDER_PROPERTY

RValue& GetEnabled(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (IndexOf(args[0]) != ARRAY_INDEX_NONE) {
        NotAnArray();
        return result;
    }
    RValue_SetReal(&result, Settings(self)->m_enabled ? 1.0 : 0.0);
    return result;
}

// Switching drawing on or off leaves the cached triangles as they are.
RValue& SetEnabled(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (IndexOf(args[1]) != ARRAY_INDEX_NONE) {
        NotAnArray();
        return result;
    }
    Settings(self)->m_enabled = RValue_ToBool(args[0]);
    return result;
}

// Callers must deal with ARRAY_INDEX_NONE first, as here it would be treated as an ordinary index.
// Indices 0 to 4 pass; 5 reports the error and gives false.
bool IndexInRange(int32_t index) {
    if (index >= 0 && index < kTileModes) return true;
    QxError("trying to access index %d from an array with %d elements", index, kTileModes);
    return false;
}

RValue& GetTileMode(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    const CNineSliceData* s = Settings(self);
    const int32_t index = IndexOf(args[0]);
    if (index != ARRAY_INDEX_NONE) {
        if (IndexInRange(index)) RValue_SetReal(&result, double(s->m_tileMode[index]));
        return result;
    }
    // Without an index the script gets an array filled from this local copy, so editing that array
    // does not change the settings.
    double modes[kTileModes];
    for (int32_t i = 0; i < kTileModes; ++i) modes[i] = double(s->m_tileMode[i]);
    Array_SetReals(&result, modes, kTileModes);
    return result;
}

// A whole array sets the five modes in order, each checked; a single element is stored unchecked (a
// value outside the modes then draws as a single copy).
RValue& SetTileMode(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    CNineSliceData* s = Settings(self);
    const int32_t index = IndexOf(args[1]);
    if (index != ARRAY_INDEX_NONE) {
        if (!IndexInRange(index)) return result;
        s->m_tileMode[index] = RValue_ToInt32(args[0]);
        s->m_dirty = true;
        return result;
    }
    const RValue* value = args[0];
    // A value that is not an array is ignored without an error, and the stored modes stay as they
    // were.
    if (RValue_Kind(value) != VALUE_ARRAY || value->pArray == nullptr) return result;
    RValueArray* array = value->pArray;
    const int32_t length = Array_GetLength(array);
    // Both array checks come before the loop, so a rejected array changes no mode. Elements past
    // the fifth are ignored.
    if (length < kTileModes) {
        QxError("Array passed to tilemode property is too small - should have %d elements", kTileModes);
        return result;
    }
    if (array->m_pItems == nullptr) {
        QxError("Invalid array passed to tilemode property");
        return result;
    }
    for (int32_t i = 0; i < kTileModes; ++i) {
        int32_t mode = RValue_ToInt32(Array_GetElement(array, i));
        // A bad mode costs only its own element: [1, 9, 2, 0, 4] is stored as 1, 0, 2, 0, 4 with
        // one console message.
        if (mode < NINESLICE_STRETCH || mode > NINESLICE_HIDE) {
            g_MainConsole->Output(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                mode);
            mode = NINESLICE_STRETCH;
        }
        s->m_tileMode[i] = mode;
        s->m_dirty = true;
    }
    return result;
}

const QxStructPropertyRow kProperties[] = {
    {"left", GetLeft, SetLeft},          {"top", GetTop, SetTop},
    {"right", GetRight, SetRight},       {"bottom", GetBottom, SetBottom},
    {"enabled", GetEnabled, SetEnabled}, {"tilemode", GetTileMode, SetTileMode},
};

} // namespace

CNineSliceData::CNineSliceData() : QxObjectBase(0, VALUE_UNSET) {
    // The table index has to exist before the generation's index range can be extended to cover
    // it.
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    m_objectKind = OBJECT_KIND_NINESLICE;
    QxStruct_RegisterClassCell(&s_prototype);
    // The row count is computed from the table, so a new property needs only its row there.
    QxStruct_InitWithPrototype(this, &s_prototype, "NineSlice", "NineSlicePrototype", kProperties,
                               int32_t(sizeof kProperties / sizeof kProperties[0]));
}

CNineSliceData::~CNineSliceData() {
    FreeCache();
}

void CNineSliceData::FreeCache() {
    QX_FREE(m_pVertices);
    m_pVertices = nullptr;
    // The counts are reset with the pointer so that they never describe released memory. The cache
    // key and the dirty flag are not touched.
    m_vertexCapacity = m_vertexCount = 0;
}

// The variables are released while the object is still whole; the destructor then frees the cache.
// The object must come from new, and nothing may use it after this call.
void CNineSliceData::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

// Same order as Free, but the release list is handed on to FreeVariables.
void CNineSliceData::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

CNineSliceData* NineSlice_ReadBlock(const GameDataReader& reader, uint64_t block) {
    // This one check covers all ten reads: the last word starts at offset 36 and ends at 40, the
    // block size.
    if (!reader.Contains(block, kNineSliceBlockSize)) return nullptr;
    int32_t words[10];
    for (int i = 0; i < 10; ++i) reader.I32(block + 4 * uint64_t(i), &words[i]);
    auto* settings = new CNineSliceData();
    settings->m_left = words[0];
    settings->m_top = words[1];
    settings->m_right = words[2];
    settings->m_bottom = words[3];
    // Any non-zero word enables drawing. Words 0 to 3 are the borders and 5 to 9 the tile modes.
    settings->m_enabled = words[4] != 0;
    for (int i = 0; i < 5; ++i) settings->m_tileMode[i] = words[5 + i];
    return settings;
}
