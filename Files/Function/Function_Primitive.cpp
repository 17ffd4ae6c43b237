/*
 * Turns script-level drawing calls into calls on the GR_Draw layer, covering points, lines,
 * shapes, paths and vertex-by-vertex primitives. A builtin with arguments runs a captureless
 * lambda through WithArgs, which converts the argument array into floats, colours, integers and
 * flags and then makes the draw call. Scripts list coordinates first and colours or the outline
 * flag later, while the GR_Draw functions mostly take colours and flag first, so the wrappers also
 * reorder. Nothing is stored here: the circle precision and the primitive being built live behind
 * GR_Draw. The table near the end ties script names to these functions and is handed over by
 * Function_Primitive_Register.
 */
#include "Files/Function/Function_Primitive.h"

#include <cmath>
#include <iterator>
#include <limits>

#include "Files/Base/Colour.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Function/Function_Args.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics/GR_Primitive.h"
#include "Files/Path/Path.h"

namespace {

// Reads argument i as a signed 32-bit integer and keeps its bit pattern as unsigned. 16777215
// becomes 0x00FFFFFF, and -1 becomes 0xFFFFFFFF instead of being rejected or clamped.
uint32_t PrimitiveColour(const RValue* a, int32_t i) {
    return uint32_t(QxGetInt32(a, i));
}

// draw_triangle and draw_roundrect_ext: any number above 0 outlines.
bool AboveZero(const RValue* a, int32_t i) {
    // The comparison is made on the float, so a fraction is not truncated first: 0.25 gives true,
    // while 0, -1 and NaN give false. The other outline flags go through BuiltinBool, so swapping
    // one helper for the other can change what a script value means.
    return QxGetFloat(a, i) > 0.0f;
}

} // namespace

void F_DrawPoint(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The template count is one more than the highest index the lambda reads. Keep the two in step
    // when adding an argument, since the lambda sees only the array and has no count to check
    // against.
    WithArgs<2>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<2>(a);
        GR_Draw_Point(p.v[0], p.v[1]);
    });
}

void F_DrawPointColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<3>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<2>(a);
        // The colour is argument 2 in the script but the first parameter of the draw call. The
        // same shift from last to first applies to the other coloured shapes.
        GR_Draw_PointColour(PrimitiveColour(a, 2), p.v[0], p.v[1]);
    });
}

void F_DrawLine(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<4>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        GR_Draw_Line(p.v[0], p.v[1], p.v[2], p.v[3]);
    });
}

void F_DrawLineWidth(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<5>(argc, args, [](const RValue* a) {
        // Width is a float like the coordinates, so one read of five values covers both: indices 0
        // to 3 are the end points and index 4 the width.
        const auto p = BuiltinFloats<5>(a);
        GR_Draw_LineWidth(p.v[0], p.v[1], p.v[2], p.v[3], p.v[4]);
    });
}

void F_DrawLineColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<6>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        // Both colours go into locals before the call, which fixes the order of conversion. C++
        // leaves the evaluation order of function arguments unspecified, so inlining two
        // conversions would lose that.
        const uint32_t c1 = PrimitiveColour(a, 4), c2 = PrimitiveColour(a, 5);
        GR_Draw_LineColour(c1, c2, p.v[0], p.v[1], p.v[2], p.v[3]);
    });
}

void F_DrawLineWidthColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<7>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<5>(a);
        // The width takes index 4, which moves the colours to 5 and 6, one further along than in
        // F_DrawLineColour.
        const uint32_t c1 = PrimitiveColour(a, 5), c2 = PrimitiveColour(a, 6);
        GR_Draw_LineWidthColour(c1, c2, p.v[0], p.v[1], p.v[2], p.v[3], p.v[4]);
    });
}

void F_DrawRectangle(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<5>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        GR_Draw_Rectangle(BuiltinBool(a, 4), p.v[0], p.v[1], p.v[2], p.v[3]);
    });
}

void F_DrawRectangleColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<9>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        // Four colours at indices 4 to 7 are passed on in script order, and the outline flag
        // follows at index 8.
        const uint32_t c1 = PrimitiveColour(a, 4), c2 = PrimitiveColour(a, 5), c3 = PrimitiveColour(a, 6),
                       c4 = PrimitiveColour(a, 7);
        GR_Draw_RectangleColour(c1, c2, c3, c4, BuiltinBool(a, 8), p.v[0], p.v[1], p.v[2], p.v[3]);
    });
}

