// The colour builtins through their registered entries: colours made and taken apart, the draw colour
// and alpha, the argument checks of the clears, and the registered argument counts read safely when a
// game passes fewer values.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_colour_test {

namespace {

class ColourBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        GR_Draw_ResetState();
    }
    void TearDown() override {
        GR_Draw_ResetState();
        ErrorStateFixture::TearDown();
    }
    // The builtin's error, if any; the result's real (NaN for another kind) in *value.
    std::optional<std::string> Call(const char* name, std::vector<RValue> args, double* value = nullptr) {
        const BuiltinFunctionEntry* entry = RegisteredEntry(name, Function_Colour_Register);
        EXPECT_NE(entry, nullptr) << name;
        if (entry == nullptr) return "missing";
        CurrentBuiltinScope scope(entry);
        return CaptureScriptError([&] {
            const double real = TakeReal(CallBuiltin(entry->m_function, std::move(args)));
            if (value != nullptr) *value = real;
        });
    }
    double Real1(const char* name, std::vector<RValue> args) {
        double value = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(Call(name, std::move(args), &value), std::nullopt) << name;
        return value;
    }
};

TEST_F(ColourBuiltinsTest, ColoursAreMadeAndTakenApartOnTheirScales) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;
    };
    const Case cases[] = {
        {"make_colour_rgb", {300, 0, 0}, 300}, // the excess spills into green
        {"make_color_rgb", {1, 2, 3}, 1 + 2 * 256 + 3 * 65536},
        {"make_colour_rgb", {-1, 0, 0}, -1}, // neither clamped nor masked
        {"colour_get_red", {300}, 44},
        {"colour_get_green", {300}, 1},
        {"colour_get_blue", {0x123456}, 0x12},
        {"make_colour_hsv", {0, 255, 255}, 255},       // pure red
        {"make_colour_hsv", {85, 255, 255}, 0x00FF00}, // a third of the way round: green
        {"make_colour_hsv", {0, 0, 128}, 0x808080},    // no saturation: a grey
        {"make_colour_hsv", {0, 255, 300}, 255},       // value clamped to 255
        {"colour_get_hue", {65280}, 85},
        {"colour_get_saturation", {0x808080}, 0},
        {"colour_get_value", {0x000080}, 128},
        {"merge_colour", {0, 0xFFFFFF, 0.5}, 0x808080}, // 127.5 to the even 128
        {"merge_colour", {0, 0x000030, 2.0}, 0x000060},
        {"merge_colour", {0, 0xFFFFFF, 2.0}, 0xFEFEFE}, // 510 keeps its low 8 bits
        {"merge_color", {0x0000FF, 0xFF0000, 0.0}, 0x0000FF},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        EXPECT_EQ(Real1(c.name, args), c.expected) << c.name << "(" << c.args[0] << ", ...)";
    }
    // Not rounded: the hue of an orange keeps its fraction.
    EXPECT_NE(std::fmod(Real1("colour_get_hue", {Real(0x0080FF)}), 1.0), 0.0);
}

TEST_F(ColourBuiltinsTest, TheAlphaIsStoredAsATruncatedByteAndTheColourKeepsIt) {
    EXPECT_EQ(Call("draw_set_alpha", {Real(0.5)}), std::nullopt);
    EXPECT_EQ(Real1("draw_get_alpha", {}), 127.0 / 255.0);
    EXPECT_EQ(Call("draw_set_colour", {Real(0x123456)}), std::nullopt);
    EXPECT_EQ(GR_Draw_GetColour(), 0x7F123456u) << "the alpha byte stays";
    EXPECT_EQ(Real1("draw_get_colour", {}), double(0x123456));
    EXPECT_EQ(Call("draw_set_color", {Real(0xFF000001)}), std::nullopt);
    EXPECT_EQ(Real1("draw_get_color", {}), 1.0) << "only the low 24 bits are the colour";
    for (auto [alpha, expected] : {std::pair{2.0, 1.0}, {-1.0, 0.0}, {std::nan(""), 0.0}}) {
        EXPECT_EQ(Call("draw_set_alpha", {Real(alpha)}), std::nullopt);
        EXPECT_EQ(Real1("draw_get_alpha", {}), expected) << alpha;
    }
}

TEST_F(ColourBuiltinsTest, ClearsRefuseTheirWrongArgumentsWithTheirMessages) {
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    const Case cases[] = {
        {"draw_clear_depth", {Real(1), Real(2)}, "draw_clear_depth() - should be passed a single parameter"},
        {"draw_clear_depth", {}, "draw_clear_depth() - should be passed a single parameter"},
        {"draw_clear_stencil",
         {Real(1), Real(2)},
         "draw_clear_stencil() - should be passed a single parameter"},
        {"draw_clear_ext",
         {Real(255)},
         "draw_clear_ext() - argument alpha must be specified if argument col is not undefined"},
        {"draw_clear_ext",
         {Real(255), Undefined(), Real(1)},
         "draw_clear_ext() - argument alpha must be specified if argument col is not undefined"},
        {"draw_clear_ext",
         {Undefined(), Real(1)},
         "draw_clear_ext() - argument col must be specified if argument alpha is not undefined"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args).value_or("none"), c.message) << c.name;
    // Without a device nothing is cleared, but the valid forms raise nothing.
    EXPECT_EQ(Call("draw_clear_ext", {}), std::nullopt);
    EXPECT_EQ(Call("draw_clear_ext", {Undefined(), Undefined(), Real(1)}), std::nullopt);
    EXPECT_EQ(Call("draw_clear_depth", {Real(1)}), std::nullopt);
}

TEST_F(ColourBuiltinsTest, WrongKindsAreNamedByTheAccessorAndShortCallsReadUndefined) {
    const auto error = Call("make_colour_rgb", {Real(1), Str("two"), Real(3)});
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("argument 2"), std::string::npos) << *error;
    EXPECT_NE(error->find("make_colour_rgb"), std::string::npos) << *error;
    // Called with fewer values than registered, a builtin reads undefined past them, never beyond.
    EXPECT_NE(Call("merge_colour", {Real(1)}), std::nullopt);
}

} // namespace

} // namespace function_colour_test
