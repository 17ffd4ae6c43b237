// The global builtin variables: the running call's arguments, the room and its views, score, lives and
// health, the game's names and directories, mouse and keyboard state, frame rate, date and time, the
// event being run, the last error and a few constants. Registered right after the instance rows; self
// is ignored by every row. The rows other subsystems own (OS, rollback, wallpaper) follow them.
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/UTF8.h"
#include "Files/Value/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "Files/Code/VM.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Date.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Function/Quon_Functions.h"
#include "Files/IO/IO_Input.h"
#include "Files/Instance/Instance.h"
#include "Files/Networking/LiveWallpaper.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Convert.h"
#include "Files/Variable/Variable_BuiltIn_Rows.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PlatformServices.h"
#include "Platform/Timing.h"
#include "multiplayer/Rollback_Glue.h"

using namespace builtin_rows;

namespace {

// The instance parameter has no name, so a getter body cannot use it by accident; arrayIndex is
// named for the rows that are indexed, such as the views.
#define GLOBAL_GETTER(Name)                                                                                  \
    static bool GV_##Name([[maybe_unused]] CInstance*, [[maybe_unused]] int32_t arrayIndex, RValue* out)
// Here self is named, because the setter of argument passes it on to the indexed store.
#define GLOBAL_SETTER(Name)                                                                                  \
    static bool SV_##Name([[maybe_unused]] CInstance* self, [[maybe_unused]] int32_t arrayIndex,             \
                          [[maybe_unused]] const RValue* value)
// The expression is evaluated at each read, not at registration, so it may name state that changes
// while the game runs.
#define REAL_GETTER(Name, expr)                                                                              \
    GLOBAL_GETTER(Name) {                                                                                    \
        RValue_SetReal(out, double(expr));                                                                   \
        return true;                                                                                         \
    }

// The kind is reset first, so the old content of out is not taken for a live value. Null text
// gives an empty string.
void SetString(RValue* out, const char* text) {
    out->kind = VALUE_UNDEFINED;
    QxCreateString(out, text != nullptr ? text : "");
}

// A directory as a string ending in a separator; the empty text stays empty.
void SetDirectory(RValue* out, const char* directory) {
    // Must come before the look at the last character: with a length of 0, n - 1 would wrap round
    // and index far outside the text.
    if (directory == nullptr || directory[0] == '\0') {
        SetString(out, "");
        return;
    }
    size_t n = std::strlen(directory);
    // Either separator counts as an ending, so "C:\save\" stays as it is while "/save" becomes
    // "/save/".
    if (directory[n - 1] == '/' || directory[n - 1] == '\\') {
        SetString(out, directory);
        return;
    }
    std::string copy(directory);
    copy.push_back('/');
    SetString(out, copy.c_str());
}

// The record a caption-like setter keeps: a string value's own record, any other value as its text.
// The returned record carries a reference that the caller hands on.
RefString* TextRecord(const RValue* value) {
    // Serves just to carry the record out: both branches leave a string in it, and the reference
    // it holds passes to the caller.
    RValue text;
    text.kind = VALUE_UNDEFINED;
    if (RValue_Kind(value) == VALUE_STRING) {
        RValue_SetStringCopyHeader(&text, value->pRefString);
    } else {
        ToTextBuffer buffer(64);
        buffer.Append(value);
        QxCreateString(&text, buffer.m_start);
    }
    return text.pRefString;
}

void KeepText(RefString** kept, const RValue* value) {
    // The new record is obtained before the old one is released. Assigning a caption to itself
    // hands in the very record being kept, which a release first could free. If making the text
    // raises an error, the kept record is still in place.
    RefString* record = TextRecord(value);
    RefString* old = *kept;
    *kept = record; // the reference TextRecord took is the one kept
    RefString_Release(old);
}

} // namespace