void F_DrawRoundRect(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<5>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        // The plain form has no rounding arguments, so it passes a fixed 10 by 10 where the Ext
        // form passes values from the script. F_DrawRoundRectColour uses the same pair, so change
        // both together to keep them matching.
        GR_Draw_RoundRect(BuiltinBool(a, 4), p.v[0], p.v[1], p.v[2], p.v[3], 10.0f, 10.0f);
    });
}

void F_DrawRoundRectExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<7>(argc, args, [](const RValue* a) {
        // The second parameter of BuiltinFloats is the starting index, so this reads arguments 4
        // and 5. With arguments 0, 0, 100, 50, 8, 12, 1 the rounding is 8 and 12, the corners are
        // 0, 0, 100, 50, and the final 1 selects the outline.
        const auto r = BuiltinFloats<2>(a, 4);
        const auto p = BuiltinFloats<4>(a);
        GR_Draw_RoundRect(AboveZero(a, 6), p.v[0], p.v[1], p.v[2], p.v[3], r.v[0], r.v[1]);
    });
}

void F_DrawRoundRectColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<7>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        const uint32_t c1 = PrimitiveColour(a, 4), c2 = PrimitiveColour(a, 5);
        GR_Draw_RoundRectColour(c1, c2, BuiltinBool(a, 6), p.v[0], p.v[1], p.v[2], p.v[3], 10.0f, 10.0f);
    });
}

void F_DrawRoundRectColourExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<9>(argc, args, [](const RValue* a) {
        const auto r = BuiltinFloats<2>(a, 4);
        const auto p = BuiltinFloats<4>(a);
        const uint32_t c1 = PrimitiveColour(a, 6), c2 = PrimitiveColour(a, 7);
        GR_Draw_RoundRectColour(c1, c2, BuiltinBool(a, 8), p.v[0], p.v[1], p.v[2], p.v[3], r.v[0], r.v[1]);
    });
}

void F_DrawTriangle(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<7>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<6>(a);
        // Uses AboveZero for the flag, whereas F_DrawTriangleColour reads its own flag with
        // BuiltinBool.
        GR_Draw_Triangle(AboveZero(a, 6), p.v[0], p.v[1], p.v[2], p.v[3], p.v[4], p.v[5]);
    });
}

void F_DrawTriangleColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<10>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<6>(a);
        const uint32_t c1 = PrimitiveColour(a, 6), c2 = PrimitiveColour(a, 7), c3 = PrimitiveColour(a, 8);
        GR_Draw_TriangleColour(c1, c2, c3, BuiltinBool(a, 9), p.v[0], p.v[1], p.v[2], p.v[3], p.v[4], p.v[5]);
    });
}

void F_DrawCircle(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<4>(argc, args, [](const RValue* a) {
        // Three floats are enough for a circle: the centre and a single radius. The ellipse
        // builtins take four values instead.
        const auto p = BuiltinFloats<3>(a);
        GR_Draw_Circle(BuiltinBool(a, 3), p.v[0], p.v[1], p.v[2]);
    });
}

void F_DrawCircleColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<6>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<3>(a);
        const uint32_t c1 = PrimitiveColour(a, 3), c2 = PrimitiveColour(a, 4);
        GR_Draw_CircleColour(c1, c2, BuiltinBool(a, 5), p.v[0], p.v[1], p.v[2]);
    });
}

void F_DrawEllipse(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<5>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        GR_Draw_Ellipse(BuiltinBool(a, 4), p.v[0], p.v[1], p.v[2], p.v[3]);
    });
}

void F_DrawEllipseColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<7>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        const uint32_t c1 = PrimitiveColour(a, 4), c2 = PrimitiveColour(a, 5);
        GR_Draw_EllipseColour2(c1, c2, BuiltinBool(a, 6), p.v[0], p.v[1], p.v[2], p.v[3]);
    });
}

