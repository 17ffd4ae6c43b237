// The game's untextured drawing: points, lines, thick lines, triangles, rectangles, ellipses and
// circles, rounded rectangles, arrows, buttons, health bars, and the clears. Every shape writes its
// vertices straight into the vertex batch with the white-pixel texture, so consecutive shapes of
// one primitive type and layout share a draw call. Colours without alpha take g_DrawAlpha; z is
// g_DrawDepth. Points, lines, triangles, arrows, buttons and outlines sit 0.01 right and down of
// their coordinates so they land inside pixels; filled rectangles and bars reach one whole pixel
// further. Main thread only.
#pragma once

#include <cstdint>

// Clears (each flushes the batch first). Draw_Clear: colour (with alpha), depth to 1, stencil to 0.
void GR_Draw_Clear(uint32_t colour);
void GR_Draw_ClearAlpha(uint32_t colour, double alpha);
void GR_Draw_ClearStencil(int32_t value);
void GR_Draw_ClearDepth(float depth);
void GR_Draw_ClearExt(bool clearColour, uint32_t colour, bool clearDepth, bool clearStencil, int32_t stencil,
                      float depth);

void GR_Draw_Point(float x, float y);
void GR_Draw_PointColour(uint32_t colour, float x, float y);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_LineColour(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2);
// Two triangles across the line, width wide; nothing when the ends coincide.
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void GR_Draw_LineWidthColour(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2,
                             float width);
void GR_Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3);
void GR_Draw_TriangleColour(uint32_t colour1, uint32_t colour2, uint32_t colour3, bool outline, float x1, float y1,
                            float x2, float y2, float x3, float y3);
void GR_Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2);
// Colours 1 to 4 at the corners (left, top), (right, top), (right, bottom), (left, bottom).
void GR_Draw_RectangleColour(uint32_t colour1, uint32_t colour2, uint32_t colour3, uint32_t colour4, bool outline,
                             float x1, float y1, float x2, float y2);
// Centre and edge colours are whole colour words (alpha included).
void GR_Draw_EllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_EllipseColour2(uint32_t colour1, uint32_t colour2, bool outline, float x1, float y1, float x2,
                            float y2);
void GR_Draw_Circle(bool outline, float x, float y, float r);
void GR_Draw_CircleColour(uint32_t colour1, uint32_t colour2, bool outline, float x, float y, float r);
void GR_Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight);
void GR_Draw_RoundRectColour(uint32_t colour1, uint32_t colour2, bool outline, float x1, float y1, float x2,
                             float y2, float cornerWidth, float cornerHeight);
// A line with a head of headSize (at most the line's length); nothing for a zero length.
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float headSize);
void GR_Draw_Button(bool up, float x1, float y1, float x2, float y2);
// direction: 1 from the right, 2 from the top, 3 from the bottom, any other from the left; amount
// 0..100.
void GR_Draw_Healthbar(uint32_t backColour, uint32_t lowColour, uint32_t middleColour, uint32_t highColour,
                       int32_t direction, bool showBack, float x1, float y1, float x2, float y2, double amount,
                       bool showBorder);