// Arguments of the running call. The argument base may be only 4-byte aligned: slots are copied out
// and back, never read in place.
static RValue ReadArgument(int32_t i) {
    // A bitwise copy that takes no reference: the payload still belongs to the slot. The index is
    // not checked here, so callers test HasArgument first.
    RValue v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(VM_CurrentArgs()) + size_t(i) * sizeof(RValue), sizeof v);
    return v;
}
// Overwrites the slot's bytes without releasing what they held. That is right just for a copy that
// was read from the same slot and then updated, as StoreArgument does.
static void WriteArgument(int32_t i, const RValue& v) {
    std::memcpy(reinterpret_cast<uint8_t*>(VM_CurrentArgs()) + size_t(i) * sizeof(RValue), &v, sizeof v);
}
// Also false for every index when there is no argument base at all, so callers need no separate
// null test.
static bool HasArgument(int32_t i) {
    return VM_CurrentArgs() != nullptr && i >= 0 && i < VM_CurrentArgCount();
}

REAL_GETTER(ArgumentRelative, Code_GetArgumentRelative() ? 1 : 0)

GLOBAL_GETTER(Argument) {
    // Stricter than the numbered rows: in a call given two arguments, argument[2] raises this
    // error while argument2 reads as undefined.
    if (!HasArgument(arrayIndex)) {
        QxError("illegal access of argument, argument is not provided to script");
        return false;
    }
    RValue v = ReadArgument(arrayIndex);
    // The raw fields are enough for plain numbers. For a string, array or object the call after
    // them takes the reference that out needs, since v merely borrows the slot's payload.
    out->v64 = v.v64;
    out->flags = v.flags;
    out->kind = v.kind;
    RValue_CopyShared(out, &v);
    return true;
}

// Only the running call's own argument slots are written: beyond its count lie the caller's values
// and frames on the VM stack.
static bool StoreArgument(int32_t slot, CInstance* self, int32_t arrayIndex, const RValue* value) {
    // A slot beyond the argument count is refused without raising an error here.
    if (!HasArgument(slot)) return false;
    // The slot mirrors the copy even when the store raises half-way.
    struct WriteBack {
        int32_t slot;
        RValue v;
        // Runs on a normal return and on unwinding alike. The store may replace the payload in the
        // copy, and the slot would then keep stale bits if it were not rewritten. The argument
        // base is asked for again at this point, so the address is the one valid after the store.
        ~WriteBack() { WriteArgument(slot, v); }
    } copy{slot, ReadArgument(slot)};
    RValue_SetIndexed(&copy.v, value, self, arrayIndex);
    return true;
}

GLOBAL_SETTER(Argument) {
    // An index outside 0 to 15 selects slot 0. The result still has to pass the count test in
    // StoreArgument: with two arguments, writing argument[5] is refused.
    int32_t slot = arrayIndex >= 0 && arrayIndex < 16 ? arrayIndex : 0;
    // The index has already been used up to choose the slot, so the value replaces the whole
    // argument and not one element of it.
    return StoreArgument(slot, self, ARRAY_INDEX_NONE, value);
}

// The array index works inside the argument and does not choose it: argument2[3] is element 3 of
// the third argument. A missing argument reads as undefined and counts as success.
template <int32_t K> static bool GV_ArgumentK(CInstance* self, int32_t arrayIndex, RValue* out) {
    if (!HasArgument(K)) {
        RValue_SetUndefined(out);
        return true;
    }
    RValue v = ReadArgument(K);
    return RValue_GetIndexed(out, &v, self, arrayIndex, false, false);
}
// Unlike the read, a write to a missing argument fails, because there is no slot of this call to
// hold it.
template <int32_t K> static bool SV_ArgumentK(CInstance* self, int32_t arrayIndex, const RValue* value) {
    return StoreArgument(K, self, arrayIndex, value);
}

REAL_GETTER(ArgumentCount, VM_CurrentArgCount())
REAL_GETTER(DebugMode, GameHeader_DebugMode())
GLOBAL_GETTER(PointerInvalid) {
    // All 64 bits set, which keeps this value distinct from pointer_null.
    out->v64 = -1;
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}
GLOBAL_GETTER(PointerNull) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}
GLOBAL_GETTER(Undefined) {
    RValue_SetUndefined(out);
    return true;
}
GLOBAL_GETTER(NaN) {
    // Written as the bit pattern of a quiet NaN, so the result has the same sign and payload bits
    // wherever it is read.
    out->v64 = int64_t(0x7FF8000000000000ull);
    out->flags = 0;
    out->kind = VALUE_REAL;
    return true;
}
REAL_GETTER(Infinity, INFINITY)

