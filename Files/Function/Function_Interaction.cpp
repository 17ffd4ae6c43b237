/*
 * Gives game code its dialogs, its high-score table and its keyboard and mouse tests as builtins.
 * Each routine reads its arguments from args, hands them to the dialog, score or input code, and
 * writes any answer into result. Modal dialogs hold the calling thread, so they run inside a guard
 * object that keeps a connected debugger served until the dialog closes. The dialogs share one
 * caption, which registration fills, so registration has to come before the first dialog. The
 * score table is drawn through a replaceable pair of text calls.
 */
#include "Files/Function/Function_Interaction.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Font/Font_Text.h"
#include "Files/Function/Function_Gesture.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Option/GameOptions.h"
#include "Files/Run/HighScore.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformBuiltins.h"

namespace {

// Gives each routine the signature the registration table expects. The two instance parameters
// have no name because no routine defined with this macro reads self or other.
#define QX_INTERACTION_BUILTIN(name)                                                                         \
    void name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)

// One constant serves both the starting value of g_InteractionTextCalls and its reset, so the two
// cannot drift apart.
constexpr InteractionTextCalls kRendererTextCalls = {&GR_Text_Draw, &GR_Text_Width};

std::string s_caption;

// The pointer leads into s_caption, so it goes stale when registration assigns the caption again;
// use it at once or copy it.
const char* Caption() {
    return s_caption.c_str();
}

// Queued for the debugger link when the game data's debug byte is 0, as the other subsystems do.
void QueueDebuggerNote(const char* text) {
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    if (g_GameHeader.debugByte == 0) Debug_QueueMessage(2, "%s", text);
}

// Keeps a connected debugger's link answered while a modal dialog holds the main thread.
class DebuggerServiced {
public:
    // The connection is sampled once and kept in m_on. The destructor then stops exactly what the
    // constructor started, even if the debugger connects or drops while the dialog is open.
    explicit DebuggerServiced(bool noteDialog) : m_on(Debugger_IsConnected()) {
        if (!m_on) return;
        if (noteDialog) QueueDebuggerNote("Show modal dialog");
        Debugger_StartServiceThread();
    }
    ~DebuggerServiced() {
        if (m_on) Debugger_StopServiceThread();
    }
    // A copy would carry the same m_on and stop the service thread a second time.
    DebuggerServiced(const DebuggerServiced&) = delete;
    DebuggerServiced& operator=(const DebuggerServiced&) = delete;

private:
    bool m_on;
};

// Truth values go back to the game as the reals 1.0 and 0.0, not as values of the bool kind.
void SetBool(RValue& result, bool value) {
    RValue_SetReal(&result, value ? 1.0 : 0.0);
}

// The keyboard tests' rule over one of the frame's key tables: 1 any code held, 0 none, 2..255 that
// key, anything else false.
bool CheckKey(int32_t key, bool (*test)(int32_t code)) {
    // The scan covers the whole table, codes 0 and 1 included, and ends at the first hit. With
    // just key 65 held it stops after code 65 with any true, so key 1 answers true and key 0
    // answers false.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int32_t code = 0; code < kKeyCodeCount && !any; ++code) any = test(code);
        return key == 1 ? any : !any;
    }
    // The range is checked before the call, so test never sees a negative code or one past the
    // table.
    return key >= 2 && key < kKeyCodeCount && test(key);
}

// ---- Dialogs ----

QX_INTERACTION_BUILTIN(F_ShowMessage) {
    const char* text = QxGetString(args, 0);
    {
        // The inner block is needed: its end destroys the guard, so the service thread has been
        // stopped before the input state is cleared below.
        DebuggerServiced serviced(true);
        ShowMessage(text);
    }
    IO_Clear();
}

QX_INTERACTION_BUILTIN(F_ShowQuestion) {
    // The result is 0 while the argument is read and the dialog is open; the answer replaces it
    // afterwards.
    RValue_SetReal(&result, 0.0);
    const char* text = QxGetString(args, 0);
    int32_t answer;
    {
        DebuggerServiced serviced(true);
        answer = InputQuery_Question(Caption(), text);
    }
    RValue_SetReal(&result, double(answer));
    IO_Clear();
}

QX_INTERACTION_BUILTIN(F_ShowMessageAsync) {
    // No debugger guard here, unlike the modal forms. The result is the number the dialog routine
    // hands back.
    RValue_SetReal(&result, double(InputQuery_MessageAsync(Caption(), QxGetString(args, 0))));
    IO_Clear();
}

