/*
 * Carries out script requests on files, folders, names, program arguments and environment
 * variables. A script's file name is mapped to a real path by SavePath or BundlePath, where an
 * empty string means the name was refused; lookups consult both areas, while deleting, renaming,
 * copying and folder changes write to the save area alone. Builtins that can fail mostly set their
 * failure value first and overwrite it on success. The search builtins share the single list
 * s_find: F_FileFindFirst fills it, F_FileFindNext steps through it and F_FileFindClose empties
 * it, so starting another search discards the previous one.
 */
#include "Files/Function/Function_FileSystem.h"

#include <glob.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Support/Support_Various.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PlatformServices.h"

namespace {

// May run twice on one result: builtins preset a failure value with it and then store the outcome.
void FileSystemSetReal(RValue& result, double value) {
    RValue_SetUndefined(&result);
    RValue_SetReal(&result, value);
}

void FileSystemSetText(RValue& result, const std::string& text) {
    // A string this builtin set earlier (its preset result) is released.
    if (RValue_Kind(&result) == VALUE_STRING) {
        // Reached when a builtin preset "" and now has its real text, as F_FileFindFirst does once
        // a match is found.
        QxSetString(&result, text.c_str());
        return;
    }
    RValue_SetUndefined(&result);
    QxCreateString(&result, text.c_str());
}

// A mapped path, or empty when the mapping refused the name.
std::string SavePath(const char* name) {
    char path[kLoadSavePathMax];
    // The mapping reports success as 0; the text is copied out of the local buffer before that
    // buffer goes away.
    return LoadSave_SavePath(path, sizeof path, name) == 0 ? std::string(path) : std::string();
}

std::string BundlePath(const char* name) {
    char path[kLoadSavePathMax];
    return LoadSave_BundlePath(path, sizeof path, name) == 0 ? std::string(path) : std::string();
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The offset just past the last separator, or npos without one.
size_t AfterLastSeparator(const std::string& path) {
    // The offset splits a path cleanly: for "a/b.txt" it is 2, so substr(0, 2) is "a/" and
    // substr(2) is "b.txt". The npos test must come first, since npos + 1 wraps round to 0.
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string::npos : at + 1;
}

// The folder part of a path with its trailing separator: as written when the path has a separator,
// else that of the file's real location (save area, then bundle), else empty.
std::string FolderOf(const std::string& path) {
    if (path.empty()) return std::string();
    size_t cut = AfterLastSeparator(path);
    // A written folder is returned without looking at the disk, so "saves/a.txt" gives "saves/"
    // whether or not the file exists.
    if (cut != std::string::npos) return path.substr(0, cut);
    std::string real;
    // The save area is asked first, so a saved file hides a bundle file of the same name.
    if (LoadSave_SaveFileExists(path.c_str()))
        real = SavePath(path.c_str());
    else if (LoadSave_BundleFileExists(path.c_str()))
        real = BundlePath(path.c_str());
    cut = AfterLastSeparator(real);
    std::string folder = cut != std::string::npos ? real.substr(0, cut) : real;
    // Keeps the promise of a trailing separator, which F_FilenameDir relies on when it strips one
    // character. An empty folder stays empty rather than turning into the root "/".
    if (!folder.empty() && !IsSeparator(folder.back())) folder += '/';
    return folder;
}

// ---- the file search ----

struct FileFindList {
    // Bare file names in UTF-8 without duplicates, the save area's matches ahead of the bundle's.
    std::vector<std::string> names;
    // Position of the name handed out last; equal to names.size() once the list is used up.
    size_t index = 0;
    // Set only when a search found at least one name; without it the next and close builtins do
    // nothing.
    bool active = false;
} s_find;

// Converts names from the character set of the locale to UTF-8.
class NameConverter {
public:
    // Takes the character set from what follows the dot in LANG: "de_DE.ISO-8859-1" gives
    // "ISO-8859-1". An unset LANG, or one with nothing after a dot, counts as UTF-8. If iconv does
    // not know the set, the handle is iconv_t(-1) and Convert passes names through unchanged.
    NameConverter() {
        const char* lang = std::getenv("LANG");
        const char* dot = lang != nullptr ? std::strchr(lang, '.') : nullptr;
        m_cd = iconv_open("UTF-8", dot != nullptr && dot[1] != '\0' ? dot + 1 : "UTF-8");
    }
    ~NameConverter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    // A copy would hold the same iconv handle, and both destructors would close it.
    NameConverter(const NameConverter&) = delete;
    NameConverter& operator=(const NameConverter&) = delete;

    // The name in UTF-8 (at most 8,192 bytes); the name as it is when it does not convert.
    std::string Convert(const std::string& name) const {
        if (m_cd == reinterpret_cast<iconv_t>(-1)) return name;
        // iconv wants a writable input pointer and advances it along with the counters, so it
        // works on a copy and name stays intact for the fallback.
        std::string in = name;
        std::vector<char> out(8192);
        char* inPtr = in.data();
        size_t inLeft = in.size();
        char* outPtr = out.data();
        size_t outLeft = out.size();
        // Puts the descriptor back into its initial shift state, because it is reused from name to
        // name and an earlier failed conversion may have stopped midway.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // Fails on bytes that are invalid or cut short in the source set, and when the output
        // buffer is full; a partly converted name is never returned.
        if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1)) return name;
        // outLeft counts the unused bytes: "a.txt" leaves 8187 of 8192, so the result takes 5.
        return std::string(out.data(), out.size() - outLeft);
    }

private:
    iconv_t m_cd;
};

