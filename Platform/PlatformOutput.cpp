#include "Platform/PlatformOutput.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

void Platform_Print(const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    size_t len = strlen(buf);
    const char* p = buf;
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, p, len);
        if (n <= 0) break;
        p += n;
        len -= size_t(n);
    }
}
