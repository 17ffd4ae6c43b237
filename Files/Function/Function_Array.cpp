#include "Files/Function/Function_Array.h"

#include <cmath>

ArrayRange ArrayRange_Resolve(int64_t length, double offset, double count) {
    ArrayRange range{0, 1, 0};
    if (length <= 0) return range;
    const double n = double(length);
    double o = std::isnan(offset) ? 0.0 : offset;
    if (o >= 0)
        o = o < n - 1 ? o : n - 1;
    else
        o = n + o > 0 ? n + o : 0;
    // o now lies in [0, n - 1], so the truncation is exact and in range.
    range.start = int64_t(std::trunc(o));
    if (std::isnan(count)) return range;
    double visited;
    if (count >= 0) {
        const double room = n - double(range.start);
        visited = count < room ? count : room;
    } else {
        range.step = -1;
        const double room = double(range.start) + 1;
        visited = -count < room ? -count : room;
    }
    range.count = int64_t(std::trunc(visited));
    return range;
}