QX_INTERACTION_BUILTIN(F_ShowQuestionAsync) {
    RValue_SetReal(&result, double(InputQuery_QuestionAsync(Caption(), QxGetString(args, 0))));
    IO_Clear();
}

QX_INTERACTION_BUILTIN(F_ShowError) {
    const char* text = QxGetString(args, 0);
    (void)QxGetBool(args, 1); // read for its argument check; aborting is the error report's choice
    // The debugger note comes after the raise, so it is queued only if the raise returns.
    Error_RaiseText(text);
    QueueDebuggerNote("Show error");
}

QX_INTERACTION_BUILTIN(F_ShowInfo) {
    g_MainConsole->Output("show_info(str) not supported\n");
    IO_Clear();
}

QX_INTERACTION_BUILTIN(F_LoadInfo) {
    g_MainConsole->Output("load_info(str) not supported\n");
    RValue_SetReal(&result, 0.0);
}

// The modal text query's answer as a copy the caller frees; the message and default as text.
char* AskString(RValue* args) {
    // Both texts are read before the dialog shows: the second read may reuse the first's scratch.
    std::string message = QxGetString(args, 0);
    std::string defaultText = QxGetString(args, 1);
    char* answer = nullptr;
    DebuggerServiced serviced(false);
    // The answer starts as null and may still be null afterwards; both callers turn that into an
    // empty text. The guard ends when this function returns, before they convert and free the
    // answer.
    InputQuery_GetString(Caption(), message.c_str(), defaultText.c_str(), &answer);
    return answer;
}

QX_INTERACTION_BUILTIN(F_GetInteger) {
    RValue_SetReal(&result, 0.0);
    char* answer = AskString(args);
    // atof reads a leading number and keeps its fraction: "12.7abc" gives 12.7, while an empty
    // text or one that starts with no number gives 0.
    RValue_SetReal(&result, atof(answer != nullptr ? answer : ""));
    QxFree(answer);
    IO_Clear();
}

QX_INTERACTION_BUILTIN(F_GetString) {
    QxCreateString(&result, "");
    char* answer = AskString(args);
    QxSetString(&result, answer != nullptr ? answer : "");
    QxFree(answer);
    IO_Clear();
}

QX_INTERACTION_BUILTIN(F_GetStringAsync) {
    // Both texts are copied for the same reason as in AskString. This routine also stands behind
    // get_integer_async and does the same work under either name.
    std::string message = QxGetString(args, 0);
    std::string defaultText = QxGetString(args, 1);
    RValue_SetReal(&result,
                   double(InputQuery_GetStringAsync(Caption(), message.c_str(), defaultText.c_str())));
}

// This platform has no file dialog: nothing is chosen, so no path joins the ones file builtins may use.
QX_INTERACTION_BUILTIN(F_GetFilename) {
    QxCreateString(&result, "");
    IO_Clear();
}

// ---- High scores ----

QX_INTERACTION_BUILTIN(F_HighscoreClear) {
    HighScore_Clear();
}

QX_INTERACTION_BUILTIN(F_HighscoreAdd) {
    // The stored table has to be loaded before the score is added, so that the new entry is placed
    // among the saved ones. The name is copied, so reading the score cannot disturb it.
    HighScore_LoadOnce();
    std::string name = QxGetString(args, 0);
    HighScore_Add(name.c_str(), QxGetInt32(args, 1));
}

QX_INTERACTION_BUILTIN(F_HighscoreValue) {
    HighScore_LoadOnce();
    RValue_SetReal(&result, double(HighScore_GetValue(QxGetInt32(args, 0))));
}

QX_INTERACTION_BUILTIN(F_HighscoreName) {
    HighScore_LoadOnce();
    QxCreateString(&result, HighScore_GetName(QxGetInt32(args, 0)));
}