// Room.
GLOBAL_GETTER(Room) {
    RValue_SetRef(out, REFTYPE_ROOM, CurrentRoomIndex);
    return true;
}
GLOBAL_SETTER(Room) {
    // CurrentRoomIndex is not written here. The number goes to Command_RoomGoto, and what the
    // getter reads afterwards depends on that command.
    Command_RoomGoto(QxGetInt32(value, 0));
    return true;
}
GLOBAL_GETTER(RoomFirst) {
    RValue_SetRef(out, REFTYPE_ROOM, Room_First());
    return true;
}
GLOBAL_GETTER(RoomLast) {
    RValue_SetRef(out, REFTYPE_ROOM, Room_Last());
    return true;
}
REAL_GETTER(TransitionKind, g_GameState.transitionKind)

bool SV_TransitionKind(CInstance*, int32_t, const RValue* value) {
    g_GameState.transitionKind = RoundNumber(value);
    g_MainConsole->Output("BUG: Room transitions don't function well - setting to 0 - look at "
                          "Variable_BuiltIn SV_TransitionKind() .\n");
    g_GameState.transitionKind = 0;
    return true;
}
REAL_GETTER(TransitionSteps, 0)
GLOBAL_SETTER(TransitionSteps) {
    // Any value is accepted and dropped, and the getter is a constant 0. Having a setter at all is
    // what makes the row settable, so assignments succeed.
    return true;
}

// Score, lives and health.
REAL_GETTER(Score, g_GameState.score)
GLOBAL_SETTER(Score) {
    // Ties go to the even number, so 2.5 is kept as 2 and 3.5 as 4; values beyond int32 stop at
    // its limits.
    g_GameState.score = RoundNumber(value);
    return true;
}
REAL_GETTER(Lives, g_GameState.lives)
GLOBAL_SETTER(Lives) {
    int32_t lives = RoundNumber(value);
    // The old number is needed to detect the crossing: going from 1 to 0 runs the event, going
    // from 0 to -1 does not. As rounding comes first, writing 0.4 also counts as reaching 0.
    int32_t old = g_GameState.lives;
    g_GameState.lives = lives;
    // Comes after the store, so the event code reads the new number. Nothing is written
    // afterwards, so lives that the event hands back are kept.
    if (old > 0 && lives < 1) PerformEventOnAll(EVENT_TYPE_OTHER, EVENT_OTHER_NO_MORE_LIVES);
    return true;
}
REAL_GETTER(Health, g_GameState.health)
GLOBAL_SETTER(Health) {
    // Not rounded, unlike lives: a health of 0.4 is still above zero and runs no event.
    double health = Number(value);
    double old = g_GameState.health;
    g_GameState.health = health;
    // Fires on the crossing alone: from 5 to -2 runs the event once, and lowering it further from
    // -2 does not.
    if (old > 0.0 && health <= 0.0) PerformEventOnAll(EVENT_TYPE_OTHER, EVENT_OTHER_NO_MORE_HEALTH);
    return true;
}

// The game's identity and directories.
REAL_GETTER(GameId, g_GameHeader.gameId)
// The header's own display name; options.ini may retitle the window but does not rename the game.
GLOBAL_GETTER(GameDisplayName) {
    SetString(out, g_GameHeader.displayName);
    return true;
}
GLOBAL_GETTER(GameProjectName) {
    SetString(out, Game_GetProjectName());
    return true;
}
GLOBAL_GETTER(GameSaveId) {
    SetDirectory(out, Platform_GetSaveDirectory());
    return true;
}
GLOBAL_GETTER(WorkingDirectory) {
    // While the working directory is unset this reads as an empty string, through the null test in
    // SetDirectory.
    SetDirectory(out, Variable_GetWorkingDirectory());
    return true;
}
GLOBAL_GETTER(TempDirectory) {
    const char* directory = TempDirectory_Get();
    // Tested here because SetDirectory would turn null into an empty string; scripts get undefined
    // instead, so they can tell that there is no such directory.
    if (directory == nullptr)
        RValue_SetUndefined(out);
    else
        SetDirectory(out, directory);
    return true;
}
GLOBAL_GETTER(CacheDirectory) {
    const char* directory = CacheDirectory_Get();
    // The same distinction as for temp_directory: undefined for none, otherwise a path ending in a
    // separator.
    if (directory == nullptr)
        RValue_SetUndefined(out);
    else
        SetDirectory(out, directory);
    return true;
}
GLOBAL_GETTER(ProgramDirectory) {
    SetDirectory(out, Platform_GetProgramDirectory());
    return true;
}

