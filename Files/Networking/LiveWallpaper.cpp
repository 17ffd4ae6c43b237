/*
 * Keeps a socket to a host process and turns the framed JSON messages it receives into handler
 * calls. Process drives a step: Ping connects or sends when its period is up, then received bytes
 * collect in pending, and each whole frame cut from them goes to Dispatch, which picks a handler
 * from a table by the message's type. The handlers work on file-level values for the configuration
 * and the subscription data. Updates are merged into these by way of a JSON tree, which overwrites
 * members already there and adds none.
 */
#include "Files/Networking/LiveWallpaper.h"

#include <errno.h>
#include <json-c/json.h>

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Support/Json.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/Timing.h"

namespace {

constexpr char kPing[] = "{\"type\": \"ping\"}";

// Null until NetworkManager_CreateGlobal runs.
NetworkManager* g_NetworkManager = nullptr;

// The kind is set by hand because zeroed memory would have whatever kind is numbered 0. IsStruct
// and Exists both turn this value away, which is what makes the handlers do nothing.
RValue UnsetValue() {
    RValue value{};
    value.kind = VALUE_UNSET;
    return value;
}

// What the messages act on. None of them is ever made on this platform: the configuration and its
// definition stay unset and the stored texts empty.
RValue g_WallpaperConfig = UnsetValue();
RValue g_WallpaperConfigDefinition = UnsetValue();
RValue g_WallpaperSubscriptionData = UnsetValue();
// On "connected", entry 0 goes out before the configuration and entry 1 after it.
std::string g_WallpaperStoredTexts[2];

void PrintNotSupported() {
    g_MainConsole->Output("LiveWallpaper is not supported on the current platform!\n");
}

// Instances are objects too, so the object kind is tested to keep them out. Null pointers are
// accepted and give false.
bool IsStruct(const RValue* value) {
    return value != nullptr && RValue_Kind(value) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->m_objectKind != OBJECT_KIND_INSTANCE;
}

bool Exists(const RValue* value) {
    const int32_t kind = RValue_Kind(value);
    return kind != VALUE_UNSET && kind != VALUE_UNDEFINED;
}

// The member's text when it holds a string, else null.
const char* StringMember(QxObjectBase* object, const char* name) {
    const RValue* member = object->FindVariable(name);
    if (member == nullptr || RValue_Kind(member) != VALUE_STRING) return nullptr;
    return RValue_StringText(member);
}

// Parses peer or game text without letting an error unwind: false when it is not JSON.
bool ParseQuietly(const char* text, RValue* out) {
    // With both callbacks null, no script function takes part in the parse.
    JsonSettingsScope settings;
    Json_CurrentReviver = nullptr;
    Json_CurrentReplacer = nullptr;
    ErrorsSuppressedScope quiet;
    const bool parsed = Json_Parse(out, text);
    // A parse may report success and still have raised an error, so both are checked.
    return parsed && !g_ErrorRaised;
}

// Parses text into out. Text that is not JSON prints notJson, and with notObject given a value that is
// not a struct prints notObject: false then, with out undefined.
bool ParseOrPrint(const char* text, RValue* out, const char* notJson, const char* notObject) {
    // out gets a defined value before the parse, so the failure branch can free it whatever the
    // parse did.
    RValue_SetUndefined(out);
    const char* failure = nullptr;
    if (!ParseQuietly(text, out)) {
        // The failure is noted first and printed after the clean-up, so both kinds of failure
        // share one way out.
        failure = notJson;
    } else if (notObject != nullptr && !IsStruct(out)) {
        failure = notObject;
    }
    if (failure == nullptr) return true;
    RValue_Free(out);
    RValue_SetUndefined(out);
    g_MainConsole->Output("%s", failure);
    return false;
}

// The configuration as JSON text, "" when there is none.
std::string ConfigText() {
    if (!IsStruct(&g_WallpaperConfig)) return std::string();
    JsonSettingsScope settings;
    Json_CurrentReplacer = nullptr;
    json_object* json = Json_FromRValue("", &g_WallpaperConfig);
    // json-c owns the text it returns, so it is copied into a std::string before json_object_put
    // releases the tree. A null json_object is how json-c represents JSON null, hence "null".
    std::string text = json != nullptr ? json_object_to_json_string_ext(json, JSON_C_TO_STRING_SPACED) : "null";
    json_object_put(json);
    return text;
}

void SendText(NetworkManager* manager, const std::string& text) {
    // Empty text sends no frame at all, which is how a missing configuration or stored text stays
    // silent.
    if (!text.empty()) manager->Send(text.c_str(), int32_t(text.size()));
}

void SendConfig(NetworkManager* manager) {
    SendText(manager, ConfigText());
}

// The host's messages by "type"; any other type is ignored. value is null when the message has none.
void OnConfigUpdate(NetworkManager*, const RValue* value) {
    if (value != nullptr) Wallpaper_ApplyUpdate(&g_WallpaperConfig, value);
}

void OnConfigReset(NetworkManager* manager, const RValue*) {
    // Checked before the free: without a definition there is nothing to rebuild from, and the
    // current configuration must survive.
    if (!Exists(&g_WallpaperConfigDefinition)) return;
    // Wallpaper_ConfigFromDefinition writes a new struct over its target, so the old value is
    // released first.
    RValue_Free(&g_WallpaperConfig);
    Wallpaper_ConfigFromDefinition(&g_WallpaperConfig, &g_WallpaperConfigDefinition);
    if (g_bWallpaper) SendConfig(manager);
}

void OnConnected(NetworkManager* manager, const RValue* value) {
    // The host's changes are merged first, so the configuration sent back below already contains
    // them.
    if (value != nullptr) Wallpaper_ApplyUpdate(&g_WallpaperConfig, value);
    SendText(manager, g_WallpaperStoredTexts[0]);
    SendConfig(manager);
    SendText(manager, g_WallpaperStoredTexts[1]);
}

void OnSubscriptionData(NetworkManager*, const RValue* value) {
    if (value != nullptr) Wallpaper_ApplyUpdate(&g_WallpaperSubscriptionData, value);
}

struct MessageRow {
    const char* type;
    void (*handler)(NetworkManager* manager, const RValue* value);
};
constexpr MessageRow kMessages[] = {
    {"config_update", &OnConfigUpdate},
    {"config_reset", &OnConfigReset},
    {"connected", &OnConnected},
    {"subscription_data", &OnSubscriptionData},
};

// Declared ahead because BuildEntry and BuildSection call each other, one level deeper for each
// nested section.
void BuildSection(QxObjectBase* target, RValue* entries);

// One definition entry into a member of target.
void BuildEntry(QxObjectBase* target, RValue* entry) {
    if (!IsStruct(entry)) {
        QxError("Error in LiveWallpaper config definition. Array members should be objects.");
        return;
    }
    const char* type = StringMember(entry->pObj, "type");
    const char* name = StringMember(entry->pObj, "name");
    // An entry without a name is skipped silently, unlike the other malformed entries, which
    // raise.
    if (name == nullptr) return;
    // An entry with no type, or with a type other than "section", is taken as a plain value.
    if (type != nullptr && strcmp(type, "section") == 0) {
        RValue* children = entry->pObj->FindVariable("children");
        if (children == nullptr || RValue_Kind(children) != VALUE_ARRAY) {
            QxError("Error in LiveWallpaper config definition. Expected array in children property in section.");
            return;
        }
        RValue section;
        Wallpaper_NewStruct(&section);
        // The section is filled before it is attached. A section "a" whose child "b" has the value
        // 1 becomes { a: { b: 1 } }.
        BuildSection(section.pObj, children);
        target->AddRValue(name, &section, PROPERTY_DEFAULT);
        RValue_Free(&section);
        return;
    }
    const RValue* value = entry->pObj->FindVariable("value");
    // A missing value counts as undefined, so it ends up in the error below along with the
    // unsupported kinds.
    const int32_t kind = value != nullptr ? RValue_Kind(value) : VALUE_UNDEFINED;
    if (kind != VALUE_REAL && kind != VALUE_STRING && kind != VALUE_INT32 && kind != VALUE_INT64 &&
        kind != VALUE_BOOL) {
        QxError("Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.", name,
                kind);
        return;
    }
    target->AddRValue(name, value, PROPERTY_DEFAULT);
}

void BuildSection(QxObjectBase* target, RValue* entries) {
    RValueArray* array = entries->pArray;
    // A null array counts as empty and adds no members.
    const int32_t count = array != nullptr ? Array_GetLength(array) : 0;
    for (int32_t i = 0; i < count; ++i) BuildEntry(target, Array_GetElement(array, i));
}

// Copies the JSON object's members onto the target's members of the same name.
void ApplyJson(QxObjectBase* target, json_object* update) {
    json_object_object_foreach(update, key, member) {
        RValue* current = target->FindVariable(key);
        // Names the target lacks are dropped, so an update cannot add members.
        if (current == nullptr) continue;
        // Two objects are merged and not replaced: { a: { b: 1, c: 2 } } updated with { a: { b: 5,
        // d: 9 } } becomes { a: { b: 5, c: 2 } }. Any other pairing replaces the member, even a
        // struct.
        if (IsStruct(current) && json_object_is_type(member, json_type_object)) {
            ApplyJson(current->pObj, member);
            continue;
        }
        RValue value;
        RValue_SetUndefined(&value);
        Json_ToRValue(&value, key, member);
        Struct_SetProperty(target, &value, key, false);
        RValue_Free(&value);
    }
}

} // namespace

