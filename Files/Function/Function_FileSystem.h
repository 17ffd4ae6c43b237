// The file-system builtins: existence, deletion, renaming and copying of files, folders, searches by
// pattern, file-name pieces, the command line, environment variables and CSV files read into grids.
// Every name goes through the save-area and bundle mappings, so a script stays inside those two areas
// while the sandbox is on. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Ends the file search (as file_find_close).
void FileFind_Reset();

#define QX_FS_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
QX_FS_BUILTIN(F_FileExists);
QX_FS_BUILTIN(F_FileDelete);
QX_FS_BUILTIN(F_FileRename);
QX_FS_BUILTIN(F_FileCopy);
QX_FS_BUILTIN(F_DirectoryExists);
QX_FS_BUILTIN(F_DirectoryCreate);
QX_FS_BUILTIN(F_DirectoryDestroy);
QX_FS_BUILTIN(F_FileFindFirst);
QX_FS_BUILTIN(F_FileFindNext);
QX_FS_BUILTIN(F_FileFindClose);
QX_FS_BUILTIN(F_FileAttributes);
QX_FS_BUILTIN(F_FilenameName);
QX_FS_BUILTIN(F_FilenamePath);
QX_FS_BUILTIN(F_FilenameDir);
QX_FS_BUILTIN(F_FilenameDrive);
QX_FS_BUILTIN(F_FilenameExt);
QX_FS_BUILTIN(F_FilenameChangeExt);
QX_FS_BUILTIN(F_ParameterCount);
QX_FS_BUILTIN(F_ParameterString);
QX_FS_BUILTIN(F_EnvironmentGetVariable);
QX_FS_BUILTIN(F_LoadCsv);
#undef QX_FS_BUILTIN
