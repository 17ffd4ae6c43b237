#include <gtest/gtest.h>

#include "Files/Code/RValue.h"
#include "Files/Networking/LiveWallpaper.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "support/CaptureStdout.h"

namespace {

class WallpaperVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Variable_BuiltIn_Clear();
        Wallpaper_Variables_Register();
    }
    void TearDown() override { GlobalVars_Free(); }
};

TEST_F(WallpaperVariablesTest, BothRowsAreReadOnlyNoticesThatLeaveTheValueUnset) {
    ASSERT_EQ(g_BuiltinVariableCount, 2);
    for (const char* name : {"wallpaper_config", "wallpaper_subscription_data"}) {
        int32_t index = Variable_BuiltIn_Find(name);
        ASSERT_GE(index, 0) << name;
        RValue out;
        RValue_SetReal(&out, 1.0);
        CaptureStdout capture;
        EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, index, ARRAY_INDEX_NONE, &out)) << name;
        EXPECT_EQ(capture.Finish(), "LiveWallpaper is not supported on the current platform!\n") << name;
        EXPECT_EQ(out.kind, VALUE_UNSET) << name;
        EXPECT_FALSE(g_BuiltinVariables[index].m_settable) << name;
        EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, index, ARRAY_INDEX_NONE, &out)) << name;
    }
    EXPECT_EQ(Variable_BuiltIn_Find("wallpaper_config"), 0);
}

} // namespace