// Instances of the current room.
REAL_GETTER(InstanceCount, CurrentRoom != nullptr ? CurrentRoom->m_instanceCount : -1)
GLOBAL_GETTER(InstanceId) {
    // Stays in force for an index outside the room's count, for a missing room and for a list that
    // ends early; none of these raises an error.
    int32_t id = -4; // noone
    if (CurrentRoom != nullptr && arrayIndex >= 0 && arrayIndex < CurrentRoom->m_instanceCount) {
        CInstance* i = CurrentRoom->m_pActiveFirst;
        // Follows one link per index from the head of the active list, so index 2 takes two steps
        // and a high index costs a long walk. The position is a place in the list at this moment,
        // not a lasting number for the instance.
        for (int32_t n = 0; i != nullptr && n < arrayIndex; ++n) i = i->m_pRoomNext;
        if (i != nullptr) id = i->m_id;
    }
    RValue_SetRef(out, REFTYPE_INSTANCE, id);
    return true;
}

// Room properties: -1 (views: -1, camera 0) without a room, whose setters are then ignored.
#define ROOM_INT_ROW(Name, field)                                                                            \
    REAL_GETTER(Name, CurrentRoom != nullptr ? double(CurrentRoom->field) : -1.0)                        \
    GLOBAL_SETTER(Name) {                                                                                    \
        int32_t n = RoundNumber(value);                                                                      \
        if (CurrentRoom != nullptr) CurrentRoom->field = n;                                              \
        return true;                                                                                         \
    }
// On means above zero after rounding: 0.6 becomes 1 and switches on, 0.5 rounds to 0 and switches
// off, as does any negative number. The number is converted before the room is tested, so a
// conversion error is raised even without a room.
#define ROOM_FLAG_ROW(Name, field)                                                                           \
    REAL_GETTER(Name, CurrentRoom != nullptr ? (CurrentRoom->field ? 1.0 : 0.0) : -1.0)                  \
    GLOBAL_SETTER(Name) {                                                                                    \
        bool on = RoundNumber(value) > 0;                                                                    \
        if (CurrentRoom != nullptr) CurrentRoom->field = on;                                             \
        return true;                                                                                         \
    }
ROOM_INT_ROW(RoomWidth, m_width)
ROOM_INT_ROW(RoomHeight, m_height)
ROOM_FLAG_ROW(RoomPersistent, m_persistent)
ROOM_FLAG_ROW(ViewEnabled, m_viewsEnabled)

GLOBAL_GETTER(RoomCaption) {
    SetString(out, CurrentRoom != nullptr ? CurrentRoom->m_pCaption : "");
    return true;
}
GLOBAL_SETTER(RoomCaption) {
    if (CurrentRoom == nullptr) return true;
    // A value of another kind is not turned into text; SetCaption gets null for it. The score,
    // lives and health captions differ here: they keep the value's text.
    CurrentRoom->SetCaption(RValue_Kind(value) == VALUE_STRING ? RValue_StringText(value) : nullptr);
    return true;
}
REAL_GETTER(RoomSpeed, GameSpeed_GetFPS())
GLOBAL_SETTER(RoomSpeed) {
    double fps = Number(value);
    // The test uses the rounded speed, but the speed handed on is the unrounded one. 0.5 rounds to
    // 0 and is refused, 0.6 rounds to 1 and is set as 0.6, and 59.94 keeps its fraction.
    if (Round32(fps) < 1) {
        QxError("Trying to set the room speed to a value <= 0.");
        return false;
    }
    GameSpeed_SetFPS(fps);
    return true;
}

