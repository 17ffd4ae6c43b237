/*
 * Gives scripts a view of the shared rollback state and turns stored preference bytes back into
 * script values. The getters read g_RollbackGlue at the moment of the call and write into out
 * without releasing what it held. They return true even without a game, answering with defaults
 * such as confirmed frame -1 or undefined. Rollback_RegisterVariables binds them to their script
 * names.
 */
#include "multiplayer/Rollback_Glue.h"

#include <cstring>
#include <string>

#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/FixedTables.h"
#include "Files/Code/IBuffer.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "multiplayer/rollback_deserialize.h"

// The values fill the leading fields in declaration order, up to apiHost; the later fields take
// the defaults in the struct. A field inserted among the first six would shift them.
RollbackGlue g_RollbackGlue = {
    ROLLBACK_NONE, false, 0, 0, nullptr, kMultiplayerServiceHosts[MultiplayerService_Default].api};

bool g_RandomSeedReadOnly = false;

char* Rollback_GetCommandLineValue(const char* key) {
    size_t keyLength = strlen(key);
    for (int32_t i = 1; i < Param_Count(); ++i) {
        char* parameter = Param_GetString(i);
        const char* equals = parameter != nullptr ? strchr(parameter, '=') : nullptr;
        // Only the start is compared, so "api_env=host" matches the key "api_env" and
        // "-api_env=host" does not.
        if (equals != nullptr && strncmp(parameter, key, keyLength) == 0) {
            // equals points into parameter, so the value is copied before parameter is freed.
            char* value = QxStrDup(equals + 1);
            QxFree(parameter);
            return value;
        }
        QxFree(parameter);
    }
    return QxStrDup("");
}

bool Rollback_DecodePrefs(const RollbackPrefsRecord& record, RValue* out) {
    RValue_SetUndefined(out);
    if (record.set == 0 || record.length == 0 || record.length > uint32_t(kRollbackPrefsBytes)) return false;
    IBuffer buffer(int32_t(record.length), BUFFER_FIXED, 1);
    buffer.WriteMemory(record.bytes, 1, int32_t(record.length));
    // Writing leaves the position at the end; the reader must start from the first byte.
    buffer.Seek(0, 0);
    // Preferences come from other players: read in the checked mode.
    RollbackStateReader reader(ROLLBACK_ORIGIN_RECEIVED);
    if (reader.ReadValue(&buffer, nullptr, nullptr, out)) return true;
    // A failed read may leave a partly built value, so it is released before out becomes undefined
    // again.
    RValue_Destroy(out);
    RValue_SetUndefined(out);
    return false;
}

bool GV_RollbackCurrentFrame(CInstance*, int32_t, RValue* out) {
    RValue_SetInt64(out, g_RollbackGlue.currentFrame);
    return true;
}

// Frames are confirmed only by a running session; without one there is none.
bool GV_RollbackConfirmedFrame(CInstance*, int32_t, RValue* out) {
    RValue_SetInt64(out,
                    g_RollbackGlue.session != nullptr ? g_RollbackGlue.session->GetConfirmedFrame() : -1);
    return true;
}

bool GV_RollbackEventId(CInstance*, int32_t, RValue* out) {
    RValue_SetInt64(out, g_RollbackGlue.eventId);
    return true;
}

// Outside an event there is no parameter struct: undefined rather than an object value with no object.
bool GV_RollbackEventParam(CInstance*, int32_t, RValue* out) {
    if (g_RollbackGlue.eventParam == nullptr) {
        RValue_SetUndefined(out);
        return true;
    }
    // Hands out the glue's own object pointer, not a copy of the struct.
    out->pObj = g_RollbackGlue.eventParam;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

bool GV_RollbackGameRunning(CInstance*, int32_t, RValue* out) {
    RValue_SetBool(out, g_RollbackGlue.running);
    return true;
}

bool GV_RollbackApiServer(CInstance*, int32_t, RValue* out) {
    char* fromCommandLine = Rollback_GetCommandLineValue("api_env");
    std::string address = "https://";
    address += fromCommandLine[0] != '\0' ? fromCommandLine : g_RollbackGlue.apiHost;
    QxFree(fromCommandLine);
    QxCreateString(out, address.c_str());
    return true;
}

void Rollback_RegisterVariables() {
    Variable_BuiltIn_Add("rollback_current_frame", GV_RollbackCurrentFrame, nullptr, false);
    Variable_BuiltIn_Add("rollback_confirmed_frame", GV_RollbackConfirmedFrame, nullptr, false);
    Variable_BuiltIn_Add("rollback_event_id", GV_RollbackEventId, nullptr, false);
    Variable_BuiltIn_Add("rollback_event_param", GV_RollbackEventParam, nullptr, false);
    Variable_BuiltIn_Add("rollback_game_running", GV_RollbackGameRunning, nullptr, false);
    Variable_BuiltIn_Add("rollback_api_server", GV_RollbackApiServer, nullptr, false);
}
