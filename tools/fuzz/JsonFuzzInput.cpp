/*
 * Sends one text through three readers in turn: the plain parser twice, json_decode, and the
 * direct map builder. Parsed values are written back as text and released by scope, while maps
 * live outside the values and are destroyed by index.
 */
#include "fuzz/JsonFuzzInput.h"

#include <json-c/json.h>

#include <cstring>

#include "Files/Function/Function_File.h"
#include "Files/Support/Json.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// The value's JSON text, made and dropped: the writer's side of what the reader built, straight and
// pretty, and as the tree read back from the text.
void WriteBack(const RValue* value) {
    ErrorsSuppressedScope quiet;
    QxFree(Json_ValueToText(value, true));
    json_object* json = Json_FromRValue(nullptr, value);
    (void)json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN);
    // The string made above belongs to the json-c object and goes with it, so it is not freed
    // separately.
    json_object_put(json);
}

} // namespace

bool JsonFuzz_OneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(QX_MALLOC(size + 1));
    if (size > 0) std::memcpy(text, data, size);
    // The readers take C strings, so a zero byte inside the input ends the text there.
    text[size] = '\0';
    // Declared before every value, so it is destroyed after them and the text outlives their
    // release.
    struct Free {
        char* text;
        ~Free() { QX_FREE(text); }
    } free{text};

    bool parsed = false;
    for (const bool keep : {false, true}) {
        JsonSettingsScope settings;
        Json_KeepStrings = keep;
        RValue value;
        RValue_SetUndefined(&value);
        RValueRelease release(&value);
        const bool ok = Json_Parse(&value, text);
        // Only the pass that does not keep strings decides the return value.
        if (!keep) parsed = ok;
        if (ok) WriteBack(&value);
    }

    RValue arg, result;
    RValue_SetUndefined(&arg);
    RValue_SetUndefined(&result);
    RValueRelease releaseArg(&arg);
    RValueRelease releaseResult(&result);
    QxCreateString(&arg, text);
    F_JsonDecode(result, nullptr, nullptr, 1, &arg);
    if (RValue_Kind(&result) == VALUE_REF) {
        char* back = nullptr;
        DsMap_ToJsonText(RValue_RefIndex(&result), &back);
        if (back != nullptr) QX_FREE(back);
        DsMap_Destroy(RValue_RefIndex(&result));
    }

    const int32_t map = DsMap_FromJsonText(text, -1);
    if (map >= 0) DsMap_Destroy(map);
    return parsed;
}
