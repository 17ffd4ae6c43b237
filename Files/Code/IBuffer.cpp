#include "Files/Code/IBuffer.h"

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"

namespace {

void ReleaseScratch(RValue* scratch) {
    RValue_Free(scratch);
    RValue_SetUndefined(scratch);
}

} // namespace

IBuffer::IBuffer() {
    RValue_SetUndefined(&m_scratch);
}

IBuffer::~IBuffer() {
    ReleaseScratch(&m_scratch);
}

int32_t IBuffer::WriteString(const char* text) {
    // A missing text still takes a field, so that a reader stays in step.
    static const char kMissingText[] = "\x04";
    ReleaseScratch(&m_scratch);
    QxCreateString(&m_scratch, text != nullptr ? text : kMissingText);
    int32_t result = Write(BUFFER_STRING, &m_scratch);
    ReleaseScratch(&m_scratch);
    return result;
}

char* IBuffer::ReadString() {
    ReleaseScratch(&m_scratch);
    Read(BUFFER_STRING, &m_scratch);
    char* copy = nullptr;
    if (RValue_Kind(&m_scratch) == VALUE_STRING) copy = QxStrDup(RValue_StringText(&m_scratch));
    ReleaseScratch(&m_scratch);
    return copy;
}
