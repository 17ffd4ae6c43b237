// A hand-made game data image holding room records, for reads the assembler cannot produce.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/GameImage.h"

class RecordImage {
public:
    RecordImage() { Word(0), Word(0); } // nothing is ever at offset 0
    uint32_t Word(uint32_t w) {
        const uint32_t at = Size();
        bytes.resize(bytes.size() + 4);
        memcpy(bytes.data() + at, &w, 4);
        return at;
    }
    uint32_t Float(float f) {
        uint32_t w;
        memcpy(&w, &f, 4);
        return Word(w);
    }
    void Put(uint32_t at, uint32_t w) { memcpy(bytes.data() + at, &w, 4); }
    uint32_t Text(const char* text) {
        const uint32_t at = Size();
        const size_t n = strlen(text) + 1;
        bytes.insert(bytes.end(), text, text + n);
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        return at;
    }
    // A list of offsets (count first); returns its offset.
    uint32_t List(const std::vector<uint32_t>& entries) {
        const uint32_t at = Word(uint32_t(entries.size()));
        for (uint32_t e : entries) Word(e);
        return at;
    }
    // An empty 100-byte record named name; returns its offset.
    uint32_t Record(const char* name, uint32_t flags) {
        const uint32_t text = Text(name);
        const uint32_t at = Size();
        for (int i = 0; i < 25; ++i) Word(0);
        Put(at, text);
        Put(at + 8, 320);
        Put(at + 12, 200);
        Put(at + 16, 60);
        Put(at + 32, uint32_t(-1));
        Put(at + 36, flags);
        return at;
    }
    uint32_t InstanceRecord(int32_t x, int32_t y, int32_t object, int32_t id, float scale, uint32_t colour) {
        const uint32_t at = Word(uint32_t(x));
        Word(uint32_t(y));
        Word(uint32_t(object));
        Word(uint32_t(id));
        Word(uint32_t(-1));
        Float(scale);
        Float(scale * 2.0f);
        Float(0.5f);
        Word(3);
        Word(colour);
        Float(45.0f);
        Word(uint32_t(-1));
        return at;
    }
    // Raw bytes, padded to a word; returns their offset.
    uint32_t Bytes(const std::vector<uint8_t>& raw) {
        const uint32_t at = Size();
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        return at;
    }
    // The one copy of a text (entries that name the same text share its offset); 0 for null.
    uint32_t Interned(const char* text) {
        if (text == nullptr) return 0;
        auto found = m_interned.find(text);
        if (found != m_interned.end()) return found->second;
        const uint32_t at = Text(text);
        m_interned[text] = at;
        return at;
    }
    // An effect property entry of a layer record: property type, parameter name, value (null: none).
    struct Property {
        uint32_t type;
        const char* name;
        const char* value;
    };
    // A layer record: name (null: none), id, type, depth, offsets 1.5 and 2.5, speeds 0.25 and -0.5,
    // visible, effect enabled, the effect type name (null: none) and its property entries, then the
    // contents words of its type. Texts are interned. Returns its offset.
    uint32_t Layer(const char* name, int32_t id, int32_t type, int32_t depth, const std::vector<uint32_t>& contents,
                   const char* effect = nullptr, const std::vector<Property>& properties = {}) {
        const uint32_t nameAt = Interned(name), effectAt = Interned(effect);
        std::vector<uint32_t> entries;
        for (const Property& p : properties) {
            entries.push_back(p.type);
            entries.push_back(Interned(p.name));
            entries.push_back(Interned(p.value));
        }
        const uint32_t at = Word(nameAt);
        Word(uint32_t(id));
        Word(uint32_t(type));
        Word(uint32_t(depth));
        Float(1.5f);
        Float(2.5f);
        Float(0.25f);
        Float(-0.5f);
        Word(1);
        Word(1);
        Word(effectAt);
        Word(uint32_t(properties.size()));
        for (uint32_t w : entries) Word(w);
        for (uint32_t w : contents) Word(w);
        return at;
    }
    uint32_t Size() const { return uint32_t(bytes.size()); }
    void Install() { GameData_SetImage(bytes.data(), Size()); }

    std::vector<uint8_t> bytes;

private:
    std::map<std::string, uint32_t> m_interned;
};