QX_INTERACTION_BUILTIN(F_DrawHighscore) {
    HighScore_LoadOnce();
    const int32_t x1 = QxGetInt32(args, 0);
    const int32_t y1 = QxGetInt32(args, 1);
    const int32_t x2 = QxGetInt32(args, 2);
    const int32_t y2 = QxGetInt32(args, 3);
    // In 64 bits: hostile corners must not overflow the row arithmetic.
    const int64_t row = (int64_t(y2) - y1) / HIGHSCORE_SLOTS;
    // With y1 = 100 and y2 = 350 the ten places are 25 apart, so place 1 is drawn at 100 and place
    // 10 at 325. The division drops the remainder: a height of 105 still gives rows of 10. When y2
    // lies above y1 the step is negative and the list runs upwards.
    for (int32_t place = 1; place <= HIGHSCORE_SLOTS; ++place) {
        const float y = float(int64_t(y1) + row * (place - 1));
        g_InteractionTextCalls.draw(HighScore_GetName(place), -1, -1, float(x1), y);
        // Sixteen bytes hold the longest 32-bit value, "-2147483648", which is 11 characters and
        // the terminator.
        char score[16];
        snprintf(score, sizeof score, "%d", HighScore_GetValue(place));
        // Scores are aligned to the right edge, so the width is measured first: with x2 = 300 and
        // a score 40 wide, drawing starts at 260.
        const int32_t width = g_InteractionTextCalls.width(score, -1, -1);
        g_InteractionTextCalls.draw(score, -1, -1, float(int64_t(x2) - width), y);
    }
}

// ---- Keyboard ----

QX_INTERACTION_BUILTIN(F_KeyboardNothing) {}

// Showing and hiding the virtual keyboard are registered as routines that do nothing, so its
// height is a constant 0.
QX_INTERACTION_BUILTIN(F_KeyboardVirtualHeight) {
    RValue_SetReal(&result, 0.0);
}

QX_INTERACTION_BUILTIN(F_KeyboardKeyPress) {
    const int32_t key = QxGetInt32(args, 0);
    IO_KeyDownCode(key);
    // The character is the key's low byte read as signed: key 65 passes 65, key 200 passes -56.
    IO_InsertChar(key, int32_t(int8_t(key & 0xFF)));
}

QX_INTERACTION_BUILTIN(F_KeyboardKeyRelease) {
    IO_KeyUpCode(QxGetInt32(args, 0));
}

QX_INTERACTION_BUILTIN(F_KeyboardSetMap) {
    IO_SetKeyMap(QxGetInt32(args, 0), QxGetInt32(args, 1));
}

QX_INTERACTION_BUILTIN(F_KeyboardGetMap) {
    RValue_SetReal(&result, double(IO_MapKey(QxGetInt32(args, 0))));
}

QX_INTERACTION_BUILTIN(F_KeyboardUnsetMap) {
    IO_ResetKeyMap();
}

QX_INTERACTION_BUILTIN(F_KeyboardCheck) {
    SetBool(result, CheckKey(QxGetInt32(args, 0), &IO_KeyDown));
}

QX_INTERACTION_BUILTIN(F_KeyboardCheckPressed) {
    SetBool(result, CheckKey(QxGetInt32(args, 0), &IO_KeyPressed));
}

QX_INTERACTION_BUILTIN(F_KeyboardCheckReleased) {
    SetBool(result, CheckKey(QxGetInt32(args, 0), &IO_KeyReleased));
}

QX_INTERACTION_BUILTIN(F_KeyboardClear) {
    IO_ClearKey(QxGetInt32(args, 0));
}

QX_INTERACTION_BUILTIN(F_IoClear) {
    IO_Clear();
}

// ---- Mouse (device 0) ----

QX_INTERACTION_BUILTIN(F_MouseCheckButton) {
    SetBool(result, MouseCheckButton(QxGetInt32(args, 0), 0));
}

QX_INTERACTION_BUILTIN(F_MouseCheckButtonPressed) {
    SetBool(result, MouseCheckButtonPressed(QxGetInt32(args, 0), 0));
}

QX_INTERACTION_BUILTIN(F_MouseCheckButtonReleased) {
    SetBool(result, MouseCheckButtonReleased(QxGetInt32(args, 0), 0));
}

QX_INTERACTION_BUILTIN(F_MouseWheelUp) {
    SetBool(result, IO_MouseWheelUp(0));
}

QX_INTERACTION_BUILTIN(F_MouseWheelDown) {
    SetBool(result, IO_MouseWheelDown(0));
}

QX_INTERACTION_BUILTIN(F_MouseClear) {
    const int32_t button = QxGetInt32(args, 0);
    // Button -1 clears buttons 1 to kMouseButtonCount one by one; another number goes through as
    // given.
    if (button == -1) {
        for (int32_t b = 1; b <= kMouseButtonCount; ++b) IO_ClearMouseButton(b, 0);
    } else {
        IO_ClearMouseButton(button, 0);
    }
}

