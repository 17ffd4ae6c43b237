/*
 * Passes the runner's audio requests on to the QxAL library and answers for it when audio is
 * disabled, not running or failing. A call enters through Audio_EnterGuard, which reads
 * g_bAudioDisabled and g_AudioState; the library's code then goes to Audio_CheckError, which
 * ignores it, prints it or raises a script error. GuardedRead and GuardedDo bundle these steps for
 * calls with one out value or none, while wrappers that build a map, list, array or struct spell
 * them out. Audio_SoundPlay and Audio_StreamFree share the record of verified streams, and the bus
 * wrappers share the registry from library handles to bus structs.
 */
#include "Files/Sound/Audio_Interface.h"

#include <cmath>
#include <limits>
#include <string>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/DebugOverlayOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Sound/AudioStructs.h"
#include "Files/Sound/Audio_InterfaceState.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

namespace {

// Doubles as the preset for name lookups and the replacement for a null name, so the name getters
// below always return a string that can be printed.
const char* const kUndefinedName = "<undefined>";

// Calls the library with the out value preset to the refused result; the code is checked.
template <typename T, typename Call> T GuardedRead(const char* wrapper, T refused, Call call) {
    // T is deduced from the refused value and must match the library's out pointer, so a float
    // reader passes 0.0f and a double reader 0.0; mixing them does not compile.
    if (!Audio_EnterGuard(wrapper)) return refused;
    T out = refused;
    // The code is reported but not returned, so a caller cannot tell a failure from a real answer
    // equal to the refused value. Wrappers that must know the difference call Audio_CheckError
    // themselves.
    Audio_CheckError(call(&out));
    return out;
}

template <typename Call> void GuardedDo(const char* wrapper, Call call) {
    // The name is passed in by the caller because __func__ written inside the lambda would name
    // the lambda's operator and not the public wrapper in the warning. The lambda runs only after
    // the guard passes, so whatever it dereferences is left untouched on a refusal.
    if (Audio_EnterGuard(wrapper)) Audio_CheckError(call());
}

// The library's id list copied in its order: the count first, then a block of that many ids.
template <typename Count, typename Fill> void CopyIdList(Count count, Fill fill, std::vector<int32_t>* ids) {
    // Callers pass the guard before coming here. Ids are appended and the vector is never cleared,
    // so entries it already holds stay in front.
    int32_t n = 0;
    if (Audio_CheckError(count(&n)) != QxAL_Success || n <= 0) return;
    // The count is widened before the multiplication so that the size cannot wrap in 32 bits:
    // 600,000,000 ids give 4,800,000,000 bytes. Eight bytes are reserved per id although an
    // int32_t fills four. QxBlock owns the memory because the check of the fill call may unwind
    // through a script error.
    QxBlock<int32_t> block(static_cast<int32_t*>(QX_CALLOC(uint64_t(n) * 8)));
    int32_t written = 0;
    // Any code but success, including the silent QxAL_NoMoreData, leaves the vector as it was; no
    // partly filled block is copied.
    if (Audio_CheckError(fill(block.get(), n, &written)) != QxAL_Success) return;
    // Both limits matter: with n = 3 a reported 5 copies three ids and stays inside the block, and
    // a reported 2 leaves out the unfilled third slot.
    for (int32_t i = 0; i < written && i < n; ++i) ids->push_back(block.get()[i]);
}

} // namespace

// ---- State, guard and error check ----------------------------------------------------------------

int32_t g_AudioState = AUDIO_STATE_UNINITIALISED;

int32_t Audio_GetState() {
    return g_AudioState;
}

bool Audio_EnterGuard(const char* wrapper) {
    // Tested before the state, since with audio disabled the state may never reach running and
    // each call would otherwise print the warning.
    if (g_bAudioDisabled) return false;
    // States 0 and 2 both fail here, so a call made after Audio_Quit prints the same
    // "uninitialised" text as one made before Audio_Init.
    if (g_AudioState != AUDIO_STATE_RUNNING) {
        g_MainConsole->Output("Warning: Prevented call into an uninitialised qxal from %s\n", wrapper);
        return false;
    }
    return true;
}