// Views: the array index is the view number; anything outside 0 to 7 selects view 0.
static RoomView* View(int32_t arrayIndex) {
    // The one case that gives null. Callers answer it with a default on reads and drop the value
    // on writes.
    if (CurrentRoom == nullptr) return nullptr;
    return &CurrentRoom->m_views[arrayIndex >= 0 && arrayIndex < ROOM_VIEW_COUNT ? arrayIndex : 0];
}
// The number comes from a global and not from the room, so the room is tested just to give -1 when
// there is none.
REAL_GETTER(ViewCurrent, CurrentRoom != nullptr ? g_ViewCurrent : -1)
#define VIEW_ROW(Name, field, convert)                                                                       \
    GLOBAL_GETTER(Name) {                                                                                    \
        RoomView* view = View(arrayIndex);                                                                   \
        RValue_SetReal(out, view != nullptr ? double(view->field) : -1.0);                                   \
        return true;                                                                                         \
    }                                                                                                        \
    GLOBAL_SETTER(Name) {                                                                                    \
        auto v = convert(value);                                                                             \
        if (RoomView* view = View(arrayIndex)) view->field = v;                                              \
        return true;                                                                                         \
    }
static bool ViewFlag(const RValue* value) {
    // Same threshold as the room's flags: 0.5 rounds to 0 and hides the view, 0.6 shows it.
    return RoundNumber(value) > 0;
}
// The third argument of each row decides what a write keeps. With FloatNumber 10.5 stays 10.5, as
// for view_xview; with RoundNumber it becomes 10, as for view_xport. The conversion runs before
// the view is looked up, so its errors do not depend on there being a room.
VIEW_ROW(ViewVisible, visible, ViewFlag)
VIEW_ROW(ViewXView, areaX, FloatNumber)
VIEW_ROW(ViewYView, areaY, FloatNumber)
VIEW_ROW(ViewWView, areaWidth, FloatNumber)
VIEW_ROW(ViewHView, areaHeight, FloatNumber)
VIEW_ROW(ViewXPort, portX, RoundNumber)
VIEW_ROW(ViewYPort, portY, RoundNumber)
VIEW_ROW(ViewWPort, portWidth, RoundNumber)
VIEW_ROW(ViewHPort, portHeight, RoundNumber)
VIEW_ROW(ViewAngle, angle, FloatNumber)
VIEW_ROW(ViewHBorder, horizontalBorder, RoundNumber)
VIEW_ROW(ViewVBorder, verticalBorder, RoundNumber)
VIEW_ROW(ViewHSpeed, horizontalSpeed, RoundNumber)
VIEW_ROW(ViewVSpeed, verticalSpeed, RoundNumber)
VIEW_ROW(ViewObject, followedObject, RoundNumber)
GLOBAL_GETTER(ViewSurfaceId) {
    RoomView* view = View(arrayIndex);
    RValue_SetRef(out, REFTYPE_SURFACE, view != nullptr ? view->surfaceId : -1);
    return true;
}
GLOBAL_SETTER(ViewSurfaceId) {
    // Checked as a surface reference instead of being rounded like the other view numbers, and
    // before the view is looked up, so the check applies without a room too.
    int32_t surface = QxGetRefValidated(value, 0, REFTYPE_SURFACE, nullptr, true, false);
    if (RoomView* view = View(arrayIndex)) view->surfaceId = surface;
    return true;
}
GLOBAL_GETTER(ViewCamera) {
    RoomView* view = View(arrayIndex);
    RValue_SetReal(out, view != nullptr ? view->cameraId : 0);
    return true;
}
GLOBAL_SETTER(ViewCamera) {
    // A plain rounded number: unlike the surface above, nothing here checks that it names a
    // camera.
    int32_t camera = RoundNumber(value);
    if (RoomView* view = View(arrayIndex)) view->cameraId = camera;
    return true;
}

