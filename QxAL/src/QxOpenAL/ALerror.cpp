// The error latch and the names of the error codes.
#include "QxAL/src/QxOpenAL/ALinternal.h"

namespace QxOpenAL {

// Written by calls on the game thread and by the mixer's on the device thread.
std::atomic<int> g_errorLatch{AL_NO_ERROR};

int alGetError() {
    return g_errorLatch.exchange(AL_NO_ERROR);
}

void LatchError(int code) {
    ContextCall context;
    if (context) context->errorCode = code;
    g_errorLatch.store(code);
}

const char* GetErrorName(int code) {
    switch (code) {
    case AL_NO_ERROR:
        return "No error";
    case AL_INVALID_NAME:
        return "Invalid name";
    case AL_INVALID_ENUM:
        return "Invalid enum";
    case AL_INVALID_VALUE:
        return "Invalid value";
    case AL_INVALID_OPERATION:
        return "Invalid operation";
    case AL_OUT_OF_MEMORY:
        return "Out of memory";
    default:
        return "Unknown error";
    }
}

} // namespace QxOpenAL
