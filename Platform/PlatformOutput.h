// Output of the platform layer. The memory manager and the thread layer sit below the consoles and
// can print before they exist, so their messages go through this one function, which hands them to
// the main console once it is up.
#pragma once

#if defined(__GNUC__)
#define QX_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define QX_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

void Platform_Print(const char* fmt, ...) QX_PRINTF_FORMAT(1, 2);