NetworkManager::~NetworkManager() {
    Disconnect();
}

void NetworkManager::Connect() {
    if (socket != nullptr) return;
    Netlink_Init();
    SocketMutexLock lock;
    socket = new qxSocket(eSocketType_tcp);
    socket->AllocReceiveBuffer(bufferSize);
    socket->Init();
    g_MainConsole->Output("Connecting to %s:%i...\n", host.c_str(), port);
    // The switch is global, so the old setting is put back straight after the call and other
    // sockets keep theirs.
    const bool saved = g_network_async_connect;
    g_network_async_connect = true;
    const int32_t result = socket->ConnectTCP(host.c_str(), port);
    g_network_async_connect = saved;
    // With the asynchronous connect on, 0 need not mean that the link is up yet; the socket is
    // kept, and a later failed ping drops it.
    if (result != 0) {
        g_MainConsole->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host.c_str(), port,
                              result, errno);
        Disconnect();
    }
}

void NetworkManager::Disconnect() {
    // Deleting null does nothing, so this may be called while disconnected. The other methods take
    // a null socket to mean no connection, so the pointer must be cleared along with the object.
    delete socket;
    socket = nullptr;
    // The next connection starts at a frame's start; what this one left unfinished means nothing there.
    std::string().swap(pending);
}

