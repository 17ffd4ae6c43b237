/*
 * Keeps two fixed tables of open files and runs the script builtins over them. An opening builtin
 * finds a free handle, opens the file and only then marks the record as taken, so a failure part
 * way leaves the handle free. Later builtins turn the handle back into its record through
 * OpenBinary or TextIn, which raise the error themselves, except that closing a text file makes
 * its own check. Since QxError can return, a builtin with a result presets it and stops on a null
 * record.
 */
#include "Files/IO/File_Handles.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFile.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// The record counts as taken by its open flag alone. The path is kept after the first opening
// because a rewrite opens the same file again.
struct BinaryRecord {
    std::string path;
    int32_t mode = 0; // 0 read, 1 write, 2 read and write
    LoadSaveFilePtr file;
    bool open = false;
};

enum TextState : int32_t { kTextClosed = 0, kTextReading = 1, kTextWriting = 2 };

// The state stands in for an open flag and also decides which builtins accept the handle, so a
// file open for writing is refused by the reading ones.
struct TextRecord {
    std::string path;
    LoadSaveFilePtr file;
    int32_t state = kTextClosed;
};

// Slot 0 exists in both tables but is never handed out, which lets 0 mean that no handle was free.
std::array<BinaryRecord, kFileHandleCount> s_binary;
std::array<TextRecord, kFileHandleCount> s_text;

void SetReal(RValue& result, double value) {
    RValue_SetUndefined(&result);
    RValue_SetReal(&result, value);
}

void SetText(RValue& result, const char* text) {
    // A string this builtin set earlier (its preset result) is released.
    if (RValue_Kind(&result) == VALUE_STRING) {
        QxSetString(&result, text);
        return;
    }
    RValue_SetUndefined(&result);
    QxCreateString(&result, text);
}

// The lowest free handle, or 0 after raising the error (when errors are suppressed).
template <class Table, class IsFree> int32_t TakeHandle(const Table& table, IsFree isFree) {
    // The handle is not reserved here: until the caller marks the record, the next call returns
    // the same one. With 1 and 3 taken it gives 2.
    for (int32_t h = 1; h < kFileHandleCount; ++h)
        if (isFree(table[size_t(h)])) return h;
    QxError("Cannot open another file (maximum exceeded).");
    return 0;
}

int32_t TakeBinaryHandle() {
    return TakeHandle(s_binary, [](const BinaryRecord& r) { return !r.open; });
}

int32_t TakeTextHandle() {
    return TakeHandle(s_text, [](const TextRecord& r) { return r.state == kTextClosed; });
}

// LoadSave_SavePath reports success as 0; a failure becomes an empty string, which callers test
// before opening.
std::string SavePath(const char* name) {
    char path[kLoadSavePathMax];
    return LoadSave_SavePath(path, sizeof path, name) == 0 ? std::string(path) : std::string();
}

std::string BundlePath(const char* name) {
    char path[kLoadSavePathMax];
    return LoadSave_BundlePath(path, sizeof path, name) == 0 ? std::string(path) : std::string();
}

// The path a file to read is found at: the save area first, then the bundle; empty when neither has it.
std::string ResolveExisting(const char* name) {
    if (LoadSave_SaveFileExists(name)) return SavePath(name);
    if (LoadSave_BundleFileExists(name)) return BundlePath(name);
    return std::string();
}

// The record of an open binary handle, or null after raising message.
BinaryRecord* OpenBinary(const RValue* args, const char* message) {
    const int32_t h = QxGetInt32(args, 0);
    // The range test comes first because it guards the table index: handles such as 0, -1 or 32
    // never reach s_binary.
    if (h < 1 || h >= kFileHandleCount || !s_binary[size_t(h)].open) {
        QxError("%s", message);
        return nullptr;
    }
    return &s_binary[size_t(h)];
}

// Checks the state as well as the range, so a closed handle and one opened the other way raise the
// same message.
TextRecord* TextIn(const RValue* args, int32_t state, const char* message) {
    const int32_t h = QxGetInt32(args, 0);
    if (h < 1 || h >= kFileHandleCount || s_text[size_t(h)].state != state) {
        QxError("%s", message);
        return nullptr;
    }
    return &s_text[size_t(h)];
}

TextRecord* Reading(const RValue* args) {
    return TextIn(args, kTextReading, "File is not opened for reading.");
}

TextRecord* Writing(const RValue* args) {
    return TextIn(args, kTextWriting, "File not opened for writing.");
}

// release() gives the file up to LoadSave_fclose, so the pointer's own deleter does not run on it
// too. The record is freed whatever the outcome, which shows only in the returned value.
bool CloseBinary(BinaryRecord& record) {
    const bool written = LoadSave_fclose(record.file.release());
    record.path.clear();
    record.open = false;
    return written;
}

bool CloseText(TextRecord& record) {
    const bool written = LoadSave_fclose(record.file.release());
    record.path.clear();
    record.state = kTextClosed;
    return written;
}

} // namespace

void File_CloseAllHandles() {
    for (BinaryRecord& record : s_binary)
        if (record.open) CloseBinary(record);
    for (TextRecord& record : s_text)
        if (record.state != kTextClosed) CloseText(record);
}

