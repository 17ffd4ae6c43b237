#include <cstring>

#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Text.h"
#include "Files/Support/DS_Values.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LinkTables.h"

// The build setting (CMakeLists.txt checks it: https://, ending in "/").
#ifndef QX_LAUNCHER_SOURCE_URL
#error "QX_LAUNCHER_SOURCE_URL must be defined by the build"
#endif

namespace {

const CompiledStringConst kStartEmpty("");
const CompiledStringConst kStartWindows("windows");
const CompiledStringConst kStartLinux("linux");
const CompiledStringConst kStartMacosx("macosx");
const CompiledStringConst kStartSource(QX_LAUNCHER_SOURCE_URL);
const CompiledStringConst kStartLinuxWarning("Warning! Building for Linux, known issues.");
const CompiledStringConst kStartLinuxIssue("Issue: Cannot display download status.");
const CompiledStringConst kStartVersionIni("version.ini");
const CompiledStringConst kStartTitle("Nelby Launcher Updating");
const CompiledStringConst kStartDownloading("Downloading Update...");
const CompiledStringConst kStartOf(" of ");
const CompiledStringConst kStartBytes(" bytes");
const CompiledStringConst kStartConnectionFailed("Error: Connection failed to ");
const CompiledStringConst kStartBang(" !");
const CompiledStringConst kStartCannotConnect("Cannot connect to source: ");
const CompiledStringConst kStartRetry("\nRetry?");

// This build's platform code (Linux).
constexpr double kStartPlatformCode = 6.0;

const char* s_testSource = nullptr;

RValue* Start_Global(LauncherVar var) {
    return Compiled_Global(g_LauncherVars[var]);
}

// A variable := a constant: no write context, nothing computed is stored.
void Start_SetConstant(RValue* slot, const RValue* value) {
    RValue_Assign(slot, value);
}
void Start_SetSelfReal(CInstance* self, LauncherVar var, double number) {
    RValue value;
    RValue_SetReal(&value, number);
    Start_SetConstant(Compiled_SelfWrite(self, g_LauncherVars[var]), &value);
}

void Start_DebugMessage(CInstance* self, CInstance* other, RValue* text) {
    CompiledTemp ignored;
    Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_show_debug_message], {text});
}

// room_width / 2 into out.
void Start_HalfRoomWidth(CInstance* self, RValue* out) {
    CompiledTemp width;
    Variable_BuiltIn_Get(self, g_LauncherVars[LV_room_width].id, ARRAY_INDEX_NONE, width.Ptr());
    RValue_DivReal(out, width.Ptr(), 2.0);
}

void Start_DrawLine(CInstance* self, CInstance* other, double y, const RValue* text) {
    CompiledTemp x, top, line, ignored;
    Start_HalfRoomWidth(self, x.Ptr());
    RValue_SetReal(top.Ptr(), y);
    RValue_Assign(line.Ptr(), text);
    Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_draw_text], {x.Ptr(), top.Ptr(), line.Ptr()});
}

bool Start_Equal(const RValue* left, const RValue* right) {
    return RValue_Compare(left, right, false, g_MathEpsilon) == 0;
}

} // namespace

const char* Launcher_Source() {
    return s_testSource != nullptr ? s_testSource : QX_LAUNCHER_SOURCE_URL;
}

