/*
 * Holds one open ini in s_current and gives the builtins and compiled code their access to it. An
 * open flushes and drops the previous ini before it makes the next; reads, writes and deletes then
 * work on the IniFile in memory, and a flush at close writes it back. Operations that need an ini
 * fetch it through Need, which raises the error when none is open, so callers test the pointer and
 * leave their preset result standing.
 */
#include "Files/Function/Function_Ini.h"

#include <cstdio>
#include <memory>
#include <string>

#include "Files/Code/Code_Main.h"
#include "Files/Support/IniFile.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

std::unique_ptr<IniFile> s_current;

IniFile* Need(const char* message) {
    if (s_current == nullptr) QxError("%s", message);
    return s_current.get();
}

IniFile* ForReading() {
    return Need("Trying to read from undefined INI file");
}

void IniSetReal(RValue& result, double value) {
    RValue_SetUndefined(&result);
    RValue_SetReal(&result, value);
}

// The kind that result holds now decides the path, because a builtin may set its result twice:
// F_IniReadString stores the default first and the found value over it.
void IniSetText(RValue& result, const char* text) {
    // A string this builtin set earlier (its preset result) is released.
    if (RValue_Kind(&result) == VALUE_STRING) {
        QxSetString(&result, text);
        return;
    }
    RValue_SetUndefined(&result);
    QxCreateString(&result, text);
}

// The value as ini_read_string hands back a default: a string's text, anything else as it prints.
std::string DefaultText(const RValue* value) {
    if (RValue_Kind(value) == VALUE_STRING) return RValue_StringText(value) != nullptr ? RValue_StringText(value) : "";
    int32_t capacity = 64;
    char* start = static_cast<char*>(QX_MALLOC(size_t(capacity)));
    start[0] = '\0';
    char* cursor = start;
    // Holds a reference to start, not a copy, so the block freed on return is the one start names
    // then, even if the conversion has moved the text to a larger block.
    struct Free {
        char*& block;
        ~Free() { QX_FREE(block); }
    } release{start};
    RValue_ToText(cursor, start, capacity, value);
    return std::string(start);
}

// "%f" of any double, however long its text.
std::string FixedText(double value) {
    // The first call only measures: 1.5 gives 8 for "1.500000", while 1e300 needs over 300
    // characters. The second call's size + 1 lets the terminator land in the string's own end
    // slot.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(size_t(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

} // namespace

void Ini_Open(const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    // The old ini is written back before the new IniFile is made, which matters when both name the
    // same file.
    Ini_CloseCurrent();
    s_current = std::make_unique<IniFile>(name, true, false);
}

double Ini_ReadReal(const char* section, const char* key, double fallback) {
    IniFile* ini = ForReading();
    return ini != nullptr ? ini->GetReal(section, key, fallback) : fallback;
}

IniFile* Ini_Current() {
    return s_current.get();
}

void Ini_Discard() {
    s_current.reset();
}

void Ini_CloseCurrent() {
    if (s_current == nullptr) return;
    // Moving it out makes s_current null before the flush runs; the IniFile is destroyed on
    // return. Flush returns a memory-manager block that the caller must free.
    std::unique_ptr<IniFile> ini = std::move(s_current);
    QX_FREE(ini->Flush(true));
}

void Ini_FlushCurrent() {
    if (s_current != nullptr) QX_FREE(s_current->Flush(true));
}

void F_IniOpenFromString(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = QxGetString(args, 0);
    Ini_CloseCurrent();
    s_current = std::make_unique<IniFile>();
    s_current->LoadFromString(text);
}

void F_IniOpen(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Ini_Open(QxGetString(args, 0));
}

void F_IniClose(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Closing with no ini open gives "" and raises no error.
    IniSetText(result, "");
    if (s_current == nullptr) return;
    std::unique_ptr<IniFile> ini = std::move(s_current);
    char* text = ini->Flush(true);
    IniSetText(result, text);
    QX_FREE(text);
}

void F_IniReadString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The default goes in first, so it stands both when no ini is open and when the key is absent.
    IniSetText(result, DefaultText(&args[2]).c_str());
    IniFile* ini = ForReading();
    if (ini == nullptr) return;
    const IniFile::Key* key = ini->GetValue(QxGetString(args, 0), QxGetString(args, 1));
    if (key != nullptr) IniSetText(result, key->value.c_str());
}

void F_IniReadReal(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const double fallback = QxGetReal(args, 2);
    IniSetReal(result, fallback);
    IniSetReal(result, Ini_ReadReal(QxGetString(args, 0), QxGetString(args, 1), fallback));
}

void F_IniWriteString(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IniFile* ini = Need("Trying to write to undefined INI file");
    if (ini == nullptr) return;
    // Section and key are copied into strings owned here, so the later argument fetches cannot
    // affect them.
    const std::string section = QxGetString(args, 0);
    const std::string key = QxGetString(args, 1);
    ini->WriteString(section.c_str(), key.c_str(), QxGetString(args, 2));
}

void F_IniWriteReal(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IniFile* ini = Need("Trying to write to undefined INI file");
    if (ini == nullptr) return;
    const std::string section = QxGetString(args, 0);
    const std::string key = QxGetString(args, 1);
    // "%f" keeps six decimals: 0.1 is stored as "0.100000", and 0.0000001 as "0.000000", which
    // reads back as 0.
    ini->WriteString(section.c_str(), key.c_str(), FixedText(QxGetReal(args, 2)).c_str());
}

void F_IniKeyExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IniSetReal(result, 0);
    IniFile* ini = ForReading();
    if (ini == nullptr) return;
    const std::string section = QxGetString(args, 0);
    // A key with an empty value still counts as existing, since the test is on the entry and not
    // on its text.
    IniSetReal(result, ini->GetValue(section.c_str(), QxGetString(args, 1)) != nullptr ? 1 : 0);
}

void F_IniSectionExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IniSetReal(result, 0);
    IniFile* ini = ForReading();
    if (ini == nullptr) return;
    IniSetReal(result, ini->SectionExists(QxGetString(args, 0)) != nullptr ? 1 : 0);
}

void F_IniKeyDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IniFile* ini = Need("Trying to change undefined INI file");
    if (ini == nullptr) return;
    const std::string section = QxGetString(args, 0);
    ini->DeleteKey(section.c_str(), QxGetString(args, 1));
}

void F_IniSectionDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IniFile* ini = Need("Trying to change undefined INI file");
    if (ini == nullptr) return;
    ini->DeleteSection(QxGetString(args, 0));
}
