// The debugger's image request (18) over a real GL context (Xvfb): a texture on the device comes back
// whole, as the renderer reads it; a surface comes back through its framebuffer; a texture or surface
// that is not on the device answers -1; and the game state's texture list names the live textures and
// surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugLink_Sections.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureTable.h"
#include "Platform/MemoryManager.h"
#include "support/DebuggerClient.h"
#include "support/LoopbackSockets.h"

namespace debuggerimages_test {

using Bytes = std::vector<uint8_t>;

class DebuggerImagesTest : public GraphicsTest {
protected:
    // The reply's payload (after marker, length and command) to one image request.
    static DebuggerReply AskImages(const std::vector<std::pair<uint32_t, bool>>& images) {
        Bytes payload;
        DebuggerClient::PutU32(&payload, uint32_t(images.size()));
        for (const auto& [id, texture] : images) {
            DebuggerClient::PutU32(&payload, id);
            DebuggerClient::PutU32(&payload, texture ? 1 : 0);
        }
        const Bytes packet = DebuggerClient::Packet(kDebugCommandImages, payload);
        Buffer_Standard reply(64, BUFFER_GROW, 1);
        ProcessDebugPacket(nullptr, &reply, packet.data(), int32_t(packet.size()));
        return DebuggerReply(Bytes(reply.Data(), reply.Data() + reply.Position()), 12);
    }
};

TEST_F(DebuggerImagesTest, TexturesOnTheDeviceComeBackWholeAndOthersAnswerMinusOne) {
    if (!Ready()) return;
    ASSERT_TRUE(StartDevice());
    std::vector<uint8_t> pixels(4 * 3 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    const int32_t texture = GR_Texture_CreateFromPixels(4, 3, pixels.data(), uint32_t(pixels.size()), 6, 0);
    ASSERT_GE(texture, 0);
    GR_Texture_SetStageTexture(texture); // binding puts it on the device
    GLTexture* native = GR_Texture_GetEntry(texture)->native;
    ASSERT_NE(native, nullptr);
    const int32_t w = native->width, h = native->height;
    uint8_t* expected = Graphics::ReadTextureRect(native, 0, 0, w, h);
    ASSERT_NE(expected, nullptr);
    const Bytes want(expected, expected + size_t(w) * size_t(h) * 4);
    QxFree(expected);

    const int32_t surface = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_GE(surface, 0);
    const int32_t gone = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_GE(gone, 0);
    GR_Texture_Free(GR_Surface_Get(gone)->texture); // its texture is no longer on the device

    DebuggerReply r = AskImages(
        {{uint32_t(texture), true}, {uint32_t(surface), false}, {uint32_t(gone), false}, {9999, true}});
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.S32(), texture);
    EXPECT_EQ(r.S32(), -1) << "a texture has no surface";
    EXPECT_EQ(r.U32(), uint32_t(w));
    EXPECT_EQ(r.U32(), uint32_t(h));
    EXPECT_EQ(r.U32(), uint32_t(w * h * 4));
    EXPECT_EQ(r.Take(size_t(w) * size_t(h) * 4), want) << "the bytes the renderer reads";
    EXPECT_EQ(r.S32(), GR_Surface_Get(surface)->texture);
    EXPECT_EQ(r.S32(), surface);
    EXPECT_EQ(r.U32(), 8u);
    EXPECT_EQ(r.U32(), 8u);
    EXPECT_EQ(r.U32(), 256u);
    r.Take(256);
    EXPECT_EQ(r.S32(), -1) << "a surface whose texture is not on the device";
    EXPECT_EQ(r.S32(), -1) << "no such texture";
    EXPECT_EQ(r.Left(), 0u);

    // The texture list of the game state names them.
    Buffer_Standard list(64, BUFFER_GROW, 1);
    Debug_WriteTextureList(&list, true);
    DebuggerReply l(Bytes(list.Data(), list.Data() + list.Position()));
    const uint32_t textures = l.U32();
    std::vector<int32_t> indices;
    for (uint32_t i = 0; i < textures; ++i) indices.push_back(l.S32());
    EXPECT_NE(std::find(indices.begin(), indices.end(), texture), indices.end());
    EXPECT_EQ(l.U32(), 2u) << "two surfaces";
    EXPECT_EQ(l.S32(), surface);
    EXPECT_EQ(l.S32(), GR_Surface_Get(surface)->texture);
    GR_Surface_FreeAll();
    GR_Texture_Free(texture);
}

TEST_F(DebuggerImagesTest, NothingIsReadWithoutAReadyDevice) {
    if (!Ready()) return;
    DebuggerReply r = AskImages({{0, true}, {0, false}});
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.S32(), -1);
    EXPECT_EQ(r.S32(), -1);
    EXPECT_EQ(r.Left(), 0u);
}

} // namespace debuggerimages_test