bool Launcher_IsLoopbackSource(const char* url) {
    static const char kPrefix[] = "http://127.0.0.1:";
    if (url == nullptr || strncmp(url, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char* p = url + sizeof kPrefix - 1;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits || p - digits > 5 || *p != '/') return false;
    for (; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == '"' || *p == '\\' || *p == 0x7F) return false;
    return p[-1] == '/';
}

bool Launcher_UseTestSource(const char* url) {
    if (url == nullptr) {
        s_testSource = nullptr;
        return true;
    }
    if (!Launcher_IsLoopbackSource(url)) return false;
    s_testSource = url;
    return true;
}

void mvl_Object_obj_launcher_Create_0(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Create_0", 0);
    trace.SetLine(4);
    Start_SetConstant(Start_Global(LV_platform), kStartEmpty.Get());
    trace.SetLine(5);
    {
        RValue no;
        RValue_SetBool(&no, false);
        Start_SetConstant(Start_Global(LV_online), &no);
    }
    trace.SetLine(8);
    if (s_testSource != nullptr) {
        CompiledTemp source;
        QxCreateString(source.Ptr(), s_testSource);
        Compiled_Store(g_GlobalObject, Start_Global(LV_source), source.Ptr());
    } else {
        Start_SetConstant(Start_Global(LV_source), kStartSource.Get());
    }

    trace.SetLine(9);
    static const CaseLabel platformCodes[] = {{0.0, 0}, {6.0, 1}, {1.0, 2}};
    RValue code;
    RValue_SetReal(&code, kStartPlatformCode);
    switch (CaseLabel_Select(&code, platformCodes, 3)) {
    case 0:
        trace.SetLine(11);
        Start_SetConstant(Start_Global(LV_platform), kStartWindows.Get());
        break;
    case 1: {
        trace.SetLine(14);
        Start_SetConstant(Start_Global(LV_platform), kStartLinux.Get());
        trace.SetLine(15);
        CompiledTemp warning, issue;
        RValue_Assign(warning.Ptr(), kStartLinuxWarning.Get());
        Start_DebugMessage(self, other, warning.Ptr());
        trace.SetLine(16);
        RValue_Assign(issue.Ptr(), kStartLinuxIssue.Get());
        Start_DebugMessage(self, other, issue.Ptr());
        break;
    }
    case 2:
        trace.SetLine(19);
        Start_SetConstant(Start_Global(LV_platform), kStartMacosx.Get());
        break;
    default:
        break;
    }

    trace.SetLine(26);
    Start_SetSelfReal(self, LV_current_launcher_version, 1.01);
    trace.SetLine(31);
    {
        CompiledTemp name, ignored;
        RValue_Assign(name.Ptr(), kStartVersionIni.Get());
        Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_file_delete], {name.Ptr()});
    }
    const LauncherVar handles[] = {LV_h_online_check,    LV_h_get_version, LV_h_get_program_version,
                                   LV_h_update_launcher, LV_h_changelog,   LV_h_zip_download};
    int32_t line = 35;
    for (LauncherVar handle : handles) {
        trace.SetLine(line++);
        Start_SetSelfReal(self, handle, -1.0);
    }

    trace.SetLine(43);
    Event_PerformUser(self, other, 0);

    const struct {
        int32_t line;
        LauncherVar var;
        bool text; // the empty text, else the number
        double number;
    } after[] = {{46, LV_latest_launcher_version, false, -1.0},
                 {47, LV_notes, true, 0.0},
                 {50, LV_d_retry, false, -1.0},
                 {51, LV_d_update, false, -1.0},
                 {54, LV_current_program_version, false, -1.0},
                 {55, LV_latest_program_version, false, -1.0},
                 {58, LV_update_size, false, 0.0},
                 {59, LV_size_downloaded, false, 0.0}};
    for (const auto& a : after) {
        trace.SetLine(a.line);
        if (a.text) {
            Start_SetConstant(Compiled_SelfWrite(self, g_LauncherVars[a.var]), kStartEmpty.Get());
        } else {
            Start_SetSelfReal(self, a.var, a.number);
        }
    }
}

void mvl_Object_obj_launcher_Draw_0(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Draw_0", 0);
    trace.SetLine(2);
    Direct_draw_set_font(0);
    trace.SetLine(3);
    Direct_draw_set_halign(1);
    trace.SetLine(4);
    Direct_draw_set_valign(0);
    trace.SetLine(6);
    Start_DrawLine(self, other, 0.0, kStartTitle.Get());
    trace.SetLine(7);
    {
        CompiledTemp notes;
        RValue_Assign(notes.Ptr(), Compiled_SelfRead(self, g_LauncherVars[LV_notes]));
        Start_DrawLine(self, other, 16.0, notes.Ptr());
    }
    trace.SetLine(8);
    if (Start_Equal(Start_Global(LV_platform), kStartLinux.Get())) return;
    if (!Start_Equal(Compiled_SelfRead(self, g_LauncherVars[LV_notes]), kStartDownloading.Get())) return;
    trace.SetLine(9);
    CompiledTemp text, total;
    Compiled_Call(self, other, text.Ptr(), g_LauncherFns[LF_string],
                  {Compiled_SelfRead(self, g_LauncherVars[LV_size_downloaded])});
    RValue_AddAssign(text.Ptr(), kStartOf.Get());
    Compiled_Call(self, other, total.Ptr(), g_LauncherFns[LF_string],
                  {Compiled_SelfRead(self, g_LauncherVars[LV_update_size])});
    RValue_AddAssign(text.Ptr(), total.Ptr());
    RValue_AddAssign(text.Ptr(), kStartBytes.Get());
    Start_DrawLine(self, other, 32.0, text.Ptr());
}

void mvl_Object_obj_launcher_Alarm_0(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Alarm_0", 0);
    trace.SetLine(3);
    {
        CompiledTemp message;
        RValue_Assign(message.Ptr(), kStartConnectionFailed.Get());
        RValue_AddAssign(message.Ptr(), Start_Global(LV_source));
        RValue_AddAssign(message.Ptr(), kStartBang.Get());
        Start_DebugMessage(self, other, message.Ptr());
    }
    trace.SetLine(4);
    CompiledTemp question, id;
    RValue_Assign(question.Ptr(), kStartCannotConnect.Get());
    RValue_AddAssign(question.Ptr(), Start_Global(LV_source));
    RValue_AddAssign(question.Ptr(), kStartRetry.Get());
    Compiled_Call(self, other, id.Ptr(), g_LauncherFns[LF_show_question_async], {question.Ptr()});
    Compiled_Store(Compiled_Object(self), Compiled_SelfWrite(self, g_LauncherVars[LV_d_retry]), id.Ptr());
}
