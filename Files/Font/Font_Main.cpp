#include "Files/Font/Font_Main.h"

int32_t g_FontTexturePageSize = 1024;
bool g_FontAddEnableAA = true;
int32_t g_FontSDFSpread = 8;

int32_t FontGlyph::KerningAmount(int32_t other) const {
    const FontKerning* pairs = Kerning();
    int32_t lo = 0, hi = int32_t(kerningCount) - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t code = pairs[mid].other;
        if (code == other) return pairs[mid].amount;
        if (code < other) lo = mid + 1;
        else hi = mid - 1;
    }
    return 0;
}