void File_CloseAll() {
    File_CloseAllHandles();
    Async_FreeAll();
}

// ---------------------------------------------------------------------------------------------
// Binary files

void F_FileBinOpen(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, -1);
    const int32_t h = TakeBinaryHandle();
    if (h == 0) return;
    const char* name = QxGetString(args, 0);
    const int32_t mode = QxGetInt32(args, 1);
    BinaryRecord& record = s_binary[size_t(h)];
    record.file.reset();
    record.path = ResolveExisting(name);
    // A name found in neither place gets its save-area path, which is where a new file belongs.
    if (record.path.empty()) record.path = SavePath(name);
    const char* letters = mode == 0 ? "rb" : mode == 1 ? "wb" : "rw";
    if (!record.path.empty()) {
        if (mode != 0) File_CreateParentDirectory(record.path.c_str());
        record.file.reset(LoadSave_fopen(record.path.c_str(), letters));
    }
    if (record.file == nullptr) {
        record.path.clear();
        g_MainConsole->Output("Error opening binary file %s\n", name);
        return;
    }
    // Any mode besides 0 and 1 is stored as 2, matching the letters chosen above: 7 opens with
    // "rw" and records 2.
    record.mode = mode == 0 || mode == 1 ? mode : 2;
    record.open = true;
    SetReal(result, h);
}

void F_FileBinRewrite(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    BinaryRecord* record = OpenBinary(args, "Trying to rewrite unopened file.");
    if (record == nullptr) return;
    // The old file object is closed before the path is opened again, which writes back what it
    // held; the path kept in the record makes the second opening possible.
    LoadSave_fclose(record->file.release());
    record->file.reset(LoadSave_fopen(record->path.c_str(), "wb+"));
    if (record->file == nullptr) {
        CloseBinary(*record);
        return;
    }
    LoadSave_fseek(record->file.get(), 0, 0);
    // From here the handle is write-only: F_FileBinReadByte refuses mode 1.
    record->mode = 1;
}

void F_FileBinClose(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    BinaryRecord* record = OpenBinary(args, "Trying to close unopened file.");
    if (record == nullptr) return;
    SetReal(result, CloseBinary(*record) ? 1 : 0);
}

void F_FileBinPosition(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    BinaryRecord* record = OpenBinary(args, "File is not opened.");
    if (record == nullptr) return;
    SetReal(result, LoadSave_ftell(record->file.get()));
}

void F_FileBinSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    BinaryRecord* record = OpenBinary(args, "File is not opened.");
    if (record == nullptr) return;
    SetReal(result, LoadSave_fsize(record->file.get()));
}

void F_FileBinSeek(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    BinaryRecord* record = OpenBinary(args, "File is not opened.");
    if (record == nullptr) return;
    // The position counts from the start of the file, as with C's SEEK_SET, so 0 goes back to the
    // first byte.
    LoadSave_fseek(record->file.get(), QxGetInt32(args, 1), 0);
}

void F_FileBinReadByte(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    BinaryRecord* record = OpenBinary(args, "File is not opened.");
    if (record == nullptr) return;
    uint8_t byte = 0;
    // The mode test runs first, so a write-only handle fails without moving the position. A read
    // that yields no byte takes the same way out: the error is raised and the result stays 0.
    if (record->mode == 1 || LoadSave_fread(record->file.get(), &byte, 1, 1) != 1) {
        QxError("Error reading byte.");
        return;
    }
    SetReal(result, byte);
}

void F_FileBinWriteByte(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    BinaryRecord* record = OpenBinary(args, "File is not opened.");
    if (record == nullptr) return;
    // Only the low eight bits are kept: 256 writes 0, 300 writes 44 and -1 writes 255.
    const uint8_t byte = uint8_t(QxGetInt32(args, 1) & 0xFF);
    // Writing through a read-only handle is ignored without an error, unlike reading through a
    // write-only one.
    if (record->mode != 0) LoadSave_fwrite(record->file.get(), &byte, 1, 1);
}

// ---------------------------------------------------------------------------------------------
// Text files

void F_FileTextOpenFromString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, -1);
    const int32_t h = TakeTextHandle();
    if (h == 0) return;
    if (RValue_Kind(&args[0]) != VALUE_STRING) {
        g_MainConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    TextRecord& record = s_text[size_t(h)];
    const char* text = RValue_StringText(&args[0]);
    LoadSaveFilePtr file(LoadSave_fopen("", "w"));
    if (file == nullptr) return;
    // strlen ends the text at its first zero byte. Writing leaves the position at the end, hence
    // the seek back to 0 before scripts read.
    LoadSave_fwrite(file.get(), text, 1, int32_t(std::strlen(text)));
    LoadSave_fseek(file.get(), 0, 0);
    file->path.clear();
    // There is no file on disk behind this text, so the write-back on closing is turned off before
    // the record takes the object.
    file->writeBack = false;
    record.file = std::move(file);
    record.path = "FileFromString";
    record.state = kTextReading;
    SetReal(result, h);
}

