// The launcher's compiled scripts: the version text (scr_str_version) with the two global scripts, and
// the process-execution library that talks to the process extension. Each is a compiled script
// function (self, other, result, argc, args) returning its result; argument i is undefined when argc
// is not above i, and arguments beyond those a script takes are ignored.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// scr_str_version(version): "major.mm.pp" from major.mmpp, the major part as the string builtin writes
// it. A missing version raises the "*=" type error.
RValue& mvl_Script_scr_str_version(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                   RValue** args);
// Makes self's variable scr_str_version a method of scr_str_version bound to self (the global object
// at game start).
RValue& mvl_GlobalScript_scr_string_version(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                            RValue** args);
// Does nothing.
RValue& mvl_GlobalScript_macros(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                RValue** args);

// execute_shell_simple(file, [args ""], [verb "open"], [show 5]): execute_shell_simple_raw's result.
RValue& mvl_Script_execute_shell_simple(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                        RValue** args);
// libxprocess_init(): fd_stdin and fd_stdout := -1, fd_enable := false.
RValue& mvl_Script_libxprocess_init(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                    RValue** args);
// execute_shell(prog, arg): starts the program text quoted, followed by a blank and arg (a string);
// releases the process's streams when fd_enable is false. The process id.
RValue& mvl_Script_execute_shell(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                 RValue** args);
// execute_program(prog, arg, wait): execute_shell, then asks the status until the process finished,
// or once when wait is false. The process id.
RValue& mvl_Script_execute_program(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                   RValue** args);
// file_text_enable_stddesc(enable): fd_enable := enable.
RValue& mvl_Script_file_text_enable_stddesc(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                            RValue** args);
// file_text_open_write_stdin(pid) / file_text_open_read_stdout(pid): registers pid under the next
// stream number and returns it; -1, changing nothing, while streams are disabled.
RValue& mvl_Script_file_text_open_write_stdin(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                              RValue** args);
RValue& mvl_Script_file_text_open_read_stdout(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                              RValue** args);
// The stream scripts pass their arguments to the extension function of the same purpose.
RValue& mvl_Script_file_text_write_string_stdin(CInstance* self, CInstance* other, RValue& result,
                                                int32_t argc, RValue** args);
RValue& mvl_Script_file_text_close_stdin(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                         RValue** args);
RValue& mvl_Script_file_text_read_string_stdout(CInstance* self, CInstance* other, RValue& result,
                                                int32_t argc, RValue** args);
RValue& mvl_Script_file_text_close_stdout(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                          RValue** args);