// Mouse and keyboard of device 0.
REAL_GETTER(MouseX, GR_Window_MouseRoomX(0))
REAL_GETTER(MouseY, GR_Window_MouseRoomY(0))
REAL_GETTER(MouseButton, IO_GetCurrentButton(0))
GLOBAL_SETTER(MouseButton) {
    // The button goes first and the device second; the getter above passes the device alone.
    IO_SetCurrentButton(RoundNumber(value), 0);
    return true;
}
REAL_GETTER(MouseLastButton, IO_GetLastButton(0))
GLOBAL_SETTER(MouseLastButton) {
    IO_SetLastButton(RoundNumber(value), 0);
    return true;
}
REAL_GETTER(KeyboardKey, IO_GetCurrentKey())
GLOBAL_SETTER(KeyboardKey) {
    IO_SetCurrentKey(RoundNumber(value));
    return true;
}
REAL_GETTER(KeyboardLastKey, IO_GetLastKey())
GLOBAL_SETTER(KeyboardLastKey) {
    IO_SetLastKey(RoundNumber(value));
    return true;
}
GLOBAL_GETTER(KeyboardLastChar) {
    // Room for the longest UTF-8 sequence, four bytes, and a terminator. Zeroing the buffer
    // guarantees that the text ends after whatever length is written.
    char encoded[5] = {};
    Utf8_EncodeCharToBuffer(encoded, IO_GetLastChar());
    SetString(out, encoded);
    return true;
}
GLOBAL_SETTER(KeyboardLastChar) {
    // Other kinds are ignored but reported as taken, so the last character stays as it was and no
    // error is raised.
    if (RValue_Kind(value) != VALUE_STRING) return true;
    const char* text = RValue_StringText(value);
    // The cast matters where char is signed: a byte of 200 would otherwise arrive as -56.
    IO_SetLastChar(text != nullptr ? uint8_t(text[0]) : 0);
    return true;
}
GLOBAL_GETTER(KeyboardString) {
    SetString(out, IO_GetKeyboardString());
    return true;
}
GLOBAL_SETTER(KeyboardString) {
    // Any value that is not a string reaches the keyboard buffer's setter as null, not as its
    // text.
    IO_SetKeyboardString(RValue_Kind(value) == VALUE_STRING ? RValue_StringText(value) : nullptr);
    return true;
}
REAL_GETTER(CursorSprite, g_GameState.cursorSprite)
GLOBAL_SETTER(CursorSprite) {
    g_GameState.cursorSprite = RoundNumber(value);
    return true;
}

// Display switches and captions.
REAL_GETTER(ShowScore, g_GameState.showScore ? 1 : 0)
GLOBAL_SETTER(ShowScore) {
    g_GameState.showScore = RoundNumber(value) > 0;
    // Set by every completed write, even one that leaves showScore unchanged or turns it off, so
    // it records that the game has chosen. Lives and health have no such mark.
    g_GameState.showScoreSetByGame = true;
    return true;
}
REAL_GETTER(ShowLives, g_GameState.showLives ? 1 : 0)
GLOBAL_SETTER(ShowLives) {
    g_GameState.showLives = RoundNumber(value) > 0;
    return true;
}
REAL_GETTER(ShowHealth, g_GameState.showHealth ? 1 : 0)
GLOBAL_SETTER(ShowHealth) {
    g_GameState.showHealth = RoundNumber(value) > 0;
    return true;
}
// The getter hands out the kept record itself instead of building a new string, and the setter
// goes through KeepText, so reading a caption and writing it back is fine although both ends name
// the same record.
#define CAPTION_ROW(Name, field)                                                                             \
    GLOBAL_GETTER(Name) {                                                                                    \
        out->kind = VALUE_UNDEFINED;                                                                         \
        RValue_SetStringCopyHeader(out, g_GameState.field);                                                  \
        return true;                                                                                         \
    }                                                                                                        \
    GLOBAL_SETTER(Name) {                                                                                    \
        KeepText(&g_GameState.field, value);                                                                 \
        return true;                                                                                         \
    }
CAPTION_ROW(CaptionScore, captionScore)
CAPTION_ROW(CaptionLives, captionLives)
CAPTION_ROW(CaptionHealth, captionHealth)

// Frame rate, time and date.
REAL_GETTER(Fps, g_GameState.fps)
REAL_GETTER(FpsReal, DebugOverlay_FpsReal)
REAL_GETTER(CurrentTime, Timing_NowMicros() / 1000)
#define DATE_ROW(Name, expr)                                                                                 \
    GLOBAL_GETTER(Name) {                                                                                    \
        struct tm now = Date_GetCurrentTm();                                                                 \
        RValue_SetReal(out, double(expr));                                                                   \
        return true;                                                                                         \
    }
DATE_ROW(CurrentYear, now.tm_year + 1900)
DATE_ROW(CurrentMonth, now.tm_mon + 1)
DATE_ROW(CurrentDay, now.tm_mday)
DATE_ROW(CurrentWeekday, now.tm_wday)
DATE_ROW(CurrentHour, now.tm_hour)
DATE_ROW(CurrentMinute, now.tm_min)
DATE_ROW(CurrentSecond, now.tm_sec)

