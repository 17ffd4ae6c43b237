/*
 * Starts outside programs for the launcher and gives scripts access to their input and output
 * streams. One path builds a quoted command text, starts it asynchronously and identifies the
 * process by a pid; another hands a file straight to an extension function. Most scripts keep
 * their arguments in variables of self, so a nested call overwrites those of its caller. The
 * globals fd_enable, fd_stdin and fd_stdout control and number the streams, and
 * mvl_Script_libxprocess_init must set them before a script that reads them runs.
 */
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Variable/Variable_Global.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherScripts.h"
#include "compiled_game/LinkTables.h"

namespace {

// With the C++ escapes resolved, these four texts are one backslash, two backslashes, a quote, and
// a backslash followed by a quote.
const CompiledStringConst kProcessBackslash("\\");
const CompiledStringConst kProcessTwoBackslashes("\\\\");
const CompiledStringConst kProcessQuote("\"");
const CompiledStringConst kProcessEscapedQuote("\\\"");
const CompiledStringConst kProcessBlank(" ");
const CompiledStringConst kProcessEmpty("");
const CompiledStringConst kProcessOpen("open");

RValue* Process_Self(CInstance* self, LauncherVar var) {
    return Compiled_SelfRead(self, g_LauncherVars[var]);
}

// Returns the global's own slot, so a write through the pointer changes the global;
// Process_OpenStream counts up its stream number this way.
RValue* Process_Global(LauncherVar var) {
    return Compiled_Global(g_LauncherVars[var]);
}

// self's variable := value, a computed value stored inside a write context of self.
void Process_StoreSelf(CInstance* self, LauncherVar var, const RValue* value) {
    Compiled_Store(Compiled_Object(self), Compiled_SelfWrite(self, g_LauncherVars[var]), value);
}

// A global := a constant (no write context: nothing referenced is stored).
void Process_SetGlobalConstant(LauncherVar var, const RValue& value) {
    RValue_Assign(Process_Global(var), &value);
}

// The truth of a global flag; an unset one raises "bool argument is unset".
bool Process_GlobalTrue(LauncherVar var) {
    return RValue_ToBool(Process_Global(var));
}

// The open scripts: the stream number after the counter's, pid registered under it.
RValue& Process_OpenStream(CInstance* self, CInstance* other, RValue& result, int32_t argc, RValue** args,
                           const char* name, LauncherVar counter, LauncherVar table) {
    StackTraceLink trace(name, 1);
    Compiled_ClearResult(result);
    Compiled_CaptureArgs(self, argc, args, {&g_LauncherVars[LV_pid]});
    trace.SetLine(2);
    // With the flag off no number is used up and no pid is registered; the caller gets -1 instead
    // of a stream.
    if (!Process_GlobalTrue(LV_fd_enable)) {
        trace.SetLine(6);
        RValue none;
        RValue_SetReal(&none, -1.0);
        RValue_Assign(&result, &none);
        return result;
    }
    trace.SetLine(3);
    // The counter starts at -1 after mvl_Script_libxprocess_init, so the first stream gets number
    // 0 and the next one 1. The increment must come before the store, which uses the new number as
    // its index.
    RValue_AddInt(Process_Global(counter), 1);
    CompiledTemp pid;
    RValue_Assign(pid.Ptr(), Process_Self(self, LV_pid));
    Compiled_GlobalArrayStore(g_LauncherVars[table], RValue_ToInt32(Process_Global(counter)), pid.Ptr());
    trace.SetLine(4);
    // The result is the table entry, not its number: opening pid 4711 as the first stream stores
    // it at index 0 and returns 4711. The read, write and close scripts therefore receive a pid as
    // their file argument.
    Compiled_ArrayRead(&result, Process_Global(table), RValue_ToInt32(Process_Global(counter)));
    return result;
}

// The stream scripts that hand their arguments to one extension function and return its result.
RValue& Process_PassThrough(CInstance* self, CInstance* other, RValue& result, int32_t argc, RValue** args,
                            const char* name, LauncherFn function, bool withText) {
    StackTraceLink trace(name, 1);
    Compiled_ClearResult(result);
    if (withText) {
        // The order of the list assigns the arguments: the first goes to file, the second to str.
        // Both are read back from self below.
        Compiled_CaptureArgs(self, argc, args, {&g_LauncherVars[LV_file], &g_LauncherVars[LV_str]});
    } else {
        Compiled_CaptureArgs(self, argc, args, {&g_LauncherVars[LV_file]});
    }
    trace.SetLine(2);
    CompiledTemp file, text;
    RValue_Assign(file.Ptr(), Process_Self(self, LV_file));
    if (withText) {
        RValue_Assign(text.Ptr(), Process_Self(self, LV_str));
        // The extension's return value goes directly into result, so the script returns it
        // unchanged.
        Compiled_Call(self, other, &result, g_LauncherFns[function], {file.Ptr(), text.Ptr()});
    } else {
        Compiled_Call(self, other, &result, g_LauncherFns[function], {file.Ptr()});
    }
    return result;
}

} // namespace