void F_DrawArrow(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<5>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<5>(a);
        GR_Draw_Arrow(p.v[0], p.v[1], p.v[2], p.v[3], p.v[4]);
    });
}

void F_DrawButton(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<5>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        GR_Draw_Button(BuiltinBool(a, 4), p.v[0], p.v[1], p.v[2], p.v[3]);
    });
}

void F_DrawHealthbar(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<11>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<5>(a);
        const uint32_t back = PrimitiveColour(a, 5), low = PrimitiveColour(a, 6),
                       high = PrimitiveColour(a, 7);
        const int32_t direction = QxGetInt32(a, 8);
        const bool showBack = BuiltinBool(a, 9), showBorder = BuiltinBool(a, 10);
        // The script supplies only the two end colours. The middle one is blended from them with a
        // weight of 0.5, halfway between low and high, and is passed between them. The casts are
        // needed because Colour_Merge works on signed values while the draw call takes unsigned
        // ones.
        const uint32_t middle = uint32_t(Colour_Merge(int32_t(low), int32_t(high), 0.5f));
        GR_Draw_Healthbar(back, low, middle, high, direction, showBack, p.v[0], p.v[1], p.v[2], p.v[3],
                          p.v[4], showBorder);
    });
}

void F_DrawPath(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<4>(argc, args, [](const RValue* a) {
        const CPath* path = Path_Get(QxGetInt32(a, 0));
        // An index with no path reports an error and leaves the lambda, so the null pointer is
        // never dereferenced and nothing is drawn.
        if (path == nullptr) return QxError("Trying to drawn non-existing path.");
        const auto p = BuiltinFloats<2>(a, 1);
        if (BuiltinBool(a, 3)) {
            // With the flag set, the script's position is ignored and zeros are passed in its
            // place. With it clear, arguments 1 and 2 are handed to the path. For path 3 with 50,
            // 80 and a true flag, the call is Draw(true, 0, 0).
            path->Draw(true, 0.0f, 0.0f);
        } else {
            path->Draw(false, p.v[0], p.v[1]);
        }
    });
}

void F_DrawGetCirclePrecision(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The one builtin here that writes a result. The precision is widened to double because script
    // reals are stored that way.
    RValue_SetReal(&result, double(GR_Draw_GetCirclePrecision()));
}

void F_DrawSetCirclePrecision(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<1>(argc, args, [](const RValue* a) { GR_Draw_SetCirclePrecision(QxGetInt32(a, 0)); });
}

void F_DrawPrimitiveBegin(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The -1 fills the parameter where the textured form passes its texture value, so both forms
    // start a primitive through the same function.
    WithArgs<1>(argc, args, [](const RValue* a) { GR_Draw_PrimitiveBegin(QxGetInt32(a, 0), -1); });
}

void F_DrawPrimitiveBeginTexture(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<2>(argc, args, [](const RValue* a) {
        const int32_t kind = QxGetInt32(a, 0);
        // The texture value may be a pointer or an integer, so it is carried as 64 bits. Narrowing
        // it to 32 bits could cut off a pointer.
        GR_Draw_PrimitiveBegin(kind, int64_t(QxGetPtrOrInt(a, 1)));
    });
}

void F_DrawPrimitiveEnd(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    // Takes no arguments and no handle: the begin, vertex and end builtins are linked only by
    // state kept behind GR_Draw, so their call order matters.
    GR_Draw_PrimitiveEnd();
}

void F_DrawVertex(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<2>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<2>(a);
        GR_Draw_Vertex(p.v[0], p.v[1]);
    });
}

void F_DrawVertexColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<4>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<2>(a);
        const uint32_t colour = PrimitiveColour(a, 2);
        // The last argument stays a float and goes after the position, while the colour moves to
        // the front.
        GR_Draw_VertexColour(colour, p.v[0], p.v[1], QxGetFloat(a, 3));
    });
}

void F_DrawVertexTexture(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<4>(argc, args, [](const RValue* a) {
        // One read covers both pairs: indices 0 and 1 are the position, 2 and 3 the texture
        // coordinates.
        const auto p = BuiltinFloats<4>(a);
        GR_Draw_VertexTexture(p.v[0], p.v[1], p.v[2], p.v[3]);
    });
}