QX_INTERACTION_BUILTIN(F_DeviceMouseDbclickEnable) {
    // Called without an argument, this turns the option off.
    g_GameOptions.mouseDoubleClick = argc > 0 && QxGetBool(args, 0);
}

// One row of the registration table. Several names may share a function, as the four file-name
// rows do, and the function is not told which name was called.
struct InteractionRow {
    const char* name;
    int32_t argCount;
    BuiltinFunction function;
};

// In registration order: builtin indices follow it.
const InteractionRow kInteractionRows[] = {
    {"show_message", 1, F_ShowMessage},
    {"show_question", 1, F_ShowQuestion},
    {"show_message_async", 1, F_ShowMessageAsync},
    {"show_question_async", 1, F_ShowQuestionAsync},
    {"show_error", 2, F_ShowError},
    {"show_info", 0, F_ShowInfo},
    {"load_info", 1, F_LoadInfo},
    {"highscore_clear", 0, F_HighscoreClear},
    {"highscore_add", 2, F_HighscoreAdd},
    {"highscore_value", 1, F_HighscoreValue},
    {"highscore_name", 1, F_HighscoreName},
    {"draw_highscore", 4, F_DrawHighscore},
    {"get_integer", 2, F_GetInteger},
    {"get_integer_async", 2, F_GetStringAsync},
    {"get_string", 2, F_GetString},
    {"get_string_async", 2, F_GetStringAsync},
    {"get_login_async", 2, F_GetLoginAsync},
    {"get_open_filename", 2, F_GetFilename},
    {"get_save_filename", 2, F_GetFilename},
    {"get_open_filename_ext", 4, F_GetFilename},
    {"get_save_filename_ext", 4, F_GetFilename},
    {"keyboard_get_numlock", 0, F_KeyboardNothing},
    {"keyboard_set_numlock", 1, F_KeyboardNothing},
    {"keyboard_key_press", 1, F_KeyboardKeyPress},
    {"keyboard_key_release", 1, F_KeyboardKeyRelease},
    {"keyboard_set_map", 2, F_KeyboardSetMap},
    {"keyboard_get_map", 1, F_KeyboardGetMap},
    {"keyboard_unset_map", 0, F_KeyboardUnsetMap},
    {"keyboard_check", 1, F_KeyboardCheck},
    {"keyboard_check_pressed", 1, F_KeyboardCheckPressed},
    {"keyboard_check_released", 1, F_KeyboardCheckReleased},
    {"keyboard_check_direct", 1, F_KeyboardCheck},
    {"mouse_check_button", 1, F_MouseCheckButton},
    {"mouse_check_button_pressed", 1, F_MouseCheckButtonPressed},
    {"mouse_check_button_released", 1, F_MouseCheckButtonReleased},
    {"mouse_wheel_up", 0, F_MouseWheelUp},
    {"mouse_wheel_down", 0, F_MouseWheelDown},
    {"keyboard_virtual_show", 4, F_KeyboardNothing},
    {"keyboard_virtual_hide", 0, F_KeyboardNothing},
    {"keyboard_virtual_status", 0, F_KeyboardNothing},
    {"keyboard_virtual_height", 0, F_KeyboardVirtualHeight},
    {"keyboard_clear", 1, F_KeyboardClear},
    {"mouse_clear", 1, F_MouseClear},
    {"io_clear", 0, F_IoClear},
    {"device_mouse_dbclick_enable", 0, F_DeviceMouseDbclickEnable},
    {"browser_input_capture", 1, F_KeyboardNothing},
};

} // namespace

InteractionTextCalls g_InteractionTextCalls = kRendererTextCalls;

void InteractionTextCalls_Reset() {
    g_InteractionTextCalls = kRendererTextCalls;
}

const char* Interaction_DialogCaption() {
    return Caption();
}

void Function_Interaction_Register() {
    const char* name = GameHeader_DisplayName();
    // A missing name and an empty one both fall back to the default caption.
    s_caption = name != nullptr && name[0] != '\0' ? name : kDefaultDialogCaption;
    for (const InteractionRow& row : kInteractionRows)
        Function_Add(row.name, row.function, row.argCount, true);
    // Has to stay after the loop: the gesture builtins take the indices that follow this table,
    // and moving the call would shift the index of each builtin in both groups.
    Function_Gesture_Register();
}

#undef QX_INTERACTION_BUILTIN