RValue& mvl_Script_execute_shell(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                 RValue** args) {
    StackTraceLink trace("mvl_Script_execute_shell", 1);
    Compiled_ClearResult(result);
    Compiled_CaptureArgs(self, argc, args, {&g_LauncherVars[LV_prog], &g_LauncherVars[LV_arg]});

    // Backslashes are doubled before the quotes get theirs, so those are not doubled again.
    const struct {
        // The references bind to the constants at the top of the file, so no text is copied into
        // the table.
        int32_t line;
        const CompiledStringConst& from;
        const CompiledStringConst& to;
    } escapes[] = {{2, kProcessBackslash, kProcessTwoBackslashes}, {3, kProcessQuote, kProcessEscapedQuote}};
    // For a\b"c the first pass gives a\\b"c and the second a\\b\"c. In the opposite order the
    // backslash put before the quote would itself be doubled, and the quote would no longer be
    // escaped.
    for (const auto& escape : escapes) {
        trace.SetLine(escape.line);
        CompiledTemp prog, from, to, replaced;
        // Read from self anew in each pass, because the store at the end of the pass is what
        // carries the first replacement into the second.
        RValue_Assign(prog.Ptr(), Process_Self(self, LV_prog));
        RValue_Assign(from.Ptr(), escape.from.Get());
        RValue_Assign(to.Ptr(), escape.to.Get());
        Compiled_Call(self, other, replaced.Ptr(), g_LauncherFns[LF_string_replace_all],
                      {prog.Ptr(), from.Ptr(), to.Ptr()});
        Process_StoreSelf(self, LV_prog, replaced.Ptr());
    }

    trace.SetLine(8);
    {
        // The outer quotes come after the escaping, otherwise the second pass would escape them
        // too. From here on prog on self holds the quoted text, so passing that variable to this
        // script again would quote it twice.
        CompiledTemp quoted;
        RValue_Assign(quoted.Ptr(), kProcessQuote.Get());
        RValue_AddAssign(quoted.Ptr(), Process_Self(self, LV_prog));
        RValue_AddAssign(quoted.Ptr(), kProcessQuote.Get());
        Process_StoreSelf(self, LV_prog, quoted.Ptr());
    }

    trace.SetLine(9);
    {
        CompiledTemp command, pid;
        // With prog open and arg x the command is "open" x, with the quotes as part of the text.
        // arg is appended unchanged, so a caller that needs quotes around it must add them, as
        // mvl_Object_obj_launcher_Other_13 does for its path.
        RValue_Assign(command.Ptr(), Process_Self(self, LV_prog));
        RValue_AddAssign(command.Ptr(), kProcessBlank.Get());
        RValue_AddAssign(command.Ptr(), Process_Self(self, LV_arg));
        Compiled_Call(self, other, pid.Ptr(), g_LauncherFns[LF_ProcessExecuteAsync], {command.Ptr()});
        // The pid is kept on self because the releases below and the return value read it from
        // there.
        Process_StoreSelf(self, LV_pid, pid.Ptr());
    }

    trace.SetLine(10);
    // Without stream access both standard streams are released right after the start. With the
    // flag set they stay open, and the close scripts release them through the same two extension
    // functions.
    if (!Process_GlobalTrue(LV_fd_enable)) {
        const struct {
            int32_t line;
            LauncherFn function;
        } releases[] = {{11, LF_FreeExecutedProcessStandardInput},
                        {12, LF_FreeExecutedProcessStandardOutput}};
        for (const auto& release : releases) {
            trace.SetLine(release.line);
            CompiledTemp pid, ignored;
            RValue_Assign(pid.Ptr(), Process_Self(self, LV_pid));
            Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[release.function], {pid.Ptr()});
        }
    }

    trace.SetLine(14);
    RValue_Assign(&result, Process_Self(self, LV_pid));
    return result;
}

