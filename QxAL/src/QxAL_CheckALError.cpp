// The check that follows each step of the library's work in the core.
#include "QxAL/src/QxALInternal.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

int QxAL_CheckALError(const char* step, const char* file, const char* function, int line) {
    int code = QxOpenAL::alGetError();
    if (code != QxOpenAL::AL_NO_ERROR) {
        QxAL_Log(
            QxALLog_Error,
            "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
            code, QxOpenAL::GetErrorName(code), step, file, function, line);
    }
    return code;
}