int32_t NetworkManager::Send(const char* text, int32_t length) {
    if (socket == nullptr || length < 0) return -1;
    // The frame is as long as the message, whatever the receive buffer's size.
    std::vector<uint8_t> frame(size_t(length) + 4);
    // The length goes out low byte first whatever the machine's byte order: 300 is 0x12C and
    // becomes 2C 01 00 00.
    const uint32_t n = uint32_t(length);
    frame[0] = uint8_t(n);
    frame[1] = uint8_t(n >> 8);
    frame[2] = uint8_t(n >> 16);
    frame[3] = uint8_t(n >> 24);
    if (length > 0) memcpy(frame.data() + 4, text, size_t(length));
    // Whole or not at all: a frame cut short would leave the host reading the next one from its middle.
    int32_t sent = qxSocket_SendAll(socket, frame.data(), int32_t(frame.size()));
    // A partial count becomes -1, so callers need to test only for a negative result.
    if (sent != int32_t(frame.size())) sent = -1;
    if (sent < 0) g_MainConsole->Output("Error sending packet. Error code: %i!\n", sent);
    return sent;
}

void NetworkManager::Ping() {
    const int64_t now = Timing_NowMicros();
    if (now - lastPing < pingPeriod) return;
    // Stamped before the attempt, so a host that cannot be reached is tried once per period and
    // not on every step.
    lastPing = now;
    Connect();
    // Connect may have failed and left the socket null. The - 1 leaves the string's terminating
    // zero out of the message.
    if (socket != nullptr && Send(kPing, int32_t(sizeof kPing - 1)) < 0) Disconnect();
}

void NetworkManager::Process() {
    Ping();
    // Tested after Ping, which may just have dropped the connection. With nothing waiting the step
    // ends here, without a call to Recv.
    if (socket == nullptr || socket->BytesAvailable() <= 0) return;
    // pending starts with what earlier steps left of an unfinished frame: TCP cuts the host's frames
    // wherever it likes, so a frame may arrive over several steps. It never holds more than one
    // unfinished frame of at most kWallpaperMaxFrame bytes besides one read, because a length word
    // announcing more disconnects as soon as its four bytes are here.
    int32_t total = 0;
    int32_t read = 0;
    do {
        // The budget covers the whole step: at the default sizes it is 1,048,580 bytes, so sixteen
        // full reads of 65,536 leave room for 4 more.
        const int32_t room = kWallpaperMaxStepRead - total;
        if (room <= 0) break;
        read = socket->Recv(socket->m_recvBuffer, room < bufferSize ? room : bufferSize);
        g_MainConsole->Output("NetworkManager::Process, read %i bytes.\n", read);
        // A negative result must stop here, before it is cast to a huge size for append. The
        // connection and pending are kept.
        if (read < 0) break;
        total += read;
        pending.append(reinterpret_cast<const char*>(socket->m_recvBuffer), size_t(read));
        // at marks how far pending has been consumed, so the handled frames are erased together
        // once the inner loop ends.
        size_t at = 0;
        while (pending.size() - at >= 4) {
            // Read as unsigned bytes because char may be signed, and a byte such as 0xC8 would
            // then spread its sign into the higher bits.
            const auto* word = reinterpret_cast<const uint8_t*>(pending.data() + at);
            const uint32_t length = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 |
                                    uint32_t(word[3]) << 24;
            if (length > kWallpaperMaxFrame) {
                g_MainConsole->Output("NetworkManager::Process, message of %u bytes is too large, disconnecting.\n",
                                      length);
                // This empties pending and destroys the socket, both of which the loop uses, so
                // the method has to return.
                Disconnect();
                return;
            }
            // The loop condition guarantees at least 4 bytes past at, so this unsigned subtraction
            // cannot wrap. Comparing this way round also avoids adding to a length the host chose.
            if (pending.size() - at - 4 < length) break;
            // The message is copied out, so it does not depend on pending while its handler runs.
            const std::string text = pending.substr(at + 4, length);
            g_MainConsole->Output("NetworkManager::Process, processing message of %i bytes: %s.\n", int32_t(length),
                                  text.c_str());
            at += 4 + size_t(length);
            Dispatch(text.c_str());
            if (socket == nullptr) return;
        }
        // Keeps the start of an unfinished frame: after a 10-byte message followed by 3 more
        // bytes, at is 14 and those 3 stay.
        pending.erase(0, at);
    } while (read > 0);
}