RValue& mvl_Script_execute_program(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                   RValue** args) {
    StackTraceLink trace("mvl_Script_execute_program", 1);
    Compiled_ClearResult(result);
    Compiled_CaptureArgs(self, argc, args,
                         {&g_LauncherVars[LV_prog], &g_LauncherVars[LV_arg], &g_LauncherVars[LV_wait]});

    trace.SetLine(2);
    {
        CompiledTemp prog, arg, pid;
        RValue_Assign(prog.Ptr(), Process_Self(self, LV_prog));
        RValue_Assign(arg.Ptr(), Process_Self(self, LV_arg));
        // The nested script captures into the same prog and arg of self and leaves prog escaped
        // and quoted, hence the copies in temps. It does not touch wait, so the loop below still
        // sees this caller's value.
        RValue* shellArgs[] = {prog.Ptr(), arg.Ptr()};
        mvl_Script_execute_shell(self, other, pid.Value(), 2, shellArgs);
        Process_StoreSelf(self, LV_pid, pid.Ptr());
    }

    // The status is asked at least once; with wait set the loop polls until the process finished.
    for (;;) {
        trace.SetLine(3);
        CompiledTemp pid, finished;
        RValue_Assign(pid.Ptr(), Process_Self(self, LV_pid));
        Compiled_Call(self, other, finished.Ptr(), g_LauncherFns[LF_CompletionStatusFromExecutedProcess],
                      {pid.Ptr()});
        // The status is tested before wait, so a finished process ends the loop whatever wait
        // says. If it still runs, a false wait leaves after this one query; a true one holds the
        // calling event until the status turns true.
        if (RValue_ToBool(finished.Ptr())) break;
        if (!RValue_ToBool(Process_Self(self, LV_wait))) break;
    }

    trace.SetLine(4);
    RValue_Assign(&result, Process_Self(self, LV_pid));
    return result;
}

RValue& mvl_Script_execute_shell_simple(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                        RValue** args) {
    StackTraceLink trace("mvl_Script_execute_shell_simple", 2);
    Compiled_ClearResult(result);
    // The arguments stay in temps here, so unlike mvl_Script_execute_shell this script leaves
    // prog, arg and pid on self alone.
    CompiledTemp file, arguments, verb, show;
    if (argc > 0) RValue_Assign(file.Ptr(), args[0]);
    // The rows stand in the order of the arguments after the file, since the loop pairs them with
    // args[1], args[2] and args[3]. A null fallback stands for the number five, which is a local
    // value and not one of the text constants.
    const struct {
        int32_t line;
        CompiledTemp& into;
        const RValue* fallback;
    } optional[] = {{3, arguments, kProcessEmpty.Get()}, {4, verb, kProcessOpen.Get()}, {5, show, nullptr}};
    RValue five;
    RValue_SetReal(&five, 5.0);
    // Starts at 1 because args[0] is the file, already taken above.
    int32_t i = 1;
    for (const auto& o : optional) {
        trace.SetLine(o.line);
        // The count decides, not the content: with argc 1 all three fallbacks are used, with argc
        // 2 args[1] fills arguments while verb and show keep theirs. The test on argc also
        // prevents a read past the end of args.
        RValue_Assign(o.into.Ptr(), argc > i ? args[i] : (o.fallback != nullptr ? o.fallback : &five));
        ++i;
    }
    trace.SetLine(6);
    Compiled_Call(self, other, &result, g_LauncherFns[LF_execute_shell_simple_raw],
                  {file.Ptr(), arguments.Ptr(), verb.Ptr(), show.Ptr()});
    return result;
}

