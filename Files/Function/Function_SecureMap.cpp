/*
 * Saves a ds_map as text bound to this machine's identifier and loads it back, through a file or a
 * buffer. A save puts the header from SecureMap_DeriveHeader before the base64 of the map's JSON;
 * a load reads the header, derives this machine's own again and decodes the rest only when the two
 * match. Both saves build their text in SavedText and both loads decode in MapFromEncoded, so the
 * two forms stay interchangeable. Changing a step of the header derivation would make existing
 * saves fail to load.
 */
#include "Files/Function/Function_SecureMap.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Base64.h"
#include "Files/Base/SHA1.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Function/Function_DS_Handles.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFile.h"
#include "Files/Support/Json.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"

namespace {

// The format's fixed choices: which identifier character picks the insertion place, and the two keys
// the character found there is combined with (odd places, even places). Saves depend on them.
constexpr size_t kSecureMapProbe = 11;
constexpr int32_t kSecureMapOddKey = 0x5C;
constexpr int32_t kSecureMapEvenKey = 0x36;

// A memory-manager block freed when the scope ends.
struct SecureMapBlock {
    void* data = nullptr;
    SecureMapBlock() = default;
    explicit SecureMapBlock(void* p) : data(p) {}
    ~SecureMapBlock() {
        if (data != nullptr) QX_FREE(data);
    }
    SecureMapBlock(const SecureMapBlock&) = delete;
    SecureMapBlock& operator=(const SecureMapBlock&) = delete;
    char* Text() const { return static_cast<char*>(data); }
};

void Digest(const std::string& text, uint32_t out[5]) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, text.c_str(), uint32_t(text.size() + 1)); // with its terminating zero
    SHA1_Result(&ctx);
    for (int i = 0; i < 5; ++i) out[i] = ctx.hash[i];
}

// The map's JSON text ("{ }" when the handle names no map) in base64, with the JSON's zero byte.
std::string EncodedMap(int32_t index) {
    char* json = nullptr;
    DsMap_ToJsonText(index, &json);
    // Frees the JSON block on both returns. The fallback literal is never handed to it, since that
    // did not come from the memory manager.
    SecureMapBlock held(json);
    const char* text = json != nullptr ? json : "{ }";
    const int32_t length = int32_t(std::strlen(text)) + 1;
    // Four characters for each group of three bytes begun, plus the terminator: "{ }" has length 4
    // with its zero, so 4 * (6 / 3) + 1 = 9.
    const int32_t encodedSize = 4 * ((length + 2) / 3) + 1;
    SecureMapBlock encoded(QX_MALLOC(size_t(encodedSize)));
    if (!Base64_Encode(text, length, encoded.Text(), encodedSize)) return std::string();
    return encoded.Text();
}

// The saved text: this machine's header, then the encoded map.
std::string SavedText(int32_t index) {
    SecureMapBlock header(SecureMap_DeriveHeader());
    return std::string(header.Text()) + EncodedMap(index);
}

// A new map from the base64 text after a header (size bytes, not terminated); -1 when it gives none.
int32_t MapFromEncoded(const uint8_t* bytes, int32_t size) {
    if (size <= 0) return -1;
    SecureMapBlock text(QX_MALLOC(size_t(size) + 1));
    std::memcpy(text.data, bytes, size_t(size));
    text.Text()[size] = '\0';
    // Room for the decoded bytes with some to spare, computed in 64 bits so that the
    // multiplication by 3 cannot overflow: 8 characters give 27 / 4 + 4 = 10 bytes.
    const int32_t decodedSize = int32_t((int64_t(size) + 1) * 3 / 4 + 4);
    SecureMapBlock decoded(QX_MALLOC(size_t(decodedSize)));
    // The zero fill, and the last byte kept back from the decoder, leave the text terminated
    // wherever decoding stops; the JSON reader is given no length.
    std::memset(decoded.data, 0, size_t(decodedSize));
    Base64_Decode(text.Text(), decodedSize - 1, decoded.data, true);
    decoded.Text()[decodedSize - 1] = '\0';
    return DsMap_FromJsonText(decoded.Text(), -1);
}

// The lock covers just the lookup, so callers get the index and not a map pointer. -1 stands for
// an argument that names no map.
int32_t MapIndexArg(const RValue* args) {
    DsMutexLock lock;
    int32_t index = -1;
    return DsArg_Map(args, 0, &index) != nullptr ? index : -1;
}

// Loads call this with -1 before anything else, so each early return leaves a map reference of
// index -1 rather than a plain number.
void SetMapResult(RValue& result, int32_t index) {
    RValue_SetUndefined(&result);
    RValue_SetRef(&result, REFTYPE_DS_MAP, index);
}

} // namespace