int32_t Audio_CheckError(int32_t code) {
    switch (code) {
    case QxAL_Success:
    case QxAL_NoMoreData:
        return code;
    // These four codes are only printed, even while the throw-on-error flag is set, so a wrapper
    // that meets one of them continues after the check.
    case QxAL_Failure:
    case QxAL_NotInitialised:
    case QxAL_InvalidParameter:
    case QxAL_InvalidInstance:
        g_MainConsole->Output("Error: %s", QxAL_GetLastError());
        return code;
    default:
        break;
    }
    // Separates the codes that have a library text from those the library does not define; both
    // kinds then follow the same raise-or-print choice.
    const bool known =
        code == QxAL_InvalidOperation || code == QxAL_InvalidIndex || code == QxAL_InvalidValue;
    const char* text = known ? QxAL_GetLastError() : kAudioUnknownError;
    // The flag is read at each error, so a change through Audio_SetThrowOnError applies from the
    // next failure on. The text goes through "%s" in both branches, so a percent sign in it is not
    // taken as a format.
    if (g_GameOptions.audioThrowOnError)
        QxError("%s", text);
    else
        g_MainConsole->Output("Error: %s", text);
    // Reached after printing, or if QxError returns. Callers compare this value with QxAL_Success
    // to choose their own refused result.
    return code;
}

void Audio_SetThrowOnError(bool on) {
    // No guard here: the flag lives in the game options and not in the library, so it can be set
    // and read with audio disabled or before start-up.
    g_GameOptions.audioThrowOnError = on;
}

bool Audio_GetThrowOnError() {
    return g_GameOptions.audioThrowOnError;
}

// ---- Lifecycle wrappers without callers in the runner ----------------------------------------------

void Audio_SubTick() {
    GuardedDo(__func__, [] { return QxAL_SubTick(); });
}
void Audio_Suspend() {
    GuardedDo(__func__, [] { return QxAL_Suspend(); });
}
void Audio_Unsuspend() {
    GuardedDo(__func__, [] { return QxAL_Unsuspend(); });
}
void Audio_DevicePause() {
    GuardedDo(__func__, [] { return QxAL_DevicePause(); });
}
void Audio_DeviceResume() {
    GuardedDo(__func__, [] { return QxAL_DeviceResume(); });
}

// ---- Listener ------------------------------------------------------------------------------------

float Audio_ListenerGetGain(int32_t listener) {
    return GuardedRead(__func__, 0.0f, [&](float* out) { return QxAL_ListenerGetGain(listener, out); });
}
void Audio_ListenerSetGain(int32_t listener, float gain) {
    GuardedDo(__func__, [&] { return QxAL_ListenerSetGain(listener, gain); });
}
void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z) {
    GuardedDo(__func__, [&] { return QxAL_ListenerSetPosition(listener, x, y, z); });
}
void Audio_ListenerSetVelocity(int32_t listener, float vx, float vy, float vz) {
    GuardedDo(__func__, [&] { return QxAL_ListenerSetVelocity(listener, vx, vy, vz); });
}
void Audio_ListenerSetOrientation(int32_t listener, float lookX, float lookY, float lookZ, float upX,
                                  float upY, float upZ) {
    GuardedDo(__func__,
              [&] { return QxAL_ListenerSetOrientation(listener, lookX, lookY, lookZ, upX, upY, upZ); });
}

int32_t Audio_ListenerGetData(int32_t listener) {
    if (!Audio_EnterGuard(__func__)) return -1;
    // Twelve floats in the order position, velocity, look-at, up; the indices 0 to 11 in the map
    // below depend on that order.
    float data[12] = {};
    if (Audio_CheckError(QxAL_ListenerGetData(listener, data)) != QxAL_Success) return -1;
    const auto d = [&data](int32_t i) { return double(data[i]); };
    // The leading 12 counts the entries that follow, each written as key, number, string, with a
    // null string for a numeric entry. Adding a key means raising the count as well.
    return DsMap_CreateFromPairs(12, "x", d(0), nullptr, "y", d(1), nullptr, "z", d(2), nullptr, "vx", d(3),
                                 nullptr, "vy", d(4), nullptr, "vz", d(5), nullptr, "lookat_x", d(6), nullptr,
                                 "lookat_y", d(7), nullptr, "lookat_z", d(8), nullptr, "up_x", d(9), nullptr,
                                 "up_y", d(10), nullptr, "up_z", d(11), nullptr);
}

int32_t Audio_ListenerGetGlobalMask() {
    return GuardedRead(__func__, int32_t(0), [](int32_t* out) { return QxAL_ListenerGetGlobalMask(out); });
}
void Audio_ListenerSetGlobalMask(int32_t mask) {
    GuardedDo(__func__, [&] { return QxAL_ListenerSetGlobalMask(mask); });
}