RValue& mvl_Script_libxprocess_init(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                    RValue** args) {
    StackTraceLink trace("mvl_Script_libxprocess_init", 2);
    Compiled_ClearResult(result);
    RValue value;
    // Minus one means that no stream was opened yet, since Process_OpenStream adds one before it
    // uses the number.
    RValue_SetReal(&value, -1.0);
    Process_SetGlobalConstant(LV_fd_stdin, value);
    trace.SetLine(3);
    Process_SetGlobalConstant(LV_fd_stdout, value);
    trace.SetLine(4);
    // Off by default: processes started from now on have their streams released at once, until
    // mvl_Script_file_text_enable_stddesc turns the flag on.
    RValue_SetBool(&value, false);
    Process_SetGlobalConstant(LV_fd_enable, value);
    return result;
}

RValue& mvl_Script_file_text_enable_stddesc(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                            RValue** args) {
    StackTraceLink trace("mvl_Script_file_text_enable_stddesc", 1);
    Compiled_ClearResult(result);
    Compiled_CaptureArgs(self, argc, args, {&g_LauncherVars[LV_enable]});
    trace.SetLine(2);
    CompiledTemp enable;
    RValue_Assign(enable.Ptr(), Process_Self(self, LV_enable));
    // The value comes from the caller and may be of a referenced kind, so it is stored with the
    // global object as its owner, unlike the constants set at the start. The flag has to be set
    // before the process is started, because mvl_Script_execute_shell reads it just after the
    // start and would already have released the streams.
    Compiled_Store(g_GlobalObject, Process_Global(LV_fd_enable), enable.Ptr());
    return result;
}

RValue& mvl_Script_file_text_open_write_stdin(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                              RValue** args) {
    // Input and output have their own counter and table, so one pid can be registered for both and
    // the two numberings run independently.
    return Process_OpenStream(self, other, result, argc, args, "mvl_Script_file_text_open_write_stdin",
                              LV_fd_stdin, LV_pid_stdin);
}

RValue& mvl_Script_file_text_open_read_stdout(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                              RValue** args) {
    return Process_OpenStream(self, other, result, argc, args, "mvl_Script_file_text_open_read_stdout",
                              LV_fd_stdout, LV_pid_stdout);
}

RValue& mvl_Script_file_text_write_string_stdin(CInstance* self, CInstance* other, RValue& result,
                                                int32_t argc, RValue** args) {
    return Process_PassThrough(self, other, result, argc, args, "mvl_Script_file_text_write_string_stdin",
                               LF_ExecutedProcessWriteToStandardInput, true);
}

RValue& mvl_Script_file_text_close_stdin(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                         RValue** args) {
    // Releases the process's stream but leaves fd_stdin and pid_stdin as they are, so the next
    // open gets a new number.
    return Process_PassThrough(self, other, result, argc, args, "mvl_Script_file_text_close_stdin",
                               LF_FreeExecutedProcessStandardInput, false);
}

RValue& mvl_Script_file_text_read_string_stdout(CInstance* self, CInstance* other, RValue& result,
                                                int32_t argc, RValue** args) {
    // No text is captured for a read; whatever the extension returns for the pid becomes the
    // script's result.
    return Process_PassThrough(self, other, result, argc, args, "mvl_Script_file_text_read_string_stdout",
                               LF_ExecutedProcessReadFromStandardOutput, false);
}

RValue& mvl_Script_file_text_close_stdout(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                          RValue** args) {
    return Process_PassThrough(self, other, result, argc, args, "mvl_Script_file_text_close_stdout",
                               LF_FreeExecutedProcessStandardOutput, false);
}