// True when a component of path after from is "." or ".." (a pattern such as ".*" matches them).
bool HasDotComponent(const char* path, size_t from) {
    // from must not exceed the length of path; AddMatches passes the length of the area prefix, or
    // 0.
    const std::string rest(path + from);
    size_t start = 0;
    // Compares whole components, so ".hidden" passes while "a/../b" is caught at its second part.
    // The last component sets end to the size, which moves start past it and ends the loop.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        const std::string part = rest.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

// Appends to s_find without clearing it, so the order of the calls decides the order of the names.
// An empty pattern, from a refused mapping, adds nothing.
void AddMatches(const std::string& pattern, const char* prefix, const NameConverter& converter) {
    if (pattern.empty()) return;
    // The area's own folder is matched as it is spelled, whatever characters it holds.
    const size_t prefixLength = std::strlen(prefix);
    const bool prefixed = prefixLength > 0 && pattern.compare(0, prefixLength, prefix) == 0;
    std::string escaped;
    for (size_t i = 0; i < (prefixed ? prefixLength : 0); ++i) {
        // A backslash makes glob take the character literally: a folder "/home/u/[x]/" becomes
        // "/home/u/\[x]/". Unescaped, "[x]" would match a folder called "x" instead.
        if (std::strchr("*?[\\", pattern[i]) != nullptr) escaped += '\\';
        escaped += pattern[i];
    }
    // The script's own part stays unescaped, so its wildcards keep working.
    escaped += pattern.substr(prefixed ? prefixLength : 0);
    // Zeroed so that globfree below has valid fields to work on even when glob finds nothing or
    // fails.
    glob_t found{};
    if (glob(escaped.c_str(), 0, nullptr, &found) == 0) {
        const size_t from = prefixed ? prefixLength : 0;
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const char* match = found.gl_pathv[i];
            // A match that walks through "." or ".." could leave the area the pattern was mapped into.
            if (HasDotComponent(match, from)) continue;
            const char* slash = std::strrchr(match, '/');
            const std::string name = converter.Convert(slash != nullptr ? slash + 1 : match);
            // The name is empty when the match ends in a slash, as with a pattern that itself ends
            // in one.
            if (name == "." || name == ".." || name.empty()) continue;
            bool known = false;
            // A file present in both areas is listed once; the comparison uses the converted
            // names.
            for (const std::string& n : s_find.names) known = known || n == name;
            if (!known) s_find.names.push_back(name);
        }
    }
    globfree(&found);
}

} // namespace