int32_t Audio_ListenerGetInfo(int32_t index) {
    if (!Audio_EnterGuard(__func__)) return -1;
    const char* name = nullptr;
    int32_t mask = 0;
    if (Audio_CheckError(QxAL_ListenerGetInfo(index, &name, &mask)) != QxAL_Success) return -1;
    // The mask goes through uint32_t so that a set top bit does not turn it negative: a mask of -1
    // is stored as 4294967295. A null name becomes an empty string, because a null in the string
    // slot is how the numeric entries are written.
    return DsMap_CreateFromPairs(3, "name", 0.0, name != nullptr ? name : "", "mask", double(uint32_t(mask)),
                                 nullptr, "index", double(index), nullptr);
}

int32_t Audio_ListenerGetCount() {
    return GuardedRead(__func__, int32_t(0), [](int32_t* out) { return QxAL_ListenerGetCount(out); });
}

// ---- Emitters ------------------------------------------------------------------------------------

int32_t Audio_EmitterCreate() {
    return GuardedRead(__func__, int32_t(-1), [](int32_t* out) { return QxAL_EmitterCreate(out); });
}
void Audio_EmitterFree(int32_t emitter) {
    GuardedDo(__func__, [&] { return QxAL_EmitterFree(emitter); });
}
bool Audio_EmitterExists(int32_t emitter) {
    return GuardedRead(__func__, false, [&](bool* out) { return QxAL_EmitterExists(emitter, out); });
}
// The outputs are zeroed before the guard, so they hold defined values on every path, a refusal
// included. None of the three pointers may be null.
void Audio_EmitterGetPosition(int32_t emitter, float* x, float* y, float* z) {
    *x = *y = *z = 0.0f;
    GuardedDo(__func__, [&] { return QxAL_EmitterGetPosition(emitter, x, y, z); });
}
void Audio_EmitterGetVelocity(int32_t emitter, float* x, float* y, float* z) {
    *x = *y = *z = 0.0f;
    GuardedDo(__func__, [&] { return QxAL_EmitterGetVelocity(emitter, x, y, z); });
}
void Audio_EmitterSetPosition(int32_t emitter, float x, float y, float z) {
    GuardedDo(__func__, [&] { return QxAL_EmitterSetPosition(emitter, x, y, z); });
}
void Audio_EmitterSetVelocity(int32_t emitter, float vx, float vy, float vz) {
    GuardedDo(__func__, [&] { return QxAL_EmitterSetVelocity(emitter, vx, vy, vz); });
}
void Audio_EmitterSetFalloff(int32_t emitter, float reference, float maximum, float factor) {
    GuardedDo(__func__, [&] { return QxAL_EmitterSetFalloff(emitter, reference, maximum, factor); });
}
float Audio_EmitterGetGain(int32_t emitter) {
    return GuardedRead(__func__, 0.0f, [&](float* out) { return QxAL_EmitterGetGain(emitter, out); });
}
void Audio_EmitterSetGain(int32_t emitter, float gain) {
    GuardedDo(__func__, [&] { return QxAL_EmitterSetGain(emitter, gain); });
}
float Audio_EmitterGetPitch(int32_t emitter) {
    // The fallback is 1.0 and not 0 because pitch is a factor, and 1.0 leaves playback speed
    // unchanged.
    return GuardedRead(__func__, 1.0f, [&](float* out) { return QxAL_EmitterGetPitch(emitter, out); });
}
// Takes a double while the getter returns a float, so a pitch such as 0.1 reads back rounded to
// float precision at best.
void Audio_EmitterSetPitch(int32_t emitter, double pitch) {
    GuardedDo(__func__, [&] { return QxAL_EmitterSetPitch(emitter, pitch); });
}
int32_t Audio_EmitterGetListenerMask(int32_t emitter) {
    // Falls back to 1, the lowest listener bit, where Audio_SoundGetListenerMask falls back to 0;
    // code that handles both must not assume one shared refused mask.
    return GuardedRead(__func__, int32_t(1),
                       [&](int32_t* out) { return QxAL_EmitterGetListenerMask(emitter, out); });
}
void Audio_EmitterSetListenerMask(int32_t emitter, int32_t mask) {
    GuardedDo(__func__, [&] { return QxAL_EmitterSetListenerMask(emitter, mask); });
}
AudioBusStruct* Audio_EmitterGetBus(int32_t emitter) {
    if (!Audio_EnterGuard(__func__)) return nullptr;
    int32_t handle = -1;
    // Returning here keeps the preset -1 from being looked up in the bus registry as if it were a
    // handle.
    if (Audio_CheckError(QxAL_EmitterGetBus(emitter, &handle)) != QxAL_Success) return nullptr;
    return AudioBus_FindStruct(handle);
}
void Audio_EmitterSetBus(int32_t emitter, AudioBusStruct* bus) {
    // A null bus returns before the guard, so it prints no warning even when the library is not
    // running.
    if (bus == nullptr) return;
    GuardedDo(__func__, [&] { return QxAL_EmitterSetBus(emitter, bus->GetHandle()); });
}

