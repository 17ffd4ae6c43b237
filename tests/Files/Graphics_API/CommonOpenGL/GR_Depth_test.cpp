// The current draw depth: held within -16000..16000.
#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"

namespace {

TEST(DrawDepthTest, DepthsAreHeldWithinTheDrawableRange) {
    // The depth is a global shared with other tests, so it is put back at the end.
    const float saved = g_DrawDepth;
    struct Case {
        float z;
        float held;
    } cases[] = {
        {0.0f, 0.0f},         {-250.5f, -250.5f},     {16000.0f, 16000.0f},
        {20000.0f, 16000.0f}, {-16000.5f, -16000.0f}, {-1e30f, -16000.0f},
    };
    for (const Case& c : cases) {
        // Both limits belong to the range: 16000 passes unchanged, 20000 becomes 16000. The setter
        // must store what the clamp returns.
        EXPECT_EQ(GR_ClampDepth(c.z), c.held) << c.z;
        GR_SetDepth(c.z);
        EXPECT_EQ(GR_GetDepth(), c.held) << c.z;
    }
    g_DrawDepth = saved;
}

} // namespace