void FileFind_Reset() {
    s_find.names.clear();
    s_find.names.shrink_to_fit();
    s_find.index = 0;
    s_find.active = false;
}

// ---- existence and removal ----

void F_FileExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = QxGetString(args, 0);
    FileSystemSetReal(result, LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name) ? 1 : 0);
}

void F_FileDelete(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = QxGetString(args, 0);
    FileSystemSetReal(result, 0);
    // A file that exists only in the bundle ends here with result 0.
    if (!LoadSave_SaveFileExists(name)) return;
    const std::string path = SavePath(name);
    FileSystemSetReal(result, !path.empty() && std::remove(path.c_str()) == 0 ? 1 : 0);
}

void F_FileRename(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FileSystemSetReal(result, 0);
    const std::string from = QxGetString(args, 0);
    const std::string to = SavePath(QxGetString(args, 1));
    if (!LoadSave_SaveFileExists(from.c_str()) || to.empty()) return;
    const std::string source = SavePath(from.c_str());
    // Both paths lie in the save area; a file already at the target is replaced.
    FileSystemSetReal(result, std::rename(source.c_str(), to.c_str()) == 0 ? 1 : 0);
}

void F_FileCopy(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // This builtin answers 0 for success and -1 for failure, unlike the 1 and 0 of its neighbours.
    FileSystemSetReal(result, -1);
    const std::string source = QxGetString(args, 0);
    const std::string target = QxGetString(args, 1);
    const std::string from =
        LoadSave_SaveFileExists(source.c_str()) ? SavePath(source.c_str()) : BundlePath(source.c_str());
    int32_t size = 0;
    uint8_t* bytes = from.empty() ? nullptr : LoadSave_ReadFile(from.c_str(), &size);
    // Second attempt, by the script's name instead of a mapped path, when the mapping was refused
    // or the first read gave nothing.
    if (bytes == nullptr) bytes = LoadSave_ReadBundleFile(source.c_str(), &size);
    if (bytes == nullptr) {
        g_MainConsole->Output("Unable to open source file %s\n", source.c_str());
        return;
    }
    // Frees the block on both ways out below, the failed write and the success.
    struct Free {
        uint8_t* block;
        ~Free() { QX_FREE(block); }
    } release{bytes};
    // The target's folders are made by the write.
    if (!LoadSave_WriteSaveFile(target.c_str(), bytes, size)) {
        g_MainConsole->Output("Unable to open destination file %s\n", target.c_str());
        return;
    }
    FileSystemSetReal(result, 0);
}

// ---- folders ----

void F_DirectoryExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = QxGetString(args, 0);
    const std::string save = SavePath(name);
    const std::string bundle = BundlePath(name);
    // The empty tests keep a refused mapping from being looked up as a folder.
    const bool exists = (!save.empty() && Path_IsDirectory(save.c_str())) ||
                        (!bundle.empty() && Path_IsDirectory(bundle.c_str()));
    FileSystemSetReal(result, exists ? 1 : 0);
}

void F_DirectoryCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const std::string path = SavePath(QxGetString(args, 0));
    FileSystemSetReal(result, !path.empty() && Directory_Create(path.c_str()) ? 1 : 0);
}

void F_DirectoryDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const std::string path = SavePath(QxGetString(args, 0));
    // The delete is recursive, so a refused name must stop here; no result is written either way.
    if (!path.empty()) Directory_DeleteRecursive(path.c_str());
}

void F_FileAttributes(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FileSystemSetReal(result, Platform_GetFileAttributes(QxGetString(args, 0)));
}

// ---- searching ----

