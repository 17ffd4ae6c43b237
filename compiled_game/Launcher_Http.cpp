/*
 * Handles the results of the launcher's HTTP requests. The event copies four values of async_load
 * into one struct, finds the stored handle that the id matches, and passes the struct to that
 * request's handler. Handlers separate progress reports from finished and failed transfers, and
 * most failures end in a question whose id goes to d_retry, where the dialog event picks it up.
 * Self's variables hold the handles and the download display, and the global online records
 * whether the launcher may go on.
 */
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Game.h"
#include "Files/Support/DS_Values.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue_Arith.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherInstall.h"
#include "compiled_game/LauncherScripts.h"
#include "compiled_game/LauncherShared.h"
#include "compiled_game/LinkTables.h"

// A download counts only when the transfer finished (status 0) with a 2xx answer: an error page or a
// cut body is never read as a version file, opened as a change log or unpacked. The archive must also
// pass the signature check before anything of it is written, and the installed version record is
// replaced only after a complete install.

namespace {

const CompiledStringConst kHttpLinux("linux");
const CompiledStringConst kHttpArchive("program/Tarvo.zip");
const CompiledStringConst kHttpLauncherFile("version.ini");
// The same name is deleted when the version request fails, read for the digest and signature
// during the install, and finally moved onto program/version.ini, so all these uses must agree.
const CompiledStringConst kHttpLatestFile("program/latest.ini");
const CompiledStringConst kHttpDownloading("Downloading Update...");
const CompiledStringConst kHttpComplete("Download complete!");
const CompiledStringConst kHttpFailed("Download failed");

// The four values every result is read for.
struct HttpResultValues {
    CompiledTemp id, status, httpStatus, result;