// Inserts a number into the identifier at a place chosen by the identifier itself, then
// interleaves the SHA-1 words of that text with those of the number alone. With
// "ABCDEFGHIJKLMNOP", character 11 is 'L' (76), 76 % 16 = 12 picks 'M' (77), and 77 ^ 0x36 = 123,
// so the first digest covers "ABCDEFGHIJKL123MNOP". An empty identifier skips the choice and gives
// "054".
char* SecureMap_DeriveHeader() {
    char* id = nullptr;
    OS_GetMachineId(&id);
    std::string machine = id != nullptr ? id : "";
    if (id != nullptr) QxFree(id);
    const int32_t length = int32_t(machine.size());
    int32_t at = 0;
    int32_t picked = 0;
    if (length > 0) {
        // Characters are read as signed whatever the platform's plain char is, so a probe can be
        // negative; the second remainder brings the place back into range, as -61 % 16 = -13
        // becomes 3.
        const int32_t probe = static_cast<signed char>(machine[kSecureMapProbe % size_t(length)]);
        at = ((probe % length) + length) % length;
        picked = static_cast<signed char>(machine[size_t(at)]);
    }
    char inserted[16];
    std::snprintf(inserted, sizeof inserted, "%03d", picked ^ (at % 2 != 0 ? kSecureMapOddKey : kSecureMapEvenKey));
    const std::string joined = machine.substr(0, size_t(at)) + inserted + machine.substr(size_t(at));
    uint32_t a[5], b[5];
    Digest(joined, a);
    Digest(inserted, b);
    char* header = static_cast<char*>(QX_MALLOC(kSecureMapHeaderLength + 1));
    // Each round writes 16 digits and a zero that the next round overwrites; the last zero lands
    // at index 80, the final byte of the block.
    for (int i = 0; i < 5; ++i) std::snprintf(header + 16 * i, 17, "%08x%08x", a[i], b[i]);
    return header;
}

bool SecureMap_HeaderMatches(const char* text) {
    if (text == nullptr) return false;
    SecureMapBlock header(SecureMap_DeriveHeader());
    return std::memcmp(header.data, text, kSecureMapHeaderLength) == 0;
}

void F_DsMapSecureSave(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetUndefined(&result);
    RValue_SetReal(&result, 0);
    const int32_t index = MapIndexArg(args);
    if (index < 0) return;
    const std::string name = QxGetString(args, 1);
    const std::string text = SavedText(index);
    LoadSave_WriteSaveFile(name.c_str(), text.data(), int32_t(text.size()));
}

void F_DsMapSecureSaveBuffer(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetUndefined(&result);
    RValue_SetReal(&result, 0);
    const int32_t index = MapIndexArg(args);
    if (index < 0) return;
    const int32_t buffer = QxGetInt32(args, 1);
    RValue text;
    RValue_SetUndefined(&text);
    RValueRelease release(&text);
    QxCreateString(&text, SavedText(index).c_str());
    // The result is what the buffer write returns, whereas the file form leaves 0 on each path.
    RValue_SetReal(&result, Buffer_WriteValue(buffer, BUFFER_TEXT, &text));
}

void F_DsMapSecureLoad(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetMapResult(result, -1);
    char path[kLoadSavePathMax];
    if (LoadSave_SavePath(path, sizeof path, QxGetString(args, 0)) != 0) return;
    LoadSaveFilePtr file(LoadSave_fopen(path, "rb"));
    if (file == nullptr) return;
    const int32_t size = LoadSave_fsize(file.get());
    char header[kSecureMapHeaderLength + 1] = {};
    if (LoadSave_fread(file.get(), header, 1, kSecureMapHeaderLength) != kSecureMapHeaderLength) return;
    if (!SecureMap_HeaderMatches(header)) return;
    const int32_t rest = size - kSecureMapHeaderLength;
    if (rest <= 0) return;
    SecureMapBlock body(QX_MALLOC(size_t(rest)));
    // The count actually read, not rest, is the length decoded, so a short read never brings in
    // unset bytes of the block; a count of zero gives -1.
    const int32_t got = LoadSave_fread(file.get(), body.data, 1, rest);
    SetMapResult(result, MapFromEncoded(static_cast<uint8_t*>(body.data), got));
}

void F_DsMapSecureLoadBuffer(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetMapResult(result, -1);
    IBuffer* buffer = Buffer_Get(QxGetRefValidated(args, 0, REFTYPE_BUFFER, nullptr, true, false));
    if (buffer == nullptr) return;
    char header[kSecureMapHeaderLength + 1] = {};
    if (buffer->ReadMemory(header, 1, kSecureMapHeaderLength) != kSecureMapHeaderLength) return;
    if (!SecureMap_HeaderMatches(header)) return;
    const int32_t rest = buffer->Size() - kSecureMapHeaderLength;
    if (rest <= 0) return;
    SecureMapBlock body(QX_MALLOC(size_t(rest)));
    const int32_t got = buffer->ReadMemory(body.data, 1, rest);
    SetMapResult(result, MapFromEncoded(static_cast<uint8_t*>(body.data), got));
}
