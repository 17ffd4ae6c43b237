// The runner's command line: joining the process arguments for the log, splitting a command line
// into tokens, and the option parse that every pass of the restart loop starts with, together with
// the parameter list that scripts read through parameter_count and parameter_string.
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The arguments as one line: each followed by one blank, and wrapped in double quotes when it holds
// a blank or a tab. Nothing else is escaped, so the line is for reading, not for splitting again.
std::string CommandLine_Join(const std::vector<std::string>& args);

// Reads the next token of a command line from *cursor and moves *cursor past it. Every character at
// or below the blank (control characters included) before the token is skipped; the token runs to
// the first such character outside double quotes or to the end of the line. A double quote toggles
// quoting and is not copied. False, with *token emptied, when nothing but blanks was left.
bool CommandLine_NextToken(const char** cursor, std::string* token);
// Every token of the line, in order (none for null).
std::vector<std::string> CommandLine_Tokenise(const char* line);

// Parses the options of one pass from a command line (tokenised as above).
void Runner_ParseCommandLine(const char* line);
// Parses the options of one pass from ready-made tokens, which are taken as they are: the process
// arguments, or the arguments that a relaunch carries over. Identical in effect to a line that
// tokenises into the same tokens.
//
// Always first: the per-pass options return to their defaults (debug off, extension calls on, input
// recording and playback off, code execution on, audio on, not forced into a window, debug-overlay
// masks 0). With no tokens that is all. Otherwise the parameter list is replaced by the tokens and
// each known option takes effect; an option's argument is the next token, or "" at the end.
void Runner_ParseArguments(const std::vector<std::string>& args);

// The parameter list of the last parse: option names, their arguments and unknown tokens alike.
int32_t Param_Count();
// A new QxStrDup copy of entry index (the caller frees it with QxFree); null outside 0..count-1.
char* Param_GetString(int32_t index);
// Empties the parameter list (process end).
void Param_FreeAll();