void F_FileTextOpenRead(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, -1);
    const int32_t h = TakeTextHandle();
    if (h == 0) return;
    const char* name = QxGetString(args, 0);
    const std::string path = ResolveExisting(name);
    if (path.empty()) {
        g_MainConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    TextRecord& record = s_text[size_t(h)];
    record.file.reset(LoadSave_fopen(path.c_str(), "rt"));
    if (record.file == nullptr) {
        g_MainConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    record.path = path;
    record.state = kTextReading;
    SetReal(result, h);
}

namespace {

// Opens name in the save area for writing (mode "w") or appending (mode "a+").
void OpenForWriting(RValue& result, const RValue* args, const char* mode) {
    SetReal(result, -1);
    const int32_t h = TakeTextHandle();
    if (h == 0) return;
    const char* name = QxGetString(args, 0);
    const std::string path = SavePath(name);
    if (path.empty()) {
        g_MainConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    // Only the first append copies: once the save area has the file, copying again would overwrite
    // the lines added since.
    if (mode[0] == 'a' && !LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name)) {
        // Appending never changes the bundle: its copy moves into the save area first.
        int32_t size = 0;
        uint8_t* bytes = LoadSave_ReadBundleFile(name, &size);
        if (bytes != nullptr) {
            LoadSave_WriteSaveFile(name, bytes, size);
            QX_FREE(bytes);
        }
    }
    File_CreateParentDirectory(path.c_str());
    TextRecord& record = s_text[size_t(h)];
    record.file.reset(LoadSave_fopen(path.c_str(), mode));
    if (record.file == nullptr) return;
    record.path = path;
    record.state = kTextWriting;
    SetReal(result, h);
}

} // namespace

void F_FileTextOpenWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OpenForWriting(result, args, "w");
}

void F_FileTextOpenAppend(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OpenForWriting(result, args, "a+");
}

void F_FileTextClose(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    const int32_t h = QxGetInt32(args, 0);
    if (h < 1 || h >= kFileHandleCount) {
        QxError("Trying to close text file that has not been opened.");
        return;
    }
    TextRecord& record = s_text[size_t(h)];
    // An already closed handle gives 0 quietly; only a number outside 1 to 31 raises the error.
    if (record.state == kTextClosed) return;
    SetReal(result, CloseText(record) ? 1 : 0);
}

void F_FileTextReadString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetText(result, "");
    TextRecord* record = Reading(args);
    if (record == nullptr) return;
    LoadSaveFile* file = record->file.get();
    std::string line;
    while (!LoadSave_feof(file)) {
        const int32_t c = LoadSave_fgetc(file);
        // For "abc\r\n" this returns "abc" with the position on '\r', so a second call without a
        // readln in between gives an empty string.
        if (c == '\r' || c == '\n') {
            // The line end stays for file_text_readln.
            LoadSave_fseek(file, -1, 1);
            break;
        }
        // -1 is no character and is not added; the loop condition, not this value, decides when to
        // stop.
        if (c == -1) continue;
        line += char(c);
    }
    SetText(result, line.c_str());
}

void F_FileTextReadReal(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    TextRecord* record = Reading(args);
    if (record == nullptr) return;
    double value = 0;
    LoadSave_freadreal(record->file.get(), &value);
    SetReal(result, value);
}

void F_FileTextReadln(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetText(result, "");
    TextRecord* record = Reading(args);
    if (record == nullptr) return;
    LoadSaveFile* file = record->file.get();
    std::string line;
    // The line end is kept in the result: "ab\n" gives all three characters, and a last line
    // without '\n' stops at the end of the file. A lone '\r' does not end the line here, though
    // F_FileTextReadString stops at one.
    while (!LoadSave_feof(file)) {
        uint8_t byte = 0;
        LoadSave_fread(file, &byte, 1, 1);
        line += char(byte);
        if (byte == '\n') break;
    }
    SetText(result, line.c_str());
}

void F_FileTextEof(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    TextRecord* record = Reading(args);
    if (record == nullptr) return;
    SetReal(result, LoadSave_feof(record->file.get()) ? 1 : 0);
}

void F_FileTextEoln(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    TextRecord* record = Reading(args);
    if (record == nullptr) return;
    SetReal(result, LoadSave_feoln(record->file.get()) ? 1 : 0);
}

void F_FileTextWriteString(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    TextRecord* record = Writing(args);
    if (record == nullptr) return;
    // No line end is added; that takes F_FileTextWriteln, so successive writes share a line.
    LoadSave_fputs(record->file.get(), QxGetString(args, 1));
}

void F_FileTextWriteReal(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    TextRecord* record = Writing(args);
    if (record == nullptr) return;
    char text[64];
    // %g keeps six significant digits: 3.14159265 is written as "3.14159 " and 1234567 as
    // "1.23457e+06 ". The trailing space separates the number from the next one on the line.
    std::snprintf(text, sizeof text, "%g ", QxGetReal(args, 1));
    LoadSave_fputs(record->file.get(), text);
}

void F_FileTextWriteln(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    TextRecord* record = Writing(args);
    if (record == nullptr) return;
    LoadSave_fputs(record->file.get(), "\n");
}
