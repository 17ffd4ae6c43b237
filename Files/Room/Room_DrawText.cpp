/*
 * Draws text blocks and the text elements of layers, cutting overflowing text to its frame with
 * the stencil buffer. Layer_DrawText turns an element's placement into a temporary world matrix
 * and passes the rest to Text_DrawBlock, which lays the text out, measures it and opens a clip
 * only when wrapped text is too big. Clip levels share the static stack s_clip, which holds the
 * open frames and the render states to put back. A level must be closed under the world transform
 * it was opened with, because closing redraws the same quad to undo the marks.
 */
#include "Files/Room/Room_DrawText.h"

#include <cstring>
#include <optional>

#include "Files/Base/Matrix.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"

namespace {

// Render-state indices (the render-state manager's numbering) and values.
constexpr int kDepthWrite = 4, kAlphaTest = 5, kAlphaRef = 10, kAlphaFunc = 11, kColourWrite = 24;
constexpr int kStencilEnable = 25, kStencilPass = 28, kStencilFunc = 29, kStencilRef = 30;
constexpr uint32_t kOpKeep = 1, kOpZero = 2, kOpReplace = 3, kOpIncrement = 7, kOpDecrement = 8;
constexpr uint32_t kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5, kCmpAlways = 8;

// The states a clip changes, remembered in this order when the first level opens.
constexpr int kRemembered[] = {kStencilRef,   kStencilEnable, kStencilFunc, kStencilPass, kColourWrite,
                               kDepthWrite,   kAlphaTest,     kAlphaRef,    kAlphaFunc};
constexpr int kRememberedCount = int(sizeof kRemembered / sizeof kRemembered[0]);

constexpr int32_t kMaxLevels = 255; // the stencil's 8 bits
// Large but finite: 1048576 plus the 1 that FrameQuad adds is still exact in a float.
constexpr int32_t kUnbounded = 1 << 20; // the clip's extent along an unbounded side of the frame

const float kDrawTextIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct ClipLevel {
    int32_t width, height;
};

// The saved states are only meaningful while depth is above 0. Level n keeps its frame in levels[n
// - 1] so that closing can redraw exactly the quad that opening drew.
struct ClipStack {
    int32_t depth = 0;
    uint32_t saved[kRememberedCount] = {};
    ClipLevel levels[kMaxLevels] = {};
};
ClipStack s_clip;

// Looks a state up by its number, not its position in the table; a state missing from kRemembered
// reads as 0, so any new state the clip changes has to be added there.
uint32_t Saved(int state) {
    for (int i = 0; i < kRememberedCount; ++i)
        if (kRemembered[i] == state) return s_clip.saved[i];
    return 0;
}

void Set(int state, uint32_t value) {
    g_RenderStateManager.SetRenderState(state, value);
}

// The frame quad must not mark pixels the draw would not cover: the alpha test keeps its own
// setting when the game had one.
void AlphaTestForQuad() {
    if (Saved(kAlphaTest) != 0) return;
    // With reference 0 and "greater", the opaque white quad passes at alpha 255.
    Set(kAlphaTest, 1);
    Set(kAlphaRef, 0);
    Set(kAlphaFunc, kCmpGreater);
}

// The states of drawing inside level n: the stencil holds at least n there.
void InsideStates(int32_t level) {
    Set(kStencilRef, uint32_t(level));
    // The reference is the left operand: at level 2 the test is 2 <= stencil, so pixels holding 2
    // or more pass and those holding 0 or 1 are rejected.
    Set(kStencilFunc, kCmpLessEqual);
    Set(kStencilPass, kOpKeep);
    // The remembered mask is used instead of switching everything on, so channels the caller had
    // masked off stay masked inside the clip.
    Set(kColourWrite, Saved(kColourWrite));
    Set(kDepthWrite, Saved(kDepthWrite));
    // Undoes AlphaTestForQuad, which changed these three states only under this same condition.
    if (Saved(kAlphaTest) == 0) {
        Set(kAlphaTest, 0);
        Set(kAlphaRef, Saved(kAlphaRef));
        Set(kAlphaFunc, Saved(kAlphaFunc));
    }
}

// (0, 0)..(width + 1, height + 1) in white at the current depth, flushed.
void FrameQuad(const ClipLevel& frame) {
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    static_assert(sizeof(Vertex) == 16, "position-and-colour vertices are 16 bytes");
    const float r = float(frame.width) + 1.0f, b = float(frame.height) + 1.0f, z = GR_GetDepth();
    auto* v = static_cast<Vertex*>(Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 6));
    // Without vertices no quad is drawn, but the flush below still runs.
    if (v != nullptr) {
        const uint32_t white = 0xFFFFFFFFu;
        v[0] = {0.0f, 0.0f, z, white};
        v[1] = {r, 0.0f, z, white};
        v[2] = {r, b, z, white};
        v[3] = {r, b, z, white};
        v[4] = {0.0f, b, z, white};
        v[5] = {0.0f, 0.0f, z, white};
    }
    // The quad has to reach the device while the marking states are set; the callers change them
    // straight afterwards.
    Graphics::FlushBatch();
}