// ---- Sound queries and properties ----------------------------------------------------------------

bool Audio_SoundExists(int32_t id) {
    return GuardedRead(__func__, false, [&](bool* out) { return QxAL_AudioExists(id, out); });
}

int32_t Audio_Find(const char* name) {
    // The guard stands first, so a null name still brings the not-running warning; once the
    // library runs, a null name quietly gives -1 and is not passed on.
    if (!Audio_EnterGuard(__func__) || name == nullptr) return -1;
    int32_t index = -1;
    QxAL_AudioGetIdFromName(name, &index); // a name that is no sound is not an error here
    // Still the preset -1 when the lookup failed, since the library writes no out value on
    // failure.
    return index;
}

int32_t Audio_SoundGetIdFromName(const char* name) {
    // Unlike Audio_Find, the lookup's code goes through Audio_CheckError here, so a failed search
    // can print or raise an error.
    return GuardedRead(__func__, int32_t(-1),
                       [&](int32_t* out) { return QxAL_AudioGetIdFromName(name, out); });
}

void Audio_SoundList(std::vector<int32_t>* ids) {
    if (!Audio_EnterGuard(__func__)) return;
    CopyIdList(
        [](int32_t* n) { return QxAL_AudioGetAssetCount(n); },
        [](int32_t* block, int32_t n, int32_t* written) { return QxAL_AudioGetAssetIds(block, n, written); },
        ids);
}

const char* Audio_SoundGetName(int32_t asset) {
    const char* name = GuardedRead(__func__, kUndefinedName,
                                   [&](const char** out) { return QxAL_AudioGetName(asset, out); });
    // Covers the case the preset cannot: a successful call that sets the name to null.
    return name != nullptr ? name : kUndefinedName;
}
int32_t Audio_SoundGetType(int32_t asset) {
    return GuardedRead(__func__, int32_t(-1), [&](int32_t* out) { return QxAL_AudioGetType(asset, out); });
}
float Audio_SoundGetDuration(int32_t id) {
    // A refused duration is -1.0, which keeps it apart from a sound of length 0.
    return GuardedRead(__func__, -1.0f, [&](float* out) { return QxAL_AudioGetDuration(id, out); });
}
int32_t Audio_SoundGetGroupId(int32_t asset) {
    return GuardedRead(__func__, int32_t(-1), [&](int32_t* out) { return QxAL_AudioGetGroupId(asset, out); });
}
int32_t Audio_SoundGetIdFromVoice(int32_t instance) {
    return GuardedRead(__func__, int32_t(-1),
                       [&](int32_t* out) { return QxAL_AudioGetIdFromVoice(instance, out); });
}
float Audio_SoundGetGain(int32_t id) {
    return GuardedRead(__func__, 0.0f, [&](float* out) { return QxAL_AudioGetGain(id, out); });
}
// The fade time comes before the gain. Both are plain numbers, so swapped arguments compile
// without complaint.
void Audio_SoundSetGain(int32_t id, double milliseconds, float gain) {
    GuardedDo(__func__, [&] { return QxAL_AudioSetGain(id, milliseconds, gain); });
}
float Audio_SoundGetPitch(int32_t id) {
    return GuardedRead(__func__, 1.0f, [&](float* out) { return QxAL_AudioGetPitch(id, out); });
}
void Audio_SoundSetPitch(int32_t id, float pitch) {
    GuardedDo(__func__, [&] { return QxAL_AudioSetPitch(id, pitch); });
}
float Audio_SoundGetPlaybackPosition(int32_t id) {
    return GuardedRead(__func__, 0.0f, [&](float* out) { return QxAL_AudioGetPlaybackPosition(id, out); });
}
void Audio_SoundSetPlaybackPosition(int32_t id, float seconds) {
    GuardedDo(__func__, [&] { return QxAL_AudioSetPlaybackPosition(id, seconds); });
}
int32_t Audio_SoundGetListenerMask(int32_t id) {
    return GuardedRead(__func__, int32_t(0),
                       [&](int32_t* out) { return QxAL_AudioGetListenerMask(id, out); });
}
void Audio_SoundSetListenerMask(int32_t id, int32_t mask) {
    GuardedDo(__func__, [&] { return QxAL_AudioSetListenerMask(id, mask); });
}
bool Audio_LoopGetState(int32_t id) {
    return GuardedRead(__func__, false, [&](bool* out) { return QxAL_LoopGetState(id, out); });
}
void Audio_LoopSetState(int32_t id, bool loop) {
    GuardedDo(__func__, [&] { return QxAL_LoopSetState(id, loop); });
}
double Audio_LoopGetStart(int32_t id) {
    return GuardedRead(__func__, 0.0, [&](double* out) { return QxAL_LoopGetStart(id, out); });
}
void Audio_LoopSetStart(int32_t id, double seconds) {
    GuardedDo(__func__, [&] { return QxAL_LoopSetStart(id, seconds); });
}
double Audio_LoopGetEnd(int32_t id) {
    return GuardedRead(__func__, 0.0, [&](double* out) { return QxAL_LoopGetEnd(id, out); });
}
void Audio_LoopSetEnd(int32_t id, double seconds) {
    GuardedDo(__func__, [&] { return QxAL_LoopSetEnd(id, seconds); });
}

