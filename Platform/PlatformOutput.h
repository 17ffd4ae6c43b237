// Output of the platform layer: the memory manager and the thread layer print through here, which
// hands each message to the main console.
#pragma once

#if defined(__GNUC__)
#define QX_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define QX_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

void Platform_Print(const char* fmt, ...) QX_PRINTF_FORMAT(1, 2);