void F_DrawVertexTextureColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<6>(argc, args, [](const RValue* a) {
        const auto p = BuiltinFloats<4>(a);
        const uint32_t colour = PrimitiveColour(a, 4);
        GR_Draw_VertexTextureColour(colour, p.v[0], p.v[1], p.v[2], p.v[3], QxGetFloat(a, 5));
    });
}

namespace {

// Names with a colour part appear twice, once as "color" and once as "colour", and both rows point
// to the same function. A new coloured builtin therefore needs two rows. The 42 rows cover 31
// functions, 11 of them listed under both spellings.
constexpr BuiltinRoutineRow kPrimitiveRows[] = {
    {{"draw_point", 2}, F_DrawPoint},
    {{"draw_line", 4}, F_DrawLine},
    {{"draw_line_width", 5}, F_DrawLineWidth},
    {{"draw_rectangle", 5}, F_DrawRectangle},
    {{"draw_roundrect", 5}, F_DrawRoundRect},
    {{"draw_roundrect_ext", 5}, F_DrawRoundRectExt},
    {{"draw_triangle", 7}, F_DrawTriangle},
    {{"draw_circle", 4}, F_DrawCircle},
    {{"draw_ellipse", 5}, F_DrawEllipse},
    {{"draw_arrow", 5}, F_DrawArrow},
    {{"draw_button", 5}, F_DrawButton},
    {{"draw_healthbar", 11}, F_DrawHealthbar},
    {{"draw_path", 4}, F_DrawPath},
    {{"draw_point_color", 3}, F_DrawPointColour},
    {{"draw_point_colour", 3}, F_DrawPointColour},
    {{"draw_line_color", 6}, F_DrawLineColour},
    {{"draw_line_colour", 6}, F_DrawLineColour},
    {{"draw_line_width_color", 7}, F_DrawLineWidthColour},
    {{"draw_line_width_colour", 7}, F_DrawLineWidthColour},
    {{"draw_rectangle_color", 9}, F_DrawRectangleColour},
    {{"draw_rectangle_colour", 9}, F_DrawRectangleColour},
    {{"draw_roundrect_color", 7}, F_DrawRoundRectColour},
    {{"draw_roundrect_colour", 7}, F_DrawRoundRectColour},
    {{"draw_roundrect_color_ext", 7}, F_DrawRoundRectColourExt},
    {{"draw_roundrect_colour_ext", 7}, F_DrawRoundRectColourExt},
    {{"draw_triangle_color", 10}, F_DrawTriangleColour},
    {{"draw_triangle_colour", 10}, F_DrawTriangleColour},
    {{"draw_circle_color", 6}, F_DrawCircleColour},
    {{"draw_circle_colour", 6}, F_DrawCircleColour},
    {{"draw_ellipse_color", 7}, F_DrawEllipseColour},
    {{"draw_ellipse_colour", 7}, F_DrawEllipseColour},
    {{"draw_get_circle_precision", 0}, F_DrawGetCirclePrecision},
    {{"draw_set_circle_precision", 1}, F_DrawSetCirclePrecision},
    {{"draw_primitive_begin", 1}, F_DrawPrimitiveBegin},
    {{"draw_primitive_begin_texture", 2}, F_DrawPrimitiveBeginTexture},
    {{"draw_primitive_end", 0}, F_DrawPrimitiveEnd},
    {{"draw_vertex", 2}, F_DrawVertex},
    {{"draw_vertex_color", 4}, F_DrawVertexColour},
    {{"draw_vertex_colour", 4}, F_DrawVertexColour},
    {{"draw_vertex_texture", 4}, F_DrawVertexTexture},
    {{"draw_vertex_texture_color", 6}, F_DrawVertexTextureColour},
    {{"draw_vertex_texture_colour", 6}, F_DrawVertexTextureColour},
};
// Stops the build if a row is added or dropped without updating this number, which catches a
// spelling left out of a pair.
static_assert(std::size(kPrimitiveRows) == 42, "the group holds 42 builtins");

} // namespace

void Function_Primitive_Register() {
    // Passes the whole array in one call. The table has static storage, so its rows remain valid
    // for the life of the program.
    Function_AddRoutineRows(kPrimitiveRows);
}
