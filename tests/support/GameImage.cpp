/*
 * Assembles qxgame source in memory and gives tests the result as loaded tables, as file bytes or
 * as one entry's bytecode. Load hands the image to the game data tables in the order strings,
 * code, debug data, while the free functions leave those tables alone. The object keeps the
 * buffers because the tables are given pointers into them.
 */
#include "support/GameImage.h"

#include <cstring>

#include <gtest/gtest.h>

#include "Files/Code/VMBuffer.h"
#include "Files/Runner/GameData.h"
#include "qxgame/QxGame.h"

TestGameImage::~TestGameImage() {
    GameData_Free();
    VM_ShutdownHook();
}

uint32_t GameImageChunk(const std::vector<uint8_t>& image, const char* tag) {
    // Skips the 8-byte FORM header, then steps over each chunk's tag, size and data: a chunk at 8
    // with 20 bytes of data puts the next at 36.
    for (size_t at = 8; at + 8 <= image.size();) {
        uint32_t size;
        memcpy(&size, &image[at + 4], 4);
        if (memcmp(&image[at], tag, 4) == 0) return uint32_t(at + 8);
        at += 8 + size_t(size);
    }
    return 0;
}

uint32_t TestGameImage::Chunk(const char* tag) const {
    return GameImageChunk(game, tag);
}

bool TestGameImage::Load(const std::string& source, std::string* error) {
    qxgame::Image image;
    if (!qxgame::Assemble(source, &image, error)) return false;
    game = std::move(image.game);
    debug = std::move(image.debug);
    GameData_Free();
    GameData_SetImage(game.data(), uint32_t(game.size()));
    GameData_SetCurrentCodeLayout(true);
    auto size = [&](uint32_t data) {
        uint32_t n;
        // A chunk's size word sits directly before its data.
        memcpy(&n, &game[data - 4], 4);
        return n;
    };
    // An absent chunk is skipped; the first loader to fail stops the rest, and its message is
    // passed on.
    const bool ok = (Chunk("STRG") == 0 || GameData_LoadStrings(Chunk("STRG"), size(Chunk("STRG")))) &&
                    (Chunk("CODE") == 0 || GameData_LoadCode(Chunk("CODE"), size(Chunk("CODE")))) &&
                    (debug.empty() || GameData_LoadDebug(debug.data(), uint32_t(debug.size())));
    if (!ok) *error = GameData_GetError();
    return ok;
}

std::string AssembledGameData(const std::string& source) {
    qxgame::Image image;
    std::string error;
    if (!qxgame::Assemble(source, &image, &error)) {
        ADD_FAILURE() << error;
        return "";
    }
    return std::string(image.game.begin(), image.game.end());
}

std::vector<uint8_t> AssembledBytecode(const std::string& source, const std::string& code) {
    qxgame::Image image;
    std::string error;
    if (!qxgame::Assemble(source, &image, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    const std::vector<uint8_t>& g = image.game;
    const auto word = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= g.size()) memcpy(&v, &g[at], 4);
        return v;
    };
    const uint32_t chunk = GameImageChunk(g, "CODE");
    for (uint32_t i = 0, n = chunk != 0 ? word(chunk) : 0; i < n; ++i) {
        // Records are reached through the offset table after the count. With a record at 100 whose
        // word 3 holds 8, the bytecode starts at 100 + 12 + 8 = 120.
        const uint32_t record = word(chunk + 4 + 4 * i);
        const uint32_t name = word(record);
        if (name >= g.size() || code != reinterpret_cast<const char*>(&g[name])) continue;
        // {name, length, packed counts, bytecode position relative to word 3, start offset}
        const size_t at = size_t(record) + 12 + size_t(int32_t(word(record + 12)));
        const uint32_t length = word(record + 4);
        if (at + length <= g.size())
            return std::vector<uint8_t>(g.begin() + long(at), g.begin() + long(at + length));
    }
    ADD_FAILURE() << "no code " << code;
    return {};
}