    // Status 0 is finished and 1 is progress; any other number, such as -1, is a failure. A 404
    // with status 0 is therefore Finished() but not Good(), and a missing http_status is not
    // Good() either, because undefined is no number.
    bool Finished() { return Launcher_IsNumber(status.Ptr(), 0.0); }
    bool Progress() { return Launcher_IsNumber(status.Ptr(), 1.0); }
    // Finished with a 2xx answer.
    bool Good() { return Finished() && Launcher_IsHttpSuccess(httpStatus.Ptr()); }
};

const RValue* Http_Self(CInstance* self, LauncherVar var) {
    return Compiled_SelfRead(self, g_LauncherVars[var]);
}

// label + string(value).
void Http_PrintValue(CInstance* self, CInstance* other, const char* label, const RValue* value) {
    // Compiled_Call takes pointers to non-const values, so the const input is copied first. A
    // status of -1 under the label "Status: " prints as "Status: -1".
    CompiledTemp copy, text, line;
    RValue_Assign(copy.Ptr(), value);
    Compiled_Call(self, other, text.Ptr(), g_LauncherFns[LF_string], {copy.Ptr()});
    QxCreateString(line.Ptr(), label);
    RValue_AddAssign(line.Ptr(), text.Ptr());
    Launcher_Print(self, other, line.Ptr());
}

void Http_AskText(CInstance* self, CInstance* other, const char* text, LauncherVar var) {
    CompiledTemp question;
    QxCreateString(question.Ptr(), text);
    Launcher_Ask(self, other, question.Ptr(), var);
}

void Http_OnlineCheck(CInstance* self, CInstance* other, HttpResultValues& r) {
    {
        // Any report for this request, even progress, stops alarm 0 by setting it to -1, so the
        // alarm's own retry question does not follow an answer that has already come.
        RValue off;
        RValue_SetReal(&off, -1.0);
        Compiled_Object(self)->SetVariable(g_LauncherVars[LV_alarm].id, 0, &off);
    }
    const RValue* source = Compiled_Global(g_LauncherVars[LV_source]);
    // Looser than Good(): status 0 with HTTP 500 still counts as connected, while status 0 with
    // 404 does not.
    if (!Launcher_IsNumber(r.status.Ptr(), -1.0) && !Launcher_IsNumber(r.httpStatus.Ptr(), 404.0) &&
        r.Finished()) {
        CompiledTemp line;
        QxCreateString(line.Ptr(), "Connected to source: ");
        RValue_AddAssign(line.Ptr(), source);
        CompiledTemp bang;
        QxCreateString(bang.Ptr(), "!");
        RValue_AddAssign(line.Ptr(), bang.Ptr());
        Launcher_Print(self, other, line.Ptr());
        Launcher_SetOnline(true);
        return;
    }
    // Progress is neither success nor failure, so online keeps its value and nothing is asked.
    if (r.Progress()) return;
    CompiledTemp url;
    Launcher_AsyncFind(self, other, "url", url.Ptr());
    {
        CompiledTemp line;
        QxCreateString(line.Ptr(), "Error: Connection failed to ");
        RValue_AddAssign(line.Ptr(), url.Ptr());
        Launcher_Print(self, other, line.Ptr());
    }
    Http_PrintValue(self, other, "Status: ", r.status.Ptr());
    Http_PrintValue(self, other, "HTTP Status: ", r.httpStatus.Ptr());
    Http_PrintValue(self, other, "Result: ", r.result.Ptr());
    CompiledTemp question, retry;
    QxCreateString(question.Ptr(), "Cannot connect to source: ");
    RValue_AddAssign(question.Ptr(), source);
    QxCreateString(retry.Ptr(), "\nRetry?");
    RValue_AddAssign(question.Ptr(), retry.Ptr());
    // The dialog event answers this one: yes runs the online check again, no runs user event 3,
    // which starts the installed program.
    Launcher_Ask(self, other, question.Ptr(), LV_d_retry);
    Launcher_SetOnline(false);
}

// A version file that did not arrive whole: what was written (an error page) is deleted, so that the
// Step event never reads it, and the file is fetched again after the retry question.
void Http_VersionFile(CInstance* self, CInstance* other, HttpResultValues& r, LauncherVar handle,
                      const RValue* file) {
    // A good result needs no work here, since the Step event reads the file itself.
    if (r.Progress() || r.Good()) return;
    Launcher_FileDelete(self, other, file);
    // Once the handle is -1, a late report carrying the old id is ignored.
    Launcher_SetSelfReal(self, handle, -1.0);
    Http_AskText(self, other, "Cannot connect to get version, retry?", LV_d_retry);
    Launcher_SetOnline(false);
}

void Http_ChangeLog(CInstance* self, CInstance* other, HttpResultValues& r) {
    if (r.Progress()) return;
    CompiledTemp local;
    Launcher_BuiltinJoin(self, LV_working_directory, "change_log.txt", local.Ptr());
    if (!r.Good()) {
        Launcher_FileDelete(self, other, local.Ptr());
        return;
    }
    // A good answer without a file on disk ends quietly, and the launcher keeps running.
    if (!Launcher_FileExists(self, other, local.Ptr())) return;
    // The file functions above use the working_directory name; the program that opens the log is
    // given a path built from game_save_id.
    CompiledTemp path;
    Launcher_BuiltinJoin(self, LV_game_save_id, "change_log.txt", path.Ptr());
    // The count passed below must match this array. A platform not listed selects -1 and reaches
    // the default case, which opens nothing, yet the game still ends below.
    static const CaseLabel platforms[] = {{"windows", 0}, {"linux", 1}, {"macosx", 2}};
    switch (CaseLabel_Select(Compiled_Global(g_LauncherVars[LV_platform]), platforms, 3)) {
    case 0: {
        CompiledTemp file, ignored;
        RValue_Assign(file.Ptr(), path.Ptr());
        RValue* args[] = {file.Ptr()};
        // Passing one argument leaves the script's other parameters at their defaults: no
        // arguments, verb "open", show 5.
        mvl_Script_execute_shell_simple(self, other, ignored.Value(), 1, args);
        break;
    }
    case 1: {
        // The opener and the path go as two arguments: no shell ever reads the save area's name.
        CompiledTemp opener, file, ignored;
        QxCreateString(opener.Ptr(), "xdg-open");
        RValue_Assign(file.Ptr(), path.Ptr());
        Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_linux_shell_execute],
                      {opener.Ptr(), file.Ptr()});
        break;
    }
    case 2: {
        CompiledTemp verb, quoted, quote, ignored;
        QxCreateString(verb.Ptr(), "open");
        QxCreateString(quote.Ptr(), "\"");
        // execute_shell joins the program and this argument into one command text, so the path
        // carries its own quotes: /a b/change_log.txt becomes "/a b/change_log.txt" and stays one
        // argument despite the blank.
        RValue_Assign(quoted.Ptr(), quote.Ptr());
        RValue_AddAssign(quoted.Ptr(), path.Ptr());
        RValue_AddAssign(quoted.Ptr(), quote.Ptr());
        RValue* args[] = {verb.Ptr(), quoted.Ptr()};
        mvl_Script_execute_shell(self, other, ignored.Value(), 2, args);
        break;
    }
    default:
        break;
    }
    Launcher_PrintText(self, other, "Got update change log");
    Launcher_Print(self, other, path.Ptr());
    // Whatever the opener returned was ignored, so the launcher ends whether or not the log was
    // shown.
    Game_EndDirect(0, nullptr);
}