// The element's transform, built from only the parts that differ from identity; false when all do
// not.
bool ElementTransform(const CLayerTextElement* e, float* out) {
    float m[16], part[16], product[16];
    std::memcpy(m, kDrawTextIdentity, sizeof m);
    bool any = false;
    auto apply = [&](const float* p) {
        // Each part is multiplied on the right, so the parts act on a point in the order they are
        // applied: origin, scale, rotation, position. With origin (10, 0), scale 2, no rotation
        // and position (100, 50), the point (15, 0) becomes (5, 0), then (10, 0), then (110, 50).
        Matrix_Multiply(product, m, p);
        std::memcpy(m, product, sizeof m);
        any = true;
    };
    if (e->m_xorigin != 0.0f || e->m_yorigin != 0.0f) {
        std::memcpy(part, kDrawTextIdentity, sizeof part);
        part[12] = -e->m_xorigin;
        part[13] = -e->m_yorigin;
        apply(part);
    }
    if (e->m_xscale != 1.0f || e->m_yscale != 1.0f) {
        std::memcpy(part, kDrawTextIdentity, sizeof part);
        part[0] = e->m_xscale;
        part[5] = e->m_yscale;
        apply(part);
    }
    if (e->m_angle != 0.0f) {
        Matrix_BuildRotationZ(part, e->m_angle);
        apply(part);
    }
    if (e->m_x != 0.0f || e->m_y != 0.0f) {
        std::memcpy(part, kDrawTextIdentity, sizeof part);
        part[12] = e->m_x;
        part[13] = e->m_y;
        apply(part);
    }
    std::memcpy(out, m, sizeof m);
    return any;
}

// Puts a transform in front of the current world matrix for its lifetime, so points pass through
// the transform first and the previous world second. Copying is disabled because each object
// restores the matrix it saved.
class WorldScope {
public:
    explicit WorldScope(const float* transform) {
        Graphics::GetMatrix(MATRIX_WORLD, m_saved);
        float world[16];
        Matrix_Multiply(world, transform, m_saved);
        Graphics::SetMatrix(MATRIX_WORLD, world);
    }
    ~WorldScope() { Graphics::SetMatrix(MATRIX_WORLD, m_saved); }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;

private:
    float m_saved[16];
};

} // namespace

void TextClip_Open(int32_t frameWidth, int32_t frameHeight) {
    if (s_clip.depth >= kMaxLevels) return;
    if (s_clip.depth == 0) {
        // Only the first level reads the states; at deeper levels they already hold the clip's own
        // values.
        for (int i = 0; i < kRememberedCount; ++i) s_clip.saved[i] = g_RenderStateManager.GetRenderState(kRemembered[i]);
        Set(kStencilEnable, 1);
    }
    const int32_t level = ++s_clip.depth;
    const ClipLevel frame{frameWidth, frameHeight};
    s_clip.levels[level - 1] = frame;
    // Mark the frame: the first level writes 1 wherever the quad lands, a deeper one raises the
    // enclosing level's value by one inside it.
    Set(kStencilRef, uint32_t(level == 1 ? 1 : level - 1));
    // A deeper level marks only pixels that hold the enclosing value, so nested clips intersect.
    // Opening level 2 compares with 1 and raises 1 to 2; a pixel outside level 1 holds 0, fails
    // the test and stays 0.
    Set(kStencilFunc, level == 1 ? kCmpAlways : kCmpEqual);
    Set(kStencilPass, level == 1 ? kOpReplace : kOpIncrement);
    // With colour and depth writes off, the quad leaves its trace in the stencil alone.
    Set(kColourWrite, 0);
    Set(kDepthWrite, 0);
    AlphaTestForQuad();
    FrameQuad(frame);
    InsideStates(level);
}

