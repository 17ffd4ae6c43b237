// The primitive builtins through their registered entries, as the vertices they hand the batch: which
// outline arguments outline, the circle precision, health bars, arrows, the game's own primitives and
// their textures, the order in which arguments are read, and hostile numbers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Colour.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_Primitive.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics/GR_Primitive.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "support/BatchVertices.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_primitive_test {

namespace {

// Every ordered comparison with it is false, so a clamp written as comparisons may let it pass
// unchanged.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// x, y and colour of one kept vertex, whichever layout the batch kept it in.
struct Kept {
    // The members are copied out of the batch, so a Kept stays valid after Drawn empties the lists
    // it came from.
    float x, y;
    // Alpha is the top byte: script colour 0x00FF00 drawn at alpha 1 is kept as 0xFF00FF00.
    uint32_t colour;
};

// The list holds doubles, so a caller with an int variable must write double(i): braces refuse a
// narrowing conversion, while integer constants such as 10 are accepted.
std::vector<RValue> Reals(std::initializer_list<double> values) {
    std::vector<RValue> args;
    for (double v : values) args.push_back(Real(v));
    return args;
}

// A test calls a builtin by name through Call, which reports a script error as text, then takes
// the resulting vertices with Drawn. DrawnBy joins both steps when only the count matters.
// Vertices pile up between calls until Drawn empties the lists, so a test that skips it would
// count earlier shapes again.
class PrimitiveBuiltinsTest : public ErrorStateFixture {
protected:
    // The drawing state is reset before each test because settings such as the circle precision
    // outlast a call; the precision test relies on finding the default. Vertices are kept only
    // from the last step on.
    void SetUp() override {
        ErrorStateFixture::SetUp();
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        m_keep.emplace();
    }
    // Undoes SetUp from the end: keeping stops before the textures and the drawing state go, and
    // the base fixture comes last.
    void TearDown() override {
        m_keep.reset();
        GR_Texture_FreeAll();
        GR_Draw_ResetState();
        ErrorStateFixture::TearDown();
    }
    // Gives nullopt when the builtin raised nothing, otherwise the error text. A caller that
    // passes value expects a real result; without it the result must be undefined.
    std::optional<std::string> Call(const char* name, std::vector<RValue> args, double* value = nullptr) {
        const BuiltinFunctionEntry* entry = RegisteredEntry(name, Function_Primitive_Register);
        EXPECT_NE(entry, nullptr) << name;
        // EXPECT_NE does not stop the function, so this return keeps the null entry from being
        // dereferenced. Its text also fails callers that expect nullopt.
        if (entry == nullptr) return "missing";
        CurrentBuiltinScope scope(entry);
        return CaptureScriptError([&] {
            // The arguments are moved out, so the lambda can run only once per Call.
            RValue r = CallBuiltin(entry->m_function, std::move(args));
            if (value != nullptr) {
                *value = TakeReal(r);
            } else {
                EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << name << " writes no result";
                RValue_Destroy(&r);
            }
        });
    }
    // The vertices drawn since the last call, both layouts together.
    std::vector<Kept> Drawn() {
        // Vertices still waiting in the batch have to be flushed before the two lists are read.
        Graphics::FlushBatch();
        std::vector<Kept> out;
        // The 16 layout comes first, so when a test draws in both layouts the result is grouped by
        // layout and not in drawing order.
        for (const BatchVertex16& v : KeptBatchVertices16()) out.push_back({v.x, v.y, v.colour});
        for (const BatchVertex& v : KeptBatchVertices()) out.push_back({v.x, v.y, v.colour});
        KeptBatchVertices16().clear();
        KeptBatchVertices().clear();
        return out;
    }
    // An error fails the test but does not stop it; the count returned is then whatever had been
    // drawn.
    size_t DrawnBy(const char* name, std::vector<RValue> args) {
        EXPECT_EQ(Call(name, std::move(args)), std::nullopt) << name;
        return Drawn().size();
    }

