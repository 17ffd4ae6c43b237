/*
 * Reads filter and effect definitions from JSON text into plain C structs and keeps them in one
 * process-wide map keyed by name. Loading walks the chunk's record list, puts a zero-filled
 * definition in the map under the record's name, then parses that record's JSON into it. Parsing
 * goes from the root struct to its parameters and from each parameter to its value blocks. Texts
 * and blocks are attached to their owner as they are made, so a script error raised half way still
 * leaves something the free functions can release. A parameter's type and counts must be set
 * before its blocks are read, and must stay unchanged until they are freed.
 */
#include "Files/Shader/EffectDefinition.h"

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Code/Code_StructMembers.h"
#include "Files/Value/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VM_ErrorReport.h"
#include "Files/Support/Json.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// The map frees what it owns when the process ends, as a replaced entry is freed.
class OwnedDefinitions {
public:
    OwnedDefinitions() { m_map.SetEntryCallback(&FreeEntry); }
    ~OwnedDefinitions() { Clear(); }
    void Clear() {
        m_map.Drain([](EffectDefinitionMap::Entry& e) { FreeEntry(&e.key, &e.value); });
    }
    EffectDefinitionMap m_map;

private:
    static void FreeEntry(const char** key, EffectDefinition** value) {
        // The key is the copy EffectDefinitions_Insert made, so the map owns it and the const can
        // be cast away.
        QxFree(const_cast<char*>(*key));
        EffectDefinition_Free(*value);
    }
};

// The map is built on the first call, so code that runs during static initialisation can already
// use it.
OwnedDefinitions& Owned() {
    static OwnedDefinitions s_definitions;
    return s_definitions;
}

// A null text counts as empty, so the result is then the suffix alone. The caller owns the copy.
char* CopyWithSuffix(const char* text, const char* suffix) {
    std::string joined = text != nullptr ? text : "";
    joined += suffix;
    return QxStrDup(joined.c_str());
}

bool IsStruct(const RValue* value) {
    return value != nullptr && RValue_Kind(value) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->IsExtensible();
}

RValueArray* ArrayOf(const RValue* value) {
    return value != nullptr && RValue_Kind(value) == VALUE_ARRAY ? value->pArray : nullptr;
}

// The member's value, null when the struct has none (an unset member counts as none).
const RValue* Member(QxObjectBase* object, const char* name) {
    bool found = false;
    const RValue* value = Struct_GetMember(object, name, &found);
    if (!found || value == nullptr || RValue_Kind(value) == VALUE_UNSET) return nullptr;
    return value;
}

char* CopyTextMember(QxObjectBase* object, const char* name) {
    const RValue* value = Member(object, name);
    return value != nullptr ? QxStrDup(QxGetString(value, 0)) : nullptr;
}

// The enumerators index the name table, so the two must keep the same order. The match is
// case-sensitive, and an unknown word gives EffectParam_None, whose element size of 0 keeps
// ReadBlock from making any block.
int32_t ParamType(const char* text) {
    static const char* const kNames[] = {nullptr, "float", "int", "bool", "sampler"};
    for (int32_t t = EffectParam_Float; t <= EffectParam_Sampler; ++t)
        if (std::strcmp(text, kNames[t]) == 0) return t;
    return EffectParam_None;
}

// Converts one value into element slot of block by the parameter's type; limits convert only numbers.
void StoreElement(void* block, int32_t slot, int32_t type, const RValue* value, bool limit) {
    switch (type) {
    case EffectParam_Float:
        static_cast<float*>(block)[slot] = QxGetFloat(value, 0);
        break;
    case EffectParam_Int:
        static_cast<int32_t*>(block)[slot] = QxGetInt32(value, 0);
        break;
    case EffectParam_Bool:
        // For limits, the bool and sampler cases store nothing and the block stays zero. That is
        // why only the defaults of a sampler hold texts to free.
        if (!limit) static_cast<uint8_t*>(block)[slot] = QxGetBool(value, 0) ? 1 : 0;
        break;
    case EffectParam_Sampler:
        if (!limit) static_cast<char**>(block)[slot] = QxStrDup(QxGetString(value, 0));
        break;
    default:
        break;
    }
}

