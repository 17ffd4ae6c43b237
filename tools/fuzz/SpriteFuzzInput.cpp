/*
 * Turns one settings byte and the bytes after it into a sprite load, by LoadFromFile for text or
 * DecodeImage for a file's bytes, and then checks the result. Each frame that comes back as a
 * bitmap must have the sprite's own width and height. A broken rule aborts, so the fuzzer records
 * it.
 */
#include "fuzz/SpriteFuzzInput.h"

#include <cstdlib>
#include <string>

#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Main.h"

bool SpriteFuzz_OneInput(const uint8_t* data, size_t size) {
    if (size < 1) return false;
    const uint8_t settings = data[0];
    CSprite::LoadSettings s;
    s.frames = 1 + (settings & 7);
    s.precise = (settings & 8) != 0;
    s.removeBackground = (settings & 16) != 0;
    s.smooth = (settings & 32) != 0;
    s.plainCopy = !s.removeBackground;
    CSprite sprite;
    bool loaded = false;
    if ((settings & 64) != 0) {
        // LoadFromFile gets this as a C string, so a zero byte in the input ends the text there.
        const std::string text = "data:," + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
        loaded = sprite.LoadFromFile(text.c_str(), s);
    } else {
        loaded = sprite.DecodeImage(data + 1, uint32_t(size - 1), s);
    }
    if (!loaded) {
        if (sprite.m_frameCount != 0 && sprite.m_bitmapCount != 0) std::abort();
        return false;
    }
    if (sprite.m_bitmapCount != sprite.m_frameCount) std::abort();
    for (int32_t i = 0; i < sprite.m_frameCount; ++i) {
        TBitmap* frame = sprite.FrameToTBitmap(i);
        if (frame == nullptr) continue; // a frame kept as compressed data
        if (frame->GetWidth() != sprite.m_width || frame->GetHeight() != sprite.m_height) std::abort();
        delete frame;
    }
    return true;
}