    // Optional so that its lifetime can start at the end of SetUp and finish at the start of
    // TearDown, not with the fixture object.
    std::optional<KeepBatchVertices> m_keep;
};

TEST_F(PrimitiveBuiltinsTest, BoolOutlinesNeedMoreThanHalfWhileTheTriangleOutlinesAboveZero) {
    const size_t filled = DrawnBy("draw_rectangle", Reals({0, 0, 10, 10, 0}));
    const size_t outlined = DrawnBy("draw_rectangle", Reals({0, 0, 10, 10, 1}));
    // The modes are told apart by vertex count alone, so the comparisons below mean something only
    // if the two counts differ.
    ASSERT_NE(filled, outlined);
    // 0.3 is above zero but not above a half: the rectangle stays filled here, while the triangle
    // below is outlined by the same value.
    EXPECT_EQ(DrawnBy("draw_rectangle", Reals({0, 0, 10, 10, 0.3})), filled);
    EXPECT_EQ(DrawnBy("draw_rectangle", Reals({0, 0, 10, 10, 0.6})), outlined);

    const size_t triangleFilled = DrawnBy("draw_triangle", Reals({0, 0, 10, 0, 0, 10, 0}));
    const size_t triangleOutlined = DrawnBy("draw_triangle", Reals({0, 0, 10, 0, 0, 10, 1}));
    ASSERT_NE(triangleFilled, triangleOutlined);
    EXPECT_EQ(DrawnBy("draw_triangle", Reals({0, 0, 10, 0, 0, 10, 0.3})), triangleOutlined);

    const size_t roundFilled = DrawnBy("draw_roundrect_ext", Reals({0, 0, 40, 40, 5, 5, 0}));
    // The rounded rectangle sides with the triangle: 0.3 is already enough to leave the filled
    // form.
    EXPECT_NE(DrawnBy("draw_roundrect_ext", Reals({0, 0, 40, 40, 5, 5, 0.3})), roundFilled);
}

// Plain reals take the builtins' inline reading; any other kind among them, a short call, or a flag
// of another kind goes the general way. All must draw the same vertices.
TEST_F(PrimitiveBuiltinsTest, EveryWayOfPassingTheNumbersDrawsTheSame) {
    // Colours are dropped on purpose; only the coordinates and their order are compared.
    auto positions = [this](const char* name, std::vector<RValue> args) {
        EXPECT_EQ(Call(name, std::move(args)), std::nullopt) << name;
        std::vector<std::pair<float, float>> out;
        for (const Kept& k : Drawn()) out.emplace_back(k.x, k.y);
        return out;
    };
    const auto rectangle = positions("draw_rectangle", Reals({2, 3, 12, 13, 0}));
    ASSERT_FALSE(rectangle.empty());
    // One Int32 among reals is enough to leave the inline reading; the next line does it with an
    // Int64 and a Bool flag.
    EXPECT_EQ(positions("draw_rectangle", {Real(2), Real(3), Int32(12), Real(13), Real(0)}), rectangle);
    EXPECT_EQ(positions("draw_rectangle", {Real(2), Real(3), Real(12), Int64(13), Bool(false)}), rectangle);
    EXPECT_EQ(positions("draw_rectangle", Reals({2, 3, 12, 13})), rectangle) << "a short call is filled";
    EXPECT_NE(positions("draw_rectangle", {Real(2), Real(3), Real(12), Real(13), Bool(true)}), rectangle);

    // Kind 1 gives back one vertex for each one passed in, so the coordinates that draw_vertex
    // read can be checked directly. They are collected after draw_primitive_end.
    auto vertex = [&](std::vector<RValue> args) {
        EXPECT_EQ(Call("draw_primitive_begin", Reals({1})), std::nullopt);
        EXPECT_EQ(Call("draw_vertex", std::move(args)), std::nullopt);
        return positions("draw_primitive_end", {});
    };
    const auto point = vertex(Reals({5, 7}));
    ASSERT_EQ(point.size(), 1u);
    EXPECT_EQ(point[0], std::make_pair(5.0f, 7.0f));
    EXPECT_EQ(vertex({Int32(5), Real(7)}), point);
    EXPECT_EQ(vertex({Real(5), Int32(7)}), point);
}

TEST_F(PrimitiveBuiltinsTest, TheCirclePrecisionIsAMultipleOfFourFromFourToSixtyFour) {
    double precision = 0;
    EXPECT_EQ(Call("draw_get_circle_precision", {}, &precision), std::nullopt);
    // The default, present because SetUp reset the drawing state.
    EXPECT_EQ(precision, 24);
    // 30 is rounded down to 28, the multiple of four below it, not up to 32. 3 and -7 are raised
    // to 4, 100 is cut to 64, and 64 itself is kept.
    for (auto [asked, kept] : {std::pair{3, 4}, {30, 28}, {100, 64}, {-7, 4}, {64, 64}}) {
        EXPECT_EQ(Call("draw_set_circle_precision", Reals({double(asked)})), std::nullopt);
        EXPECT_EQ(Call("draw_get_circle_precision", {}, &precision), std::nullopt);
        EXPECT_EQ(precision, kept) << asked;
    }
    // A filled circle is a fan of precision triangles.
    EXPECT_EQ(Call("draw_set_circle_precision", Reals({8})), std::nullopt);
    // Precision 8 gives 8 triangles of 3 vertices, 24 in all; the default of 24 would give 72.
    EXPECT_EQ(DrawnBy("draw_circle", Reals({50, 50, 10, 0})), 8u * 3u);
}

TEST_F(PrimitiveBuiltinsTest, HealthBarsFillByAmountInTheMergedColours) {
    const uint32_t low = 0x0000FF, high = 0x00FF00;
    // The colour at amount 50. Below that the bar blends from low to middle, so amount 25 is half
    // way between these two.
    const uint32_t middle = uint32_t(Colour_Merge(int32_t(low), int32_t(high), 0.5f));
    auto bar = [&](double amount, bool back, bool border) {
        EXPECT_EQ(Call("draw_healthbar", Reals({0, 0, 100, 10, amount, 0x404040, double(low), double(high), 0,
                                                back ? 1.0 : 0.0, border ? 1.0 : 0.0})),
                  std::nullopt);
        return Drawn();
    };
    // An amount above 100 raises no error and takes the high colour unmixed.
    const std::vector<Kept> full = bar(150, false, false);
    ASSERT_FALSE(full.empty());
    for (const Kept& v : full) EXPECT_EQ(v.colour, 0xFF000000u | high);
    EXPECT_GT(std::max_element(full.begin(), full.end(), [](auto a, auto b) { return a.x < b.x; })->x,
              100.0f);

    const std::vector<Kept> quarter = bar(25, false, false);
    ASSERT_FALSE(quarter.empty());
    EXPECT_EQ(quarter[0].colour, 0xFF000000u | uint32_t(Colour_Merge(int32_t(low), int32_t(middle), 0.5f)));
    // The same colour worked by hand: the low byte goes 255 to 128 at the middle, and half way
    // between them is 191.5, rounded to 0xC0. The next byte goes 0 to 128, half way 64, which is
    // 0x40.
    EXPECT_EQ(quarter[0].colour, 0xFF0040C0u);

    // Without the back, the border outlines the filled half only.
    for (const Kept& v : bar(50, false, true)) EXPECT_LE(v.x, 51.5f);
    // Any direction but 1, 2 and 3 fills from the left.
    EXPECT_EQ(Call("draw_healthbar", Reals({0, 0, 100, 10, 50, 0, double(low), double(high), 7, 0, 0})),
              std::nullopt);
    for (const Kept& v : Drawn()) EXPECT_LE(v.x, 51.5f);
}

TEST_F(PrimitiveBuiltinsTest, AnArrowOfNoLengthDrawsNothing) {
    EXPECT_EQ(DrawnBy("draw_arrow", Reals({5, 5, 5, 5, 10})), 0u);
    // The counterpart with length 20 shows that the zero above comes from the missing length, not
    // from the size argument 10.
    EXPECT_GT(DrawnBy("draw_arrow", Reals({5, 5, 25, 5, 10})), 0u);
}

TEST_F(PrimitiveBuiltinsTest, PrimitivesDrawWholeShapesOfTheirKind) {
    struct Case {
        int kind;
        int vertices;
        // Incomplete shapes are dropped: kind 4 takes threes, so 7 vertices give 6, and kind 2
        // takes pairs, so 5 give 4. Kind 3 needs at least two vertices, so a single one gives
        // none. Kind 9 draws nothing and raises no error.
        size_t drawn;
    } cases[] = {{4, 7, 6}, {3, 1, 0}, {3, 3, 3}, {2, 5, 4}, {6, 5, 5}, {9, 6, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Call("draw_primitive_begin", Reals({double(c.kind)})), std::nullopt);
        // The points (i, i * i) lie on a parabola, so no three of them are in line and no triangle
        // has zero area.
        for (int i = 0; i < c.vertices; ++i)
            EXPECT_EQ(Call("draw_vertex_colour", Reals({double(i), double(i * i), 0x00FF00, 1})),
                      std::nullopt);
        EXPECT_EQ(Call("draw_primitive_end", {}), std::nullopt);
        const std::vector<Kept> drawn = Drawn();
        EXPECT_EQ(drawn.size(), c.drawn) << "kind " << c.kind;
        for (const Kept& v : drawn) EXPECT_EQ(v.colour, 0xFF00FF00u);
    }
}

TEST_F(PrimitiveBuiltinsTest, TheThousandAndSecondVertexIsIgnored) {
    EXPECT_EQ(Call("draw_primitive_begin", Reals({1})), std::nullopt);
    for (int i = 0; i < kPrimitiveMaxVertices + 5; ++i)
        EXPECT_EQ(Call("draw_vertex", Reals({1, 2})), std::nullopt);
    // Read before draw_primitive_end, while the primitive is still being gathered. The five
    // surplus calls returned without an error and left the count at the limit.
    EXPECT_EQ(GR_Draw_PrimitiveCount(), kPrimitiveMaxVertices);
    EXPECT_EQ(Call("draw_primitive_end", {}), std::nullopt);
    EXPECT_EQ(Drawn().size(), size_t(kPrimitiveMaxVertices));
}

TEST_F(PrimitiveBuiltinsTest, OnlyTexturesTheTableKnowsAreFollowed) {
    const int32_t page = GR_Texture_AllocSlot();
    ASSERT_GE(page, 0);
    g_TextureTable.entries[page]->inUse = 1;
    alignas(8) uint8_t entry[22] = {};
    // Only the low byte of the page index is written, at offset 20, so the page must be below 256.
    entry[20] = uint8_t(page);
    alignas(8) uint8_t stranger[22] = {};
    // Byte for byte the same as entry. Only the registration differs, so a refusal cannot come
    // from the contents.
    stranger[20] = uint8_t(page);
    GR_Texture_RegisterPageEntry(entry);
    // A script can hold the address as a plain real; a double keeps whole numbers exact up to 2 to
    // the power 53.
    const double known = double(reinterpret_cast<intptr_t>(entry));
    const double unknown = double(reinterpret_cast<intptr_t>(stranger));

    auto begin = [&](RValue texture) { return Call("draw_primitive_begin_texture", {Real(4), texture}); };
    // Four accepted forms follow: -1, a page index, a pointer value, and a registered address held
    // as a real.
    EXPECT_EQ(begin(Real(-1)), std::nullopt);
    EXPECT_EQ(begin(Real(page)), std::nullopt);
    EXPECT_EQ(begin(OfKind(VALUE_PTR, int64_t(reinterpret_cast<intptr_t>(entry)))), std::nullopt);
    EXPECT_EQ(begin(Real(known)), std::nullopt);
    // The last accepted begin was not ended, so a refused begin must also leave nothing of that
    // earlier primitive to be drawn.
    for (double bad : {unknown, double(0x4001), double(page + 7), -2.0}) {
        EXPECT_EQ(begin(Real(bad)).value_or("none"), "Illegal texture supplied.") << bad;
        // The refused primitive draws nothing.
        EXPECT_EQ(Call("draw_vertex", Reals({0, 0})), std::nullopt);
        EXPECT_EQ(Call("draw_vertex", Reals({1, 0})), std::nullopt);
        EXPECT_EQ(Call("draw_vertex", Reals({0, 1})), std::nullopt);
        EXPECT_EQ(Call("draw_primitive_end", {}), std::nullopt);
        EXPECT_TRUE(Drawn().empty()) << bad;
    }
    // entry is a local array, so the table must let go of its address before the test returns.
    GR_Texture_UnregisterPageEntry(entry);
}

TEST_F(PrimitiveBuiltinsTest, ArgumentsAreReadInTheirOrderSoTheFirstBadOneIsNamed) {
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* named;
    };
    // Each of the first three rows has two bad arguments, and the error shows which was read
    // first. Positions count from one. For draw_roundrect_ext, 1 and 5 are bad and 5 is named, so
    // the radii are read before the corners; draw_rectangle reads from left to right and names 2,
    // not 4.
    const Case cases[] = {
        {"draw_roundrect_ext",
         {Str("a"), Real(0), Real(9), Real(9), Str("r"), Real(2), Real(0)},
         "argument 5"},
        {"draw_roundrect_colour_ext",
         {Str("a"), Real(0), Real(9), Real(9), Real(2), Str("r"), Real(0), Real(0), Real(0)},
         "argument 6"},
        {"draw_rectangle", {Real(0), Str("b"), Real(9), Str("c"), Real(0)}, "argument 2"},
        {"draw_line_colour", {Real(0), Real(0), Real(9), Real(9), Str("x"), Real(0)}, "argument 5"},
    };
    for (const Case& c : cases) {
        // When no error is raised the text is empty, and both searches below then fail.
        const std::string error = Call(c.name, c.args).value_or("");
        EXPECT_NE(error.find(c.named), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
}

TEST_F(PrimitiveBuiltinsTest, APathThatIsNotThereIsAnError) {
    // No path is loaded in this fixture, so index 0 is as absent as -1.
    EXPECT_EQ(Call("draw_path", Reals({0, 0, 0, 0})).value_or(""), "Trying to drawn non-existing path.");
    EXPECT_EQ(Call("draw_path", Reals({-1, 10, 10, 1})).value_or(""), "Trying to drawn non-existing path.");
    EXPECT_TRUE(Drawn().empty());
}

// Not a number, infinities and values far beyond any pixel reach no integer conversion (the sanitizer
// build checks this) and raise nothing.
TEST_F(PrimitiveBuiltinsTest, HostileNumbersDrawWithoutFault) {
    // Finite as a double but far above the largest float, about 3.4e38, so it tests the narrowing
    // apart from infinity.
    const double huge = 1e300;
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {kNaN, huge, -huge, inf}) {
        EXPECT_EQ(Call("draw_rectangle", Reals({v, 0, 10, v, 0})), std::nullopt);
        EXPECT_EQ(Call("draw_circle", Reals({v, v, v, 0})), std::nullopt);
        EXPECT_EQ(Call("draw_healthbar", Reals({0, 0, v, 10, v, v, v, v, v, 1, 1})), std::nullopt);
        EXPECT_EQ(Call("draw_arrow", Reals({0, 0, v, v, v})), std::nullopt);
        EXPECT_EQ(Call("draw_set_circle_precision", Reals({v})), std::nullopt);
        EXPECT_EQ(Call("draw_line_width", Reals({0, 0, 10, 10, v})), std::nullopt);
        EXPECT_EQ(Call("draw_primitive_begin", Reals({v})), std::nullopt);
        EXPECT_EQ(Call("draw_vertex_texture_colour", Reals({v, v, v, v, v, v})), std::nullopt);
        EXPECT_EQ(Call("draw_primitive_end", {}), std::nullopt);
        // The flush inside Drawn sends the odd vertices through the batch, and the lists start
        // empty for the next value.
        Drawn();
    }
}

} // namespace

} // namespace function_primitive_test
