// Game data files built chunk by chunk for the loader's tests: a FORM of chunks, strings first so
// that later chunks know their offsets, and the header chunk's words in each version layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Runner/GameData_Header.h"

namespace gameform {

// A game data file assembled chunk by chunk. Strings go first (in a STRG chunk) so their offsets are
// known to the chunks after them.
class Form {
public:
    Form() { m_bytes = {'F', 'O', 'R', 'M', 0, 0, 0, 0}; }

    // A STRG chunk; returns the offsets of the texts.
    std::vector<uint32_t> Strings(const std::vector<std::string>& texts) {
        std::vector<uint32_t> words{uint32_t(texts.size())};
        uint32_t at = uint32_t(m_bytes.size()) + 8 + 4 + 4 * uint32_t(texts.size());
        std::vector<uint32_t> offsets;
        std::vector<uint8_t> body;
        for (const std::string& t : texts) {
            words.push_back(at + uint32_t(body.size()));
            offsets.push_back(at + uint32_t(body.size()) + 4);
            const uint32_t n = uint32_t(t.size());
            body.insert(body.end(), reinterpret_cast<const uint8_t*>(&n),
                        reinterpret_cast<const uint8_t*>(&n) + 4);
            body.insert(body.end(), t.begin(), t.end());
            body.push_back(0);
            while (body.size() % 4 != 0) body.push_back(0);
        }
        std::vector<uint8_t> data(words.size() * 4);
        memcpy(data.data(), words.data(), data.size());
        data.insert(data.end(), body.begin(), body.end());
        Raw("STRG", data);
        return offsets;
    }
    // A chunk of words; returns its data offset.
    uint32_t Words(const char* tag, const std::vector<uint32_t>& words) {
        std::vector<uint8_t> data(words.size() * 4);
        if (!data.empty()) memcpy(data.data(), words.data(), data.size());
        return Raw(tag, data);
    }
    uint32_t Raw(const char* tag, const std::vector<uint8_t>& data) {
        m_bytes.insert(m_bytes.end(), tag, tag + 4);
        const uint32_t n = uint32_t(data.size());
        m_bytes.insert(m_bytes.end(), reinterpret_cast<const uint8_t*>(&n),
                       reinterpret_cast<const uint8_t*>(&n) + 4);
        const uint32_t at = uint32_t(m_bytes.size());
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return at;
    }
    // The offset the next chunk's data will have.
    uint32_t Next() const { return uint32_t(m_bytes.size()) + 8; }
    std::vector<uint8_t> Finish() {
        const uint32_t n = uint32_t(m_bytes.size()) - 8;
        memcpy(m_bytes.data() + 4, &n, 4);
        return m_bytes;
    }

private:
    std::vector<uint8_t> m_bytes;
};

struct HeaderSpec {
    int version = 17;
    uint32_t config = 0, project = 0, display = 0;
    uint32_t width = 640, height = 480, flags = 0;
    std::vector<uint32_t> rooms;
    float fps = 60.0f;
    uint32_t gameId = 77;
};

inline std::vector<uint32_t> HeaderWords(const HeaderSpec& h) {
    const int32_t countWord = GameHeader_RoomOrderWord(h.version);
    std::vector<uint32_t> w(size_t(countWord) + 1 + h.rooms.size() + (h.version >= 14 ? 11 : 0), 0);
    w[0] = uint32_t(h.version) << 8 | 1;
    w[2] = h.config;
    w[3] = 100000;
    w[4] = 5;
    w[5] = h.gameId;
    w[10] = h.project;
    w[15] = h.width;
    w[16] = h.height;
    w[17] = h.flags;
    if (h.version >= 10) w[25] = h.display;
    if (h.version >= 12) {
        w[28] = 0x11;
        w[29] = 0x22;
    }
    if (h.version >= 14) w[31] = 6502;
    w[size_t(countWord)] = uint32_t(h.rooms.size());
    for (size_t i = 0; i < h.rooms.size(); ++i) w[size_t(countWord) + 1 + i] = h.rooms[i];
    if (h.version >= 14) memcpy(&w.back(), &h.fps, 4);
    return w;
}

// A CODE chunk of one record named by the text at name, holding the words as its bytecode, in the
// record layout of the header version (the current one above 14). Returns the bytecode's offset.
inline uint32_t CodeChunk(Form& f, int version, uint32_t name, const std::vector<uint32_t>& code) {
    const uint32_t record = f.Next() + 8;
    std::vector<uint32_t> words{1, record, name, uint32_t(code.size() * 4)};
    if (version > 14) words.insert(words.end(), {0, 8, 0}); // counts, bytecode right after, start 0
    words.insert(words.end(), code.begin(), code.end());
    f.Words("CODE", words);
    return record + (version > 14 ? 20 : 8);
}

} // namespace gameform