void F_FileFindFirst(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FileSystemSetText(result, "");
    // Ends the previous search before the new one, since AddMatches only appends and index must
    // start at 0.
    FileFind_Reset();
    const char* pattern = QxGetString(args, 0);
    const NameConverter converter;
    // Each area is searched with its own folder as the prefix to escape; the save area goes first
    // and so supplies the first names.
    AddMatches(SavePath(pattern), Platform_GetSaveDirectory(), converter);
    AddMatches(BundlePath(pattern), Platform_GetGameDirectory(), converter);
    if (s_find.names.empty()) return;
    s_find.active = true;
    FileSystemSetText(result, s_find.names[0]);
}

void F_FileFindNext(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    FileSystemSetText(result, "");
    if (!s_find.active) return;
    // With two names, F_FileFindFirst returned names[0]; the first call here moves index to 1 and
    // returns names[1], the second moves it to 2 and returns "". Index stops at the size, so
    // further calls keep returning "".
    if (s_find.index < s_find.names.size()) ++s_find.index;
    if (s_find.index < s_find.names.size()) FileSystemSetText(result, s_find.names[s_find.index]);
}

void F_FileFindClose(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    if (s_find.active) FileFind_Reset();
}

// ---- file names ----

void F_FilenameName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const std::string path = QxGetString(args, 0);
    const size_t cut = AfterLastSeparator(path);
    // A path ending in a separator gives "", since nothing follows the cut.
    FileSystemSetText(result, cut == std::string::npos ? path : path.substr(cut));
}

void F_FilenamePath(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FileSystemSetText(result, FolderOf(QxGetString(args, 0)));
}

void F_FilenameDir(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    std::string folder = FolderOf(QxGetString(args, 0));
    // Removes one separator: "saves/a.txt" goes from "saves/" to "saves".
    if (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
    FileSystemSetText(result, folder);
}

void F_FilenameDrive(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FileSystemSetText(result, QxGetString(args, 0));
}

void F_FilenameExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const std::string path = QxGetString(args, 0);
    const size_t dot = path.rfind('.');
    // The dot is part of the result and only the last one counts: "a.tar.gz" gives ".gz".
    FileSystemSetText(result, dot == std::string::npos ? std::string() : path.substr(dot));
}

void F_FilenameChangeExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const std::string path = QxGetString(args, 0);
    const std::string ext = QxGetString(args, 1);
    const size_t dot = path.rfind('.');
    // "a.png" with ".jpg" gives "a.jpg", and with "" gives "a". A path without a dot gets one
    // inserted when ext lacks it: "a" with "jpg" gives "a.jpg".
    if (dot != std::string::npos)
        FileSystemSetText(result, path.substr(0, dot) + ext);
    else if (ext.empty() || ext[0] == '.')
        FileSystemSetText(result, path + ext);
    else
        FileSystemSetText(result, path + "." + ext);
}

// ---- the command line and the environment ----

void F_ParameterCount(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    FileSystemSetReal(result, Param_Count());
}

void F_ParameterString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FileSystemSetText(result, "");
    char* word = Param_GetString(QxGetInt32(args, 0));
    if (word == nullptr) return;
    FileSystemSetText(result, word);
    // The word belongs to this builtin and may be freed only after its text has been stored; a
    // null word leaves the preset "".
    QxFree(word);
}

void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FileSystemSetText(result, "");
    char* value = Env_GetVariable(QxGetString(args, 0));
    if (value == nullptr) return;
    FileSystemSetText(result, value);
    // Same ownership as in F_ParameterString: store the text, then free it.
    QxFree(value);
}

// ---- CSV ----

void F_LoadCsv(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetUndefined(&result);
    // On a wrong argument the script still receives a grid reference, with index -1.
    RValue_SetRef(&result, REFTYPE_DS_GRID, -1);
    // No conversion takes place: a number raises the error instead of being read as a file name.
    if (RValue_Kind(&args[0]) != VALUE_STRING) {
        QxError("load_csv - parameter should be a filename");
        return;
    }
    RValue_SetRef(&result, REFTYPE_DS_GRID, LoadCSV_ReadGrid(RValue_StringText(&args[0])));
}
