/*
 * Checks that the kept caption does not depend on the caller's buffer, that a later call replaces
 * it, and that null leaves an empty text.
 */
#include "Platform/WindowCaption.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowCaption, KeepsItsOwnCopyAndNullKeepsTheEmptyText) {
    std::string text = "My Game";
    Window_KeepCaption(text.c_str());
    text[0] = 'X'; // the caller's buffer may change or go away
    EXPECT_STREQ(Window_GetCaption(), "My Game");
    Window_KeepCaption("Renamed");
    EXPECT_STREQ(Window_GetCaption(), "Renamed");
    Window_KeepCaption(nullptr);
    EXPECT_STREQ(Window_GetCaption(), "");
}

} // namespace