// The event being run and the last error.
REAL_GETTER(EventType, g_EventContext.type)
REAL_GETTER(EventNumber, g_EventContext.subtype)
GLOBAL_GETTER(EventObject) {
    // Given as an object reference, while the event's type, number and action are plain reals.
    RValue_SetRef(out, REFTYPE_OBJECT, g_EventContext.objectIndex);
    return true;
}
REAL_GETTER(EventAction, g_EventContext.actionIndex)
REAL_GETTER(ErrorOccurred, g_ErrorOccurred ? 1 : 0)
GLOBAL_SETTER(ErrorOccurred) {
    // The threshold is 0.5 itself with no rounding, so 0.5 counts as true here, whereas show_score
    // takes 0.5 as false.
    g_ErrorOccurred = Number(value) >= 0.5;
    return true;
}
GLOBAL_GETTER(ErrorLast) {
    out->kind = VALUE_UNDEFINED;
    RValue_SetStringCopyHeader(out, g_ErrorLast);
    return true;
}
GLOBAL_SETTER(ErrorLast) {
    // Kept like the captions: a string shares its record, any other value is stored as its text.
    KeepText(&g_ErrorLast, value);
    return true;
}

GLOBAL_GETTER(ApplicationSurface) {
    RValue_SetRef(out, REFTYPE_SURFACE, g_AppSurface.id);
    return true;
}
GLOBAL_GETTER(FontTexturePageSize) {
    // Returned as a 64-bit integer, not as a real like most numeric rows here.
    RValue_SetInt64(out, g_FontTexturePageSize);
    return true;
}
GLOBAL_SETTER(FontTexturePageSize) {
    g_FontTexturePageSize = QxGetInt32(value, 0);
    return true;
}
GLOBAL_GETTER(AudioBusMain) {
    QxObjectBase* bus = Audio_GetMainBus();
    // Without a main bus the row still succeeds, reading as undefined instead of an object with a
    // null pointer.
    if (bus == nullptr) {
        RValue_SetUndefined(out);
        return true;
    }
    out->pObj = bus;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

// RW and RO paste the short name onto the GV_ and SV_ prefixes, so a row needs functions of
// exactly those names. The final true has no effect; passing a setter or null is what separates
// the two.
#define RW(name, Name) Variable_BuiltIn_Add(name, GV_##Name, SV_##Name, true)
#define RO(name, Name) Variable_BuiltIn_Add(name, GV_##Name, nullptr, true)
// One number makes both the name and the template instance, so they cannot disagree: ARG(3)
// registers "argument3" with GV_ArgumentK<3> and SV_ArgumentK<3>.
#define ARG(k) Variable_BuiltIn_Add("argument" #k, GV_ArgumentK<k>, SV_ArgumentK<k>, true)

void Variable_BuiltIn_InitGlobal() {
    // Must stay ahead of the first row below and after the last instance row. The count at this
    // moment is the border that Variable_BuiltIn_StoreField tests; taken later, it would let
    // global rows pass as instance rows.
    g_InstanceBuiltinVariableCount = g_BuiltinVariableCount;
    // Gets the index equal to the instance row count; argument takes the next one and argument0 to
    // argument15 the sixteen after that. A row inserted anywhere in this list moves the index of
    // every row behind it.
    RO("argument_relative", ArgumentRelative);
    RW("argument", Argument);
    ARG(0);
    ARG(1);
    ARG(2);
    ARG(3);
    ARG(4);
    ARG(5);
    ARG(6);
    ARG(7);
    ARG(8);
    ARG(9);
    ARG(10);
    ARG(11);
    ARG(12);
    ARG(13);
    ARG(14);
    ARG(15);
    RO("argument_count", ArgumentCount);
    RO("debug_mode", DebugMode);
    RO("pointer_invalid", PointerInvalid);
    RO("pointer_null", PointerNull);
    RO("undefined", Undefined);
    RO("NaN", NaN);
    RO("infinity", Infinity);
    RW("room", Room);
    RO("room_first", RoomFirst);
    RO("room_last", RoomLast);
    RW("transition_kind", TransitionKind);
    RW("transition_steps", TransitionSteps);
    RW("score", Score);
    RW("lives", Lives);
    RW("health", Health);
    RO("game_id", GameId);
    RO("game_display_name", GameDisplayName);
    RO("game_project_name", GameProjectName);
    RO("game_save_id", GameSaveId);
    RO("working_directory", WorkingDirectory);
    RO("temp_directory", TempDirectory);
    RO("cache_directory", CacheDirectory);
    RO("program_directory", ProgramDirectory);
    RO("instance_count", InstanceCount);
    RO("instance_id", InstanceId);
    RW("room_width", RoomWidth);
    RW("room_height", RoomHeight);
    RW("room_caption", RoomCaption);
    RW("room_speed", RoomSpeed);
    RW("room_persistent", RoomPersistent);
    RW("view_enabled", ViewEnabled);
    RO("view_current", ViewCurrent);
    RW("view_visible", ViewVisible);
    RW("view_xview", ViewXView);
    RW("view_yview", ViewYView);
    RW("view_wview", ViewWView);
    RW("view_hview", ViewHView);
    RW("view_xport", ViewXPort);
    RW("view_yport", ViewYPort);
    RW("view_wport", ViewWPort);
    RW("view_hport", ViewHPort);
    RW("view_angle", ViewAngle);
    RW("view_hborder", ViewHBorder);
    RW("view_vborder", ViewVBorder);
    RW("view_hspeed", ViewHSpeed);
    RW("view_vspeed", ViewVSpeed);
    RW("view_object", ViewObject);
    RW("view_surface_id", ViewSurfaceId);
    RW("view_camera", ViewCamera);
    RO("mouse_x", MouseX);
    RO("mouse_y", MouseY);
    RW("mouse_button", MouseButton);
    RW("mouse_lastbutton", MouseLastButton);
    RW("keyboard_key", KeyboardKey);
    RW("keyboard_lastkey", KeyboardLastKey);
    RW("keyboard_lastchar", KeyboardLastChar);
    RW("keyboard_string", KeyboardString);
    RW("cursor_sprite", CursorSprite);
    RW("show_score", ShowScore);
    RW("show_lives", ShowLives);
    RW("show_health", ShowHealth);
    RW("caption_score", CaptionScore);
    RW("caption_lives", CaptionLives);
    RW("caption_health", CaptionHealth);
    RO("fps", Fps);
    RO("fps_real", FpsReal);
    // The timer counts microseconds, and the getter divides by 1000 to give milliseconds.
    RO("current_time", CurrentTime);
    // Each date row asks for the current time on its own, so several reads in a row may straddle a
    // change of second or day. The year and month are shifted from the C library's counting:
    // tm_year 100 reads as 2000 and tm_mon 0 as month 1. The weekday is not shifted and runs from
    // 0 for Sunday.
    RO("current_year", CurrentYear);
    RO("current_month", CurrentMonth);
    RO("current_day", CurrentDay);
    RO("current_weekday", CurrentWeekday);
    RO("current_hour", CurrentHour);
    RO("current_minute", CurrentMinute);
    RO("current_second", CurrentSecond);
    RO("event_type", EventType);
    RO("event_number", EventNumber);
    RO("event_object", EventObject);
    RO("event_action", EventAction);
    RW("error_occurred", ErrorOccurred);
    RW("error_last", ErrorLast);
    RO("application_surface", ApplicationSurface);
    RW("font_texture_page_size", FontTexturePageSize);
    RO("audio_bus_main", AudioBusMain);

    // Placed last so that the number of rows these three add does not shift the indices of the
    // rows above.
    OS_Variables_Register();
    Rollback_RegisterVariables();
    Wallpaper_Variables_Register();
}

#undef GLOBAL_GETTER
#undef GLOBAL_SETTER
#undef REAL_GETTER
#undef ROOM_INT_ROW
#undef ROOM_FLAG_ROW
#undef VIEW_ROW
#undef CAPTION_ROW
#undef DATE_ROW
#undef RW
#undef RO
#undef ARG

namespace {

// The order fixes the indices: the instance rows take them from 0, the global rows follow.
void RegisterBuiltinVariableRows() {
    Variable_BuiltIn_InitInstance();
    Variable_BuiltIn_InitGlobal();
}

} // namespace

void VariableCalls_InstallRuntime() {
    // Just stores the function pointer; no row exists until Variable_BuiltIn_Init calls it. This
    // therefore has to run first, or that call leaves the table empty.
    g_VariableCalls = {&RegisterBuiltinVariableRows};
}