// A block of values from an array (the first min(length, valueCount) items, the rest zero), or from a
// single value when the parameter has one element and no array size; left null when neither applies.
// The block is put in *out before it is filled: an item of the wrong kind raises part way through, and
// the slot must already own the block to free it.
void ReadBlock(void** out, const EffectParameterDef* param, const RValue* array, const RValue* single,
               bool limit) {
    // With elements 4 and arraySize 2 a float parameter has 8 slots of 4 bytes, 32 in total. An
    // array of 3 items fills slots 0 to 2 and leaves the other five at 0; items past the eighth
    // are ignored.
    const int32_t count = EffectParameter_ValueCount(param);
    const int32_t size = EffectParameter_ElementSize(param->type);
    if (const RValueArray* items = ArrayOf(array)) {
        if (count == 0 || size == 0) return;
        // The zero fill matters for samplers: slots the array does not reach, or that an error
        // leaves unread, hold null pointers when the free loop passes over them.
        void* block = QX_CALLOC(size_t(count) * size_t(size));
        *out = block;
        const int32_t n = items->m_length < count ? items->m_length : count;
        for (int32_t k = 0; k < n; ++k) StoreElement(block, k, param->type, &items->m_pItems[k], limit);
        return;
    }
    if (single == nullptr || param->elements != 1 || param->arraySize != 0 || size == 0) return;
    void* block = QX_CALLOC(size_t(size));
    *out = block;
    StoreElement(block, 0, param->type, single, limit);
}

// Splits the text at '|' and compares whole words exactly, so a space beside the bar makes a word
// unknown, and unknown words are ignored. For "repeat|filter" the first word ends at 6, the next
// starts at 7 and ends at 13, and start becomes 14, past the size, which ends the loop.
void ReadOptions(EffectParameterDef* param, const RValue* options) {
    if (options == nullptr || RValue_Kind(options) != VALUE_STRING || param->type != EffectParam_Sampler)
        return;
    std::string words = RValue_StringText(options);
    size_t start = 0;
    while (start <= words.size()) {
        size_t end = words.find('|', start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        if (word == "repeat") param->repeat = 1;
        if (word == "filter") param->filter = 1;
        start = end + 1;
    }
}

// Fills a zero-filled slot. Its blocks are owned by the slot as soon as they are made, so a member of
// the wrong kind that unwinds half way leaves nothing unowned.
void ReadParameter(EffectParameterDef* param, QxObjectBase* item) {
    param->name = CopyTextMember(item, "name");
    param->displayName = CopyTextMember(item, "displayname");
    if (const RValue* v = Member(item, "convertValueToTimeModulated")) param->timePeriod = QxGetFloat(v, 0);
    // Type, elements and arraySize come before the blocks because ReadBlock sizes and converts by
    // them. When the member "elements" is absent the count stays 0 and the parameter gets no
    // blocks.
    if (const RValue* v = Member(item, "type")) param->type = ParamType(QxGetString(v, 0));
    if (const RValue* v = Member(item, "elements")) param->elements = QxGetInt32(v, 0);
    if (const RValue* v = Member(item, "arraysize")) param->arraySize = QxGetInt32(v, 0);

    const RValue* defaults = Member(item, "defaults");
    const RValue* single = Member(item, "default");
    // An array wins over a single value: first one in "defaults", then one in "default". Only when
    // neither is an array is a single value used, and there "default" comes before "defaults".
    if (ArrayOf(defaults) != nullptr) {
        ReadBlock(&param->defaults, param, defaults, nullptr, false);
    } else if (ArrayOf(single) != nullptr) {
        ReadBlock(&param->defaults, param, single, nullptr, false);
    } else {
        ReadBlock(&param->defaults, param, nullptr, single != nullptr ? single : defaults, false);
    }
    const RValue* minimum = Member(item, "min");
    // An array is passed in both arguments, but ReadBlock returns from its array branch before it
    // looks at the single value.
    ReadBlock(&param->minimum, param, ArrayOf(minimum) ? minimum : nullptr, minimum, true);
    const RValue* maximum = Member(item, "max");
    ReadBlock(&param->maximum, param, ArrayOf(maximum) ? maximum : nullptr, maximum, true);
    ReadOptions(param, Member(item, "options"));
}

// The name is read first because the shader name is built from it: a filter "blur" gets implName
// "blur_shader". A missing or unknown type gives EffectKind_None and still gets the suffixed name;
// only "effect" takes its implName from "scriptname".
void ReadDefinition(EffectDefinition* definition, QxObjectBase* root) {
    definition->name = CopyTextMember(root, "name");
    definition->displayName = CopyTextMember(root, "displayname");
    const RValue* type = Member(root, "type");
    const char* typeText = type != nullptr ? QxGetString(type, 0) : "";
    if (std::strcmp(typeText, "effect") == 0) {
        definition->kind = EffectKind_Effect;
        definition->implName = CopyTextMember(root, "scriptname");
    } else {
        definition->kind = std::strcmp(typeText, "filter") == 0 ? EffectKind_Filter : EffectKind_None;
        definition->implName = CopyWithSuffix(definition->name, "_shader");
    }

    const RValueArray* items = ArrayOf(Member(root, "parameters"));
    if (items == nullptr || items->m_length <= 0) return;
    // Room is made for every item, but malformed ones take no slot, so the used slots stay
    // contiguous. With three items of which the second is no struct, slots 0 and 1 are filled and
    // paramCount is 2.
    definition->params =
        static_cast<EffectParameterDef*>(QX_CALLOC(sizeof(EffectParameterDef) * size_t(items->m_length)));
    for (int32_t k = 0; k < items->m_length; ++k) {
        const RValue* item = &items->m_pItems[k];
        if (!IsStruct(item)) {
            g_MainConsole->Output("Malformed parameter in filter/effect %s\n",
                                  definition->name != nullptr ? definition->name : "");
            continue;
        }
        // Counted before it is read: a slot left half read by an error is still freed with the rest.
        EffectParameterDef* param = &definition->params[definition->paramCount++];
        ReadParameter(param, item->pObj);
    }
}

// The message of a raised script error (its struct's "message").
std::string ErrorMessage(QxMVLException& raised) {
    std::string message = "error";
    if (RValue_Kind(&raised.m_value) == VALUE_OBJECT && raised.m_value.pObj != nullptr) {
        bool found = false;
        const char* text = Struct_GetStringMember(raised.m_value.pObj, "message", &found);
        if (found && text != nullptr) message = text;
    }
    // The text may belong to the raised struct, so the value is destroyed only after the message
    // has been copied. The exception's value must not be used after this call.
    RValue_Destroy(&raised.m_value);
    return message;
}

} // namespace

