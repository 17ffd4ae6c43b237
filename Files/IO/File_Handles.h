// The script file handles: 31 binary and 31 text files open at once through LoadSaveFile objects,
// named by handles 1 to 31 (0 is never handed out), and the file_bin_* and file_text_* builtins over
// them. Nothing reaches the disk before a file is closed (or, for a binary file, rewritten).
//
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Handles run 1 to kFileHandleCount - 1.
constexpr int32_t kFileHandleCount = 32;

// Closes every open binary and text file, writing back the writable ones, and frees the asynchronous
// requests still pending: the end of a game.
void File_CloseAll();
// Closes every open file of both tables (writable ones written back).
void File_CloseAllHandles();

#define QX_FILE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
QX_FILE_BUILTIN(F_FileBinOpen);
QX_FILE_BUILTIN(F_FileBinRewrite);
QX_FILE_BUILTIN(F_FileBinClose);
QX_FILE_BUILTIN(F_FileBinPosition);
QX_FILE_BUILTIN(F_FileBinSize);
QX_FILE_BUILTIN(F_FileBinSeek);
QX_FILE_BUILTIN(F_FileBinReadByte);
QX_FILE_BUILTIN(F_FileBinWriteByte);
QX_FILE_BUILTIN(F_FileTextOpenFromString);
QX_FILE_BUILTIN(F_FileTextOpenRead);
QX_FILE_BUILTIN(F_FileTextOpenWrite);
QX_FILE_BUILTIN(F_FileTextOpenAppend);
QX_FILE_BUILTIN(F_FileTextClose);
QX_FILE_BUILTIN(F_FileTextReadString);
QX_FILE_BUILTIN(F_FileTextReadReal);
QX_FILE_BUILTIN(F_FileTextReadln);
QX_FILE_BUILTIN(F_FileTextEof);
QX_FILE_BUILTIN(F_FileTextEoln);
QX_FILE_BUILTIN(F_FileTextWriteString);
QX_FILE_BUILTIN(F_FileTextWriteReal);
QX_FILE_BUILTIN(F_FileTextWriteln);
#undef QX_FILE_BUILTIN