void TextClip_Close() {
    if (s_clip.depth <= 0) return;
    // Text still in the batch must be drawn under the inside states before they change.
    Graphics::FlushBatch();
    const int32_t level = s_clip.depth;
    // Unmark: the frame goes back to the enclosing level's value (0 after the first level).
    Set(kStencilRef, uint32_t(level));
    Set(kStencilFunc, kCmpEqual);
    Set(kStencilPass, level == 1 ? kOpZero : kOpDecrement);
    Set(kColourWrite, 0);
    Set(kDepthWrite, 0);
    AlphaTestForQuad();
    // The stored frame is used so that the pixels raised on opening are the ones lowered here:
    // closing level 2 turns 2 back into 1.
    FrameQuad(s_clip.levels[level - 1]);
    s_clip.depth = level - 1;
    if (s_clip.depth > 0) {
        InsideStates(s_clip.depth);
        return;
    }
    // Includes the stencil enable, so the stencil test ends up as it was before the first level.
    for (int i = 0; i < kRememberedCount; ++i) Set(kRemembered[i], s_clip.saved[i]);
}

int32_t TextClip_Depth() {
    return s_clip.depth;
}

TextClipScope::TextClipScope(int32_t frameWidth, int32_t frameHeight) {
    TextClip_Open(frameWidth, frameHeight);
}

TextClipScope::~TextClipScope() {
    TextClip_Close();
}

void Text_DrawBlock(const char* text, int32_t font, uint32_t colour, int32_t alignment, bool wrap,
                    const FontEffects* effects, float alpha, int32_t frameWidth, int32_t frameHeight, float charSpacing,
                    float lineSpacing, float paragraphSpacing, bool fromSequence) {
    if (text == nullptr) return;
    // Declared before the clip, so it is destroyed after it: the clip closes first, then the font,
    // colour and alpha return.
    const TextStateScope keep;
    GR_Text_SetFont(font);
    GR_Draw_SetAlpha(double(alpha));
    GR_Draw_SetColour(colour);
    TextLineList lines;
    float width = 0.0f, height = 0.0f;
    GR_Text_LayoutTextElement(text, &lines, frameWidth, frameHeight, alignment, wrap ? 1 : 0, charSpacing, lineSpacing,
                              paragraphSpacing, &width, &height);
    // An unbounded (negative) side of the frame neither overflows nor clips.
    const bool wide = frameWidth >= 0 && width > float(frameWidth) + 2.0f;
    // For a frame height of 100, a layout 102 high is left unclipped and one 102.5 high counts as
    // too tall.
    const bool tall = frameHeight >= 0 && height > float(frameHeight) + 2.0f;
    // Stays empty when nothing overflows, which spares the two quads and the state changes. When
    // filled, it closes as the function returns, after the layout has been drawn.
    std::optional<TextClipScope> clip;
    if (wrap && (wide || tall))
        clip.emplace(frameWidth >= 0 ? frameWidth : kUnbounded, frameHeight >= 0 ? frameHeight : kUnbounded);
    GR_Text_DrawLayout(&lines, effects, fromSequence ? 1 : 0, 0.0f, 0.0f, charSpacing);
}

void Layer_DrawText(const float*, CLayer*, CLayerElement* element) {
    const auto* e = static_cast<const CLayerTextElement*>(element);
    if (e->m_pText == nullptr) return;
    float transform[16];
    std::optional<WorldScope> world;
    // An identity transform leaves the world matrix untouched. Otherwise the scope outlives the
    // call below, so a clip opened there also closes under this matrix.
    if (ElementTransform(e, transform)) world.emplace(transform);
    // The mask drops the top byte of the blend value; opacity travels separately as the alpha
    // argument.
    Text_DrawBlock(e->m_pText, e->m_font, e->m_blend & 0xFFFFFFu, e->m_alignment, e->m_wrap, nullptr, e->m_alpha,
                   Room_ClampToInt(double(e->m_frameWidth)), Room_ClampToInt(double(e->m_frameHeight)),
                   e->m_charSpacing, e->m_lineSpacing, 0.0f, false);
}