int32_t EffectParameter_ValueCount(const EffectParameterDef* param) {
    // The product is taken in 64 bits so that large counts cannot wrap: 65536 times 65536 would be
    // 0 in 32 bits, while here it exceeds INT32_MAX and is turned into 0 on purpose. An arraySize
    // of 0 means no array and counts as 1.
    const int64_t count = int64_t(param->arraySize != 0 ? param->arraySize : 1) * param->elements;
    return count > 0 && count <= INT32_MAX ? int32_t(count) : 0;
}

int32_t EffectParameter_ElementSize(int32_t type) {
    switch (type) {
    case EffectParam_Float:
    case EffectParam_Int:
        return 4;
    case EffectParam_Bool:
        return 1;
    case EffectParam_Sampler:
        return int32_t(sizeof(char*));
    default:
        return 0;
    }
}

// Frees what the slot owns but not the slot, which lies inside the definition's params array. The
// pointers are not cleared, so a slot may be freed only once.
void EffectParameterDef_Free(EffectParameterDef* param) {
    if (param == nullptr) return;
    QxFree(param->name);
    QxFree(param->displayName);
    if (param->type == EffectParam_Sampler && param->defaults != nullptr) {
        char** texts = static_cast<char**>(param->defaults);
        // The number of texts is worked out again from elements and arraySize, so it matches the
        // block only while those fields keep the values it was made with.
        for (int32_t k = 0, n = EffectParameter_ValueCount(param); k < n; ++k) QxFree(texts[k]);
    }
    QxFree(param->defaults);
    QxFree(param->minimum);
    QxFree(param->maximum);
}

