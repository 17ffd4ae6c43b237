#include "Files/Function/Function_Date.h"

bool g_DateLocalTime = true;

struct tm Date_GetCurrentTm() {
    time_t now = time(nullptr);
    struct tm out {};
    if (g_DateLocalTime)
        localtime_r(&now, &out);
    else
        gmtime_r(&now, &out);
    return out;
}
