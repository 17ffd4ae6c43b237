// Stand-ins for the code line table queries (Code_FindLineEntry, Code_GetSourceLine,
// Code_GetLineText), X11Dialog_ShowError and Code_CallMethodValue, until they are part of the runtime.
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Lines.h"
#include "Files/Code/Code_String.h"
#include "Linux/X11Dialog.h"
#include "support/RuntimeErrorDoubles.h"

namespace {
int32_t s_line = -1;
std::string s_fileName;
bool s_hasFileName = false;
std::string s_lineText = "<unknown source line>";
LineTableEntry s_entry = {0, 0};

int32_t s_dialogAnswer = 1;
std::vector<TestErrorDialogCall>& DialogCalls() {
    static auto* calls = new std::vector<TestErrorDialogCall>();
    return *calls;
}

TestMethodCall& MethodCall() {
    static auto* call = new TestMethodCall();
    return *call;
}
} // namespace

void TestCodeLines_Set(int32_t line, const char* fileName, const char* lineText) {
    s_line = line;
    s_hasFileName = fileName != nullptr;
    s_fileName = fileName != nullptr ? fileName : "";
    s_lineText = lineText != nullptr ? lineText : "<unknown source line>";
}

const LineTableEntry* Code_FindLineEntry(const VMBuffer* lineTable, int32_t offset) {
    if (lineTable == nullptr) return nullptr;
    s_entry.offset = offset;
    return &s_entry;
}

int32_t Code_GetSourceLine(const LineTableEntry* entry, const char*, char** fileName) {
    if (entry == nullptr) return -1;
    if (fileName != nullptr && s_hasFileName) *fileName = QxStrDup(s_fileName.c_str());
    return s_line;
}

const char* Code_GetLineText(const LineTableEntry* entry, const char*) {
    return entry == nullptr ? "<unknown source line>" : s_lineText.c_str();
}

void TestX11Dialog_SetAnswer(int32_t answer) {
    s_dialogAnswer = answer;
}

const std::vector<TestErrorDialogCall>& TestX11Dialog_Calls() {
    return DialogCalls();
}

void TestX11Dialog_Clear() {
    DialogCalls().clear();
}

void X11Dialog_ShowError(const char* text, X11DialogCallback callback, bool ignoreAllowed) {
    DialogCalls().push_back({text, ignoreAllowed});
    if (s_dialogAnswer >= 0 && callback != nullptr) callback(s_dialogAnswer);
}

void TestMethodCall_Set(TestMethodCall call) {
    MethodCall() = std::move(call);
}

RValue* Code_CallMethodValue(CInstance*, CInstance*, RValue* result, int32_t argc, RValue* method,
                             RValue** args) {
    if (MethodCall()) MethodCall()(method, argc, args, result);
    return result;
}