// The download or its install failed: nothing of it is kept, the program's version is asked for again
// after the retry question, and the installed program and its record stay as they were.
void Http_ArchiveFailed(CInstance* self, CInstance* other) {
    Launcher_Print(self, other, kHttpFailed.Get());
    Launcher_SetSelf(self, LV_notes, kHttpFailed.Get());
    Launcher_FileDelete(self, other, kHttpArchive.Get());
    // The handle and the known version are reset together, so that neither the finished request
    // nor its result stands in for a new one.
    Launcher_SetSelfReal(self, LV_h_get_program_version, -1.0);
    Launcher_SetSelfReal(self, LV_latest_program_version, -1.0);
    Launcher_SetOnline(false);
    Http_AskText(self, other, "Cannot download update, retry?", LV_d_retry);
}

void Http_Archive(CInstance* self, CInstance* other, HttpResultValues& r) {
    Launcher_PrintText(self, other, "h_zip_download");
    if (r.Progress()) {
        Launcher_SetSelf(self, LV_notes, kHttpDownloading.Get());
        // On Linux update_size and size_downloaded are left as they were; only the notes text
        // shows the progress there.
        if (RValue_Compare(Compiled_Global(g_LauncherVars[LV_platform]), kHttpLinux.Get(), false, 0.0) != 0) {
            CompiledTemp size, received;
            // If the report has no contentLength, update_size becomes undefined, and
            // sizeDownloaded behaves the same way.
            Launcher_AsyncFind(self, other, "contentLength", size.Ptr());
            Launcher_SetSelf(self, LV_update_size, size.Ptr());
            Launcher_AsyncFind(self, other, "sizeDownloaded", received.Ptr());
            Launcher_SetSelf(self, LV_size_downloaded, received.Ptr());
        }
        Launcher_PrintText(self, other, "Downloading zip");
        return;
    }
    if (!r.Good()) {
        Http_ArchiveFailed(self, other);
        return;
    }
    // Set before the install is tried; if that fails, Http_ArchiveFailed replaces the text with
    // "Download failed".
    Launcher_SetSelf(self, LV_notes, kHttpComplete.Get());
    CompiledTemp target;
    Launcher_BuiltinJoin(self, LV_working_directory, "/program/", target.Ptr());
    // The existence test comes first, so the install is never tried on a missing archive. Both
    // refusals share one failure path, which deletes the archive and asks to retry.
    if (!Launcher_FileExists(self, other, kHttpArchive.Get()) ||
        !Launcher_InstallArchive(RValue_StringText(kHttpArchive.Get()),
                                 RValue_StringText(kHttpLatestFile.Get()), RValue_StringText(target.Ptr()))) {
        Http_ArchiveFailed(self, other);
        return;
    }
    Launcher_PrintText(self, other, "Files downloaded!");
    Launcher_FileDelete(self, other, kHttpArchive.Get());
    // The result is not checked: if the move fails, the old record stays and the program is
    // started all the same.
    Launcher_ReplaceRecord(RValue_StringText(kHttpLatestFile.Get()), "program/version.ini");
    // Starting the program comes last, after the files are in place and the record has been moved.
    Event_PerformUser(self, other, 3);
}

} // namespace

void mvl_Object_obj_launcher_Other_62(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Other_62", 0);
    trace.SetLine(3);
    HttpResultValues r;
    Launcher_AsyncFind(self, other, "id", r.id.Ptr());
    Launcher_AsyncFind(self, other, "status", r.status.Ptr());
    Launcher_AsyncFind(self, other, "http_status", r.httpStatus.Ptr());
    Launcher_AsyncFind(self, other, "result", r.result.Ptr());
    // Every result and progress report carries a numeric status; a map without one is no result of
    // ours and changes nothing.
    if (!Launcher_IsNumeric(r.status.Ptr())) return;
    trace.SetLine(9);
    // The handles are tried in a fixed order and the first match wins, so one result reaches at
    // most one handler. An id that matches none of the five changes nothing.
    if (Launcher_HandleMatches(r.id.Ptr(), Http_Self(self, LV_h_online_check))) {
        trace.SetLine(13);
        Http_OnlineCheck(self, other, r);
    } else if (Launcher_HandleMatches(r.id.Ptr(), Http_Self(self, LV_h_get_version))) {
        trace.SetLine(32);
        Http_VersionFile(self, other, r, LV_h_get_version, kHttpLauncherFile.Get());
    } else if (Launcher_HandleMatches(r.id.Ptr(), Http_Self(self, LV_h_get_program_version))) {
        trace.SetLine(58);
        Http_VersionFile(self, other, r, LV_h_get_program_version, kHttpLatestFile.Get());
    } else if (Launcher_HandleMatches(r.id.Ptr(), Http_Self(self, LV_h_changelog))) {
        trace.SetLine(65);
        Http_ChangeLog(self, other, r);
    } else if (Launcher_HandleMatches(r.id.Ptr(), Http_Self(self, LV_h_zip_download))) {
        trace.SetLine(92);
        Http_Archive(self, other, r);
    }
}
