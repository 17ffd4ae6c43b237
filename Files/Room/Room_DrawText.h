// Text elements of layers, and the framed text block they (and sequence text tracks) draw through:
// laid out in its frame and, when wrapped text overflows the frame, clipped to it with the stencil
// buffer.
//
// Clips nest: each level marks its frame inside the enclosing one in the stencil buffer (level n
// leaves the value n inside its frame) and the text passes only where the value is at least n. The
// render states the clip changes (stencil reference, test, function and pass operation, colour and
// depth writes, alpha test with its reference and function: states 30, 25, 29, 28, 24, 4, 5, 10, 11)
// are remembered when the first level opens and come back when the last one closes, also when an
// error unwinds through the text. Main thread only.
#pragma once

#include <cstdint>

class CLayer;
struct CLayerElement;
struct FontEffects;

// Kind 9: nothing without text. The element's origin, scales, angle and position build a world
// transform (only the parts that differ from identity) for the draw, restored afterwards; the block
// is then drawn at the origin with the element's font, blend colour, alignment, wrap flag, alpha,
// frame (whole numbers, -1 unbounded), character and line spacing.
void Layer_DrawText(const float* rect, CLayer* layer, CLayerElement* element);

// The framed text at (0, 0) of the current world transform: the draw font, colour and alpha are set
// from the arguments and put back afterwards (however the draw ends). Wrapped text whose laid-out
// size exceeds the frame by more than 2 pixels either way is clipped to (0, 0)..(frame + 1). A
// negative side is unbounded: it neither overflows nor limits the clip.
void Text_DrawBlock(const char* text, int32_t font, uint32_t colour, int32_t alignment, bool wrap,
                    const FontEffects* effects, float alpha, int32_t frameWidth, int32_t frameHeight, float charSpacing,
                    float lineSpacing, float paragraphSpacing, bool fromSequence);

// The clip stack, open while a level's contents draw. Open marks the frame (0, 0)..(width + 1,
// height + 1) and sets the states for drawing inside it; Close unmarks it and restores the enclosing
// level's states (or, after the last level, the remembered ones).
void TextClip_Open(int32_t frameWidth, int32_t frameHeight);
void TextClip_Close();
int32_t TextClip_Depth();

// Opens a clip level for its lifetime.
class TextClipScope {
public:
    TextClipScope(int32_t frameWidth, int32_t frameHeight);
    ~TextClipScope();
    TextClipScope(const TextClipScope&) = delete;
    TextClipScope& operator=(const TextClipScope&) = delete;
};