// ---- Playback ------------------------------------------------------------------------------------

int32_t Audio_SoundPlay(const SoundPlayRequest& request) {
    if (!Audio_EnterGuard(__func__)) return -1;
    const char* path = nullptr;
    // Holds a copy of the path, because the message is built only after a further library call and
    // the pointer belongs to the library. It stays empty unless the file lookup fails, so it also
    // serves as the failure flag.
    std::string missing;
    // The code is only compared and not reported, so a sound that yields no stream path goes
    // straight to playing. The verified list is asked before the bundle, which spares later plays
    // the file lookup; a missing file is not entered and is looked up again on each play.
    if (QxAL_AudioGetStreamPath(request.sound, &path) == QxAL_Success && path != nullptr &&
        !Audio_IsVerifiedStream(request.sound)) {
        if (LoadSave_BundleFileExists(path))
            Audio_AddVerifiedStream(request.sound);
        else
            missing = path;
    }
    // A missing stream file is a script error, yet the play is still attempted: it is raised after.
    int32_t instance = -1;
    // If this check raises an error that unwinds, the missing-file message below is not reached.
    Audio_CheckError(QxAL_AudioPlay(&request, &instance));
    // When this unwinds, the caller receives no instance id, even if the library did start one.
    if (!missing.empty()) QxError("Failed to find streamed sound with path '%s'\n", missing.c_str());
    return instance;
}

void Audio_SoundStop(int32_t id) {
    GuardedDo(__func__, [&] { return QxAL_AudioStop(id); });
}
void Audio_SoundPause(int32_t id) {
    GuardedDo(__func__, [&] { return QxAL_AudioPause(id); });
}
void Audio_SoundResume(int32_t id) {
    GuardedDo(__func__, [&] { return QxAL_AudioResume(id); });
}
bool Audio_SoundIsPlaying(int32_t id) {
    return GuardedRead(__func__, false, [&](bool* out) { return QxAL_AudioIsPlaying(id, out); });
}
bool Audio_SoundIsPaused(int32_t id) {
    return GuardedRead(__func__, false, [&](bool* out) { return QxAL_AudioIsPaused(id, out); });
}
void Audio_SoundStopAll(bool immediately) {
    GuardedDo(__func__, [&] { return QxAL_AudioStopAll(immediately); });
}
void Audio_SoundPauseAll() {
    GuardedDo(__func__, [] { return QxAL_AudioPauseAll(); });
}
void Audio_SoundResumeAll() {
    GuardedDo(__func__, [] { return QxAL_AudioResumeAll(); });
}

// ---- Engine --------------------------------------------------------------------------------------

void Audio_EngineSetNumVoices(int32_t count) {
    GuardedDo(__func__, [&] { return QxAL_EngineSetNumVoices(count); });
}
void Audio_EngineSetFalloffModel(int32_t model) {
    GuardedDo(__func__, [&] { return QxAL_EngineSetFalloffModel(model); });
}
int32_t Audio_EngineGetSampleRate() {
    return GuardedRead(__func__, int32_t(0), [](int32_t* out) { return QxAL_EngineGetSampleRate(out); });
}