void EffectDefinition_Free(EffectDefinition* definition) {
    if (definition == nullptr) return;
    QxFree(definition->name);
    QxFree(definition->displayName);
    QxFree(definition->implName);
    for (int32_t k = 0; k < definition->paramCount; ++k) EffectParameterDef_Free(&definition->params[k]);
    QxFree(definition->params);
    QxFree(definition);
}

// With reportOnly false a script error from a member of the wrong kind passes on to the caller;
// with it true the error is caught and reported, and the members read so far are kept. Either way
// the definition stays the caller's. It holds copies of the texts, so nothing in it points into
// the parsed tree.
void EffectDefinition_ParseJson(EffectDefinition* definition, const char* text, bool reportOnly) {
    RValue root;
    RValue_SetUndefined(&root);
    RValueRelease release(&root);
    if (!Json_Parse(&root, text)) {
        Error_ReportRuntimeError("JSON parse error", false, reportOnly);
        return;
    }
    // JSON whose root is not a struct leaves the definition untouched and reports nothing.
    if (!IsStruct(&root)) return;
    if (!reportOnly) {
        ReadDefinition(definition, root.pObj);
        return;
    }
    try {
        ReadDefinition(definition, root.pObj);
    } catch (QxMVLException& raised) {
        Error_ReportRuntimeError(ErrorMessage(raised).c_str(), false, true);
    }
}

EffectDefinitionMap& EffectDefinitions() {
    return Owned().m_map;
}

// The map keeps its own copy of the name but takes over the definition itself, so the caller must
// not free it. A pointer got from EffectDefinitions_Find ends with its entry, when that is
// replaced or the map is cleared.
void EffectDefinitions_Insert(const char* name, EffectDefinition* definition) {
    EffectDefinitions().Insert(QxStrDup(name), definition);
}

EffectDefinition* EffectDefinitions_Find(const char* name) {
    if (name == nullptr) return nullptr;
    EffectDefinition** found = EffectDefinitions().Find(name);
    return found != nullptr ? *found : nullptr;
}

void EffectDefinitions_Clear() {
    Owned().Clear();
}

bool FEDS_Load(uint32_t dataOffset, uint32_t dataSize) {
    const GameDataReader r = GameData_Reader();
    // The size is tested first because dataSize - 4 is unsigned and would wrap for a smaller
    // chunk.
    uint32_t count = 0;
    // The first word is skipped; the list of records follows it.
    if (dataSize < 4 || !r.List(uint64_t(dataOffset) + 4, dataSize - 4, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nFEDS chunk at %u: its list of definitions lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0, nameAt = 0, jsonAt = 0;
        // The count sits at dataOffset + 4 and the record offsets follow from + 8: for a chunk at
        // 1000, entry 2 is read at 1016. A record is two words, the offset of the name and that of
        // the JSON.
        r.U32(uint64_t(dataOffset) + 8 + 4 * uint64_t(i), &record);
        if (!r.U32(record, &nameAt) || !r.U32(uint64_t(record) + 4, &jsonAt)) {
            GameData_SetError(
                "Error on load\nFEDS chunk at %u: definition %u at %u lies outside the game data\n",
                dataOffset, i, record);
            // Definitions from earlier records stay in the map when a later one fails the load.
            return false;
        }
        // An offset of 0 means the text is absent, which is allowed; a null from a non-zero offset
        // is an error.
        const char* name = nameAt != 0 ? r.String(nameAt) : nullptr;
        const char* json = jsonAt != 0 ? r.String(jsonAt) : nullptr;
        if ((nameAt != 0 && name == nullptr) || (jsonAt != 0 && json == nullptr)) {
            GameData_SetError("Error on load\nFEDS chunk at %u: definition %u at %u: a text at %u is not "
                              "terminated inside the game data\n",
                              dataOffset, i, record, name == nullptr && nameAt != 0 ? nameAt : jsonAt);
            return false;
        }
        // Nothing could ask for a definition without a name.
        if (name == nullptr) continue;
        auto* definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
        // Inserted before parsing so that the map already owns the definition if parsing unwinds.
        // A record with no JSON or with malformed JSON can therefore still be found by name, with
        // its unread fields at zero.
        EffectDefinitions_Insert(name, definition);
        if (json != nullptr) EffectDefinition_ParseJson(definition, json, true);
    }
    return true;
}