void NetworkManager::Dispatch(const char* text) {
    RValue message;
    if (!ParseOrPrint(text, &message, "JSON parse error of packet.\n", "Unsupported structure of packet.\n")) return;
    // type and value point into message, which therefore is freed only after the handler has
    // returned.
    const char* type = StringMember(message.pObj, "type");
    const RValue* value = message.pObj->FindVariable("value");
    // An unset or undefined value is treated like a missing one, so handlers need to check only
    // for null.
    if (value != nullptr && !Exists(value)) value = nullptr;
    for (const MessageRow& row : kMessages) {
        if (type != nullptr && strcmp(type, row.type) == 0) {
            row.handler(this, value);
            break;
        }
    }
    RValue_Free(&message);
}

void NetworkManager_CreateGlobal() {
    if (g_NetworkManager == nullptr) g_NetworkManager = NetworkManager_Create();
}

// The manager is returned even when the connection failed; Ping tries again once its period has
// passed.
NetworkManager* NetworkManager_Create() {
    auto* manager = new NetworkManager();
    manager->Connect();
    return manager;
}

NetworkManager* NetworkManager_Get() {
    return g_NetworkManager;
}

// The argument is ignored and result is set explicitly, so the script gets undefined.
void F_WallpaperSetConfig(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    PrintNotSupported();
    RValue_SetUndefined(&result);
}

void F_WallpaperSetSubscriptions(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    PrintNotSupported();
    RValue_SetUndefined(&result);
}

void Wallpaper_Functions_Register() {
    Function_Add("wallpaper_set_config", F_WallpaperSetConfig, 1, true);
    Function_Add("wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1, true);
}

bool GV_WallpaperConfig(CInstance*, int32_t, RValue*) {
    PrintNotSupported();
    return true;
}

bool GV_WallpaperSubscriptionData(CInstance*, int32_t, RValue*) {
    PrintNotSupported();
    return true;
}

void Wallpaper_Variables_Register() {
    // The null stands in the setter's place, as the variable is read-only.
    Variable_BuiltIn_Add("wallpaper_config", GV_WallpaperConfig, nullptr, false);
    Variable_BuiltIn_Add("wallpaper_subscription_data", GV_WallpaperSubscriptionData, nullptr, false);
}

void Wallpaper_NewStruct(RValue* out) {
    RValue_NewObject(out);
    QxStruct_Init(out);
}

// out is overwritten without being freed, so the caller must release an old value first. A
// definition that is missing or not an array gives an empty struct.
void Wallpaper_ConfigFromDefinition(RValue* out, RValue* definition) {
    Wallpaper_NewStruct(out);
    if (definition == nullptr || RValue_Kind(definition) != VALUE_ARRAY) return;
    BuildSection(out->pObj, definition);
}

bool Wallpaper_ParseConfigUpdate(const char* text, RValue* out) {
    return ParseOrPrint(text, out, "JSON parse error of LiveWallpaper config update.\n",
                        "Error in LiveWallpaper config update. Expected object as argument.\n");
}

bool Wallpaper_ParseSubscriptionData(const char* text, RValue* out) {
    // The null leaves out the struct test: subscription data may be any JSON value, such as a
    // number or an array.
    return ParseOrPrint(text, out, "JSON parse error of LiveWallpaper update subscription data.\n", nullptr);
}

void Wallpaper_ApplyUpdate(RValue* target, const RValue* update) {
    if (!IsStruct(target) || !IsStruct(update)) return;
    JsonSettingsScope settings;
    Json_CurrentReplacer = nullptr;
    Json_CurrentReviver = nullptr;
    // Going through JSON lets ApplyJson walk the update as a tree of its own. The members it
    // visits belong to that tree, and the one json_object_put below releases them together.
    json_object* json = Json_FromRValue("", update);
    if (json != nullptr && json_object_is_type(json, json_type_object)) ApplyJson(target->pObj, json);
    json_object_put(json);
}