int32_t Audio_EngineGetNumEmitters(int32_t* highest, int32_t* length) {
    *highest = -1;
    *length = 0;
    if (!Audio_EnterGuard(__func__)) return 0;
    int32_t active = 0;
    // The library writes the first two results straight into the caller's variables, which hold -1
    // and 0 from above in case it fails. The active count is returned separately from the record
    // count in *length.
    Audio_CheckError(QxAL_EngineGetNumEmitters(highest, length, &active));
    return active;
}

void Audio_EngineInvokeCallback() {
    // The library has no callback to run on this platform; only the guard's report remains.
    if (!Audio_EnterGuard(__func__)) return;
}

bool Audio_EngineIsAvailable() {
    return GuardedRead(__func__, false, [](bool* out) { return QxAL_EngineIsAvailable(out); });
}

void Audio_EngineSetDebugMode(bool on) {
    if (!Audio_EnterGuard(__func__)) return;
    // The mask is assigned and not combined, so other overlay windows lose their bits: a mask of 1
    // becomes 0x40000010 when switched on, and 0 when switched off again. It is set before the
    // library call, so the overlay changes even if that call fails.
    DebugOverlay_WindowMask = on ? kDebugOverlayMaskAudio : 0u;
    Audio_CheckError(QxAL_EngineSetDebugMode(on));
}

QxALDebugSignal Audio_EngineAcquireDebugSignal() {
    // The record is returned by value, but its first field is a pointer, so the data it points to
    // is not copied here.
    return GuardedRead(__func__, QxALDebugSignal{nullptr, 0, 0},
                       [](QxALDebugSignal* out) { return QxAL_EngineAcquireDebugSignal(out); });
}
void Audio_EngineReleaseDebugSignal() {
    GuardedDo(__func__, [] { return QxAL_EngineReleaseDebugSignal(); });
}

QxALDebugVoiceInfo* Audio_EngineGetDebugInfo(int32_t* count) {
    *count = 0;
    if (!Audio_EnterGuard(__func__)) return nullptr;
    // A local count keeps *count at 0 on every early return, so a null result never comes with a
    // stale number.
    int32_t n = 0;
    if (Audio_CheckError(QxAL_EngineGetDebugInfoCount(&n)) != QxAL_Success || n <= 0) return nullptr;
    QxBlock<QxALDebugVoiceInfo> records(
        static_cast<QxALDebugVoiceInfo*>(QX_CALLOC(uint64_t(n) * sizeof(QxALDebugVoiceInfo))));
    int32_t written = 0;
    // The block still owns the records at this point, so both this return and an unwinding error
    // free them.
    if (Audio_CheckError(QxAL_EngineGetDebugInfo(records.get(), n, &written)) != QxAL_Success) return nullptr;
    *count = written < n ? written : n;
    // Ownership passes to the caller. *count is the smaller of the two numbers: 4 counted and 6
    // reported gives 4. If nothing was written, the result is a non-null array with *count 0,
    // which must still be freed.
    return records.release();
}

// ---- Audio group queries -------------------------------------------------------------------------

bool Audio_GroupUnload(int32_t group) {
    if (!Audio_EnterGuard(__func__)) return false;
    // The library gives no out value for this call, so success is read from the code itself.
    return Audio_CheckError(QxAL_GroupUnload(group)) == QxAL_Success;
}
bool Audio_GroupIsLoaded(int32_t group) {
    // Only state 2 counts as loaded. The refused state 0 differs from 2, so a refused or failed
    // query gives false.
    return GuardedRead(__func__, int32_t(0), [&](int32_t* out) { return QxAL_GroupGetState(group, out); }) ==
           2;
}
double Audio_GroupGetLoadProgress(int32_t group) {
    return GuardedRead(__func__, 0.0, [&](double* out) { return QxAL_GroupGetLoadProgress(group, out); });
}
const char* Audio_GroupGetName(int32_t group) {
    const char* name = GuardedRead(__func__, kUndefinedName,
                                   [&](const char** out) { return QxAL_GroupGetName(group, out); });
    return name != nullptr ? name : kUndefinedName;
}
void Audio_GroupStopAll(int32_t group) {
    GuardedDo(__func__, [&] { return QxAL_GroupStopAll(group); });
}
float Audio_GroupGetGain(int32_t group) {
    return GuardedRead(__func__, 0.0f, [&](float* out) { return QxAL_GroupGetGain(group, out); });
}
// Takes the fade time ahead of the gain, in the same order as Audio_SoundSetGain.
void Audio_GroupSetGain(int32_t group, double milliseconds, float gain) {
    GuardedDo(__func__, [&] { return QxAL_GroupSetGain(group, milliseconds, gain); });
}
void Audio_GroupGetAssetIds(int32_t group, std::vector<int32_t>* ids) {
    if (!Audio_EnterGuard(__func__)) return;
    // The lambdas capture the group by reference, which holds because CopyIdList runs both before
    // this wrapper returns.
    CopyIdList([&](int32_t* n) { return QxAL_GroupGetAssetCount(group, n); },
               [&](int32_t* block, int32_t n, int32_t* written) {
                   return QxAL_GroupGetAssetIds(group, block, n, written);
               },
               ids);
}

