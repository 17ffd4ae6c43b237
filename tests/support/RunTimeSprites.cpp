/*
 * Builds test images, reads sprite pixels back and collects the image events one pump of the HTTP
 * queue delivers. For the pump, the event call is replaced by a recorder that copies each event's
 * map into a list shared through s_events. RunTimeSpriteTables empties the tables and requests
 * around a test.
 */
#include "support/RunTimeSprites.h"

#include <cstring>

#include "Files/Graphics/TextureLoadManager.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Room/Room.h"
#include "support/PngWriter.h"
#include "support/RegisteredBuiltins.h"

std::string RunTimePng(int width, int height, const std::function<Rgba8(int, int)>& colour) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba8 c = colour(x, y);
            rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
        }
    return EncodePNG_RGBA(width, height, rgba);
}

Rgba8 BitmapPixel(const CSprite* sprite, int frame, int x, int y) {
    const CBitmap32* b = sprite->m_ppBitmaps[frame];
    const uint32_t p = b->pixels[size_t(y) * size_t(b->width) + size_t(x)];
    // The pixel word holds alpha in its top byte, then red, green and blue: 0x80FF4020 gives r
    // 255, g 64, b 32, a 128.
    return Rgba8{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)};
}

TBitmap* SolidTBitmap(int width, int height, Rgba8 colour) {
    TBitmap* t = TBitmap_Create();
    t->SetFormat(7);
    t->SetWidth(width);
    t->SetHeight(height);
    uint8_t* first = t->Lock(0, nullptr, nullptr);
    // Writes all rows as one run of 4-byte pixels, which relies on rows having no padding between
    // them.
    for (int i = 0; i < width * height; ++i) memcpy(first + 4 * i, &colour, 4);
    t->Unlock();
    return t;
}

namespace {

std::vector<ImageEvent>* s_events = nullptr;

void Record(int64_t, int32_t, int32_t subtype) {
    // Ignores events outside a pump, other subtypes and events without a map.
    if (s_events == nullptr || subtype != ASYNC_EVENT_IMAGE_LOADED || g_AsyncLoadMap < 0) return;
    s_events->push_back({DsMapText(g_AsyncLoadMap, "filename"), DsMapReal(g_AsyncLoadMap, "id"),
                         DsMapReal(g_AsyncLoadMap, "http_status"), DsMapReal(g_AsyncLoadMap, "status")});
}

} // namespace

std::vector<ImageEvent> PumpImageEvents() {
    std::vector<ImageEvent> events;
    const IOEventCalls savedIo = g_IOEventCalls;
    const AsyncCalls savedAsync = g_AsyncCalls;
    g_IOEventCalls.raiseEventInPass = Record;
    g_AsyncCalls.sequenceRoomEvent = nullptr;
    // Points at a local vector, so it is cleared again as soon as the pump returns.
    s_events = &events;
    Http_ProcessCompleted();
    s_events = nullptr;
    g_IOEventCalls = savedIo;
    g_AsyncCalls = savedAsync;
    return events;
}

RunTimeSpriteTables::RunTimeSpriteTables() {
    Async_FreeAll();
    Sprite_ResetTable();
    GR_Texture_ClearTable();
    // Must come before DropAll, which is called through the manager's global pointer.
    TextureLoadManager_Create();
    g_pTextureLoadManager->DropAll();
    Sprite_InstallLoadCalls();
}

RunTimeSpriteTables::~RunTimeSpriteTables() {
    if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->DropAll();
    Http_Shutdown();
    Async_FreeAll();
    Sprite_ResetTable();
    GR_Texture_FreeAll();
}