// ---- Buffer sounds, play queues, streams and recording ---------------------------------------------

int32_t Audio_QueueGetNumBuffers(int32_t queue) {
    return GuardedRead(__func__, int32_t(0),
                       [&](int32_t* out) { return QxAL_QueueGetNumBuffers(queue, out); });
}
int32_t Audio_StreamFree(int32_t id) {
    if (!Audio_EnterGuard(__func__)) return -1;
    if (Audio_CheckError(QxAL_StreamFree(id)) != QxAL_Success) return -1;
    // Dropped only after the library has freed the stream. If the id stayed listed and were given
    // out again, Audio_SoundPlay would skip the file check for the new stream.
    Audio_ForgetVerifiedStream(id);
    return 1;
}
int32_t Audio_InputStart(int32_t device) {
    return GuardedRead(__func__, int32_t(-1), [&](int32_t* out) { return QxAL_InputStart(device, out); });
}
int32_t Audio_InputStop(int32_t handle) {
    if (!Audio_EnterGuard(__func__)) return -1;
    // Success is 0 here but 1 in Audio_StreamFree, so the two results cannot be tested the same
    // way.
    return Audio_CheckError(QxAL_InputStop(handle)) == QxAL_Success ? 0 : -1;
}
void Audio_InputPause() {
    GuardedDo(__func__, [] { return QxAL_InputPause(); });
}
void Audio_InputResume() {
    GuardedDo(__func__, [] { return QxAL_InputResume(); });
}
int32_t Audio_InputGetCount() {
    return GuardedRead(__func__, int32_t(0), [](int32_t* out) { return QxAL_InputGetCount(out); });
}
const char* Audio_InputGetInfo(int32_t device) {
    const char* name = GuardedRead(__func__, kUndefinedName,
                                   [&](const char** out) { return QxAL_InputGetInfo(device, out); });
    return name != nullptr ? name : kUndefinedName;
}

// ---- Sync groups ---------------------------------------------------------------------------------

int32_t Audio_SyncGroupCreate(bool loop) {
    return GuardedRead(__func__, int32_t(-1), [&](int32_t* out) { return QxAL_SyncGroupCreate(loop, out); });
}
void Audio_SyncGroupFree(int32_t group) {
    // No struct is registered for a sync group in these wrappers, so freeing one is a library call
    // alone, with no entry to forget as there is for a bus.
    GuardedDo(__func__, [&] { return QxAL_SyncGroupFree(group); });
}
int32_t Audio_SyncGroupAddSound(int32_t group, int32_t sound) {
    return GuardedRead(__func__, int32_t(-1),
                       [&](int32_t* out) { return QxAL_SyncGroupAddSound(group, sound, out); });
}
void Audio_SyncGroupPlay(int32_t group) {
    GuardedDo(__func__, [&] { return QxAL_SyncGroupPlay(group); });
}
void Audio_SyncGroupStop(int32_t group) {
    GuardedDo(__func__, [&] { return QxAL_SyncGroupStop(group); });
}
void Audio_SyncGroupPause(int32_t group) {
    GuardedDo(__func__, [&] { return QxAL_SyncGroupPause(group); });
}
void Audio_SyncGroupResume(int32_t group) {
    GuardedDo(__func__, [&] { return QxAL_SyncGroupResume(group); });
}
float Audio_SyncGroupGetPlaybackPosition(int32_t group) {
    return GuardedRead(__func__, 0.0f,
                       [&](float* out) { return QxAL_SyncGroupGetPlaybackPosition(group, out); });
}
bool Audio_SyncGroupIsPlaying(int32_t group) {
    return GuardedRead(__func__, false, [&](bool* out) { return QxAL_SyncGroupIsPlaying(group, out); });
}
bool Audio_SyncGroupIsPaused(int32_t group) {
    return GuardedRead(__func__, false, [&](bool* out) { return QxAL_SyncGroupIsPaused(group, out); });
}

// ---- Buses and effects ---------------------------------------------------------------------------

AudioBusStruct* Audio_BusCreate() {
    if (!Audio_EnterGuard(__func__)) return nullptr;
    int32_t handle = -1;
    // The struct is made only after the library has supplied a handle, so a failure allocates
    // nothing.
    if (Audio_CheckError(QxAL_BusCreate(&handle)) != QxAL_Success) return nullptr;
    // Registration is what lets Audio_EmitterGetBus turn the library's handle back into this
    // struct.
    return AudioBus_RegisterStruct(new AudioBusStruct(handle));
}

void Audio_BusDestroy(AudioBusStruct* bus) {
    // Lets a bus struct that outlives Audio_Quit go without a warning. Past this line the state
    // can only be 0 or 1, so the guard below refuses just the case before start-up.
    if (g_bAudioDisabled || g_AudioState == AUDIO_STATE_QUIT || bus == nullptr) return;
    if (!Audio_EnterGuard(__func__)) return;
    // Both sides are compared as base object pointers. The main bus skips the library call but
    // still loses its registration below.
    if (static_cast<QxObjectBase*>(bus) != Audio_GetMainBus())
        Audio_CheckError(QxAL_BusDestroy(bus->GetHandle()));
    // Also runs after a destroy that the library refused, unless the error unwinds, because the
    // result is not tested. Later lookups by this handle then no longer lead to the struct.
    AudioBus_ForgetStruct(bus->GetHandle());
}

void Audio_BusGetEmitterIds(AudioBusStruct* bus, std::vector<int32_t>* ids) {
    // The guard comes before the null test here, so a null bus does print the warning when the
    // library is not running, unlike in the other bus wrappers that take a struct.
    if (!Audio_EnterGuard(__func__) || bus == nullptr) return;
    const int32_t handle = bus->GetHandle();
    CopyIdList([&](int32_t* n) { return QxAL_BusGetEmitterCount(handle, n); },
               [&](int32_t* block, int32_t n, int32_t* written) {
                   return QxAL_BusGetEmitterIds(handle, block, n, written);
               },
               ids);
}
void Audio_BusClearEmitters(AudioBusStruct* bus) {
    if (bus == nullptr) return;
    GuardedDo(__func__, [&] { return QxAL_BusClearEmitters(bus->GetHandle()); });
}
double Audio_BusGetParameter(AudioBusStruct* bus, int32_t parameter) {
    // A null bus gives the same 0.0 as a refused read, but without the warning.
    if (bus == nullptr) return 0.0;
    return GuardedRead(__func__, 0.0,
                       [&](double* out) { return QxAL_BusGetParameter(bus->GetHandle(), parameter, out); });
}
void Audio_BusSetParameter(AudioBusStruct* bus, int32_t parameter, double value) {
    if (bus == nullptr) return;
    GuardedDo(__func__, [&] { return QxAL_BusSetParameter(bus->GetHandle(), parameter, value); });
}

AudioEffectStruct* Audio_EffectStructCreate(int32_t type, RValue* parameters) {
    // The guard applies although the struct is built on the runner's side, so no effect struct is
    // made here while audio is disabled or not running.
    if (!Audio_EnterGuard(__func__)) return nullptr;
    return AudioEffectStruct_New(type, parameters);
}

// ---- Conversions ---------------------------------------------------------------------------------

double Audio_LinToDb(double linear) {
    // Negative infinity is the decibel level of silence, since the logarithm falls without limit
    // as the linear value nears 0. A refusal gives it for any input, even for 1.0, whose level is
    // 0 dB.
    return GuardedRead(__func__, -std::numeric_limits<double>::infinity(),
                       [&](double* out) { return QxAL_LinToDb(linear, out); });
}
double Audio_DbToLin(double db) {
    // The refused 0.0 is silence on the linear scale and so matches the negative infinity of
    // Audio_LinToDb.
    return GuardedRead(__func__, 0.0, [&](double* out) { return QxAL_DbToLin(db, out); });
}
