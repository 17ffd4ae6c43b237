// A hand-made game data image holding room records, for reads the assembler cannot produce.
#pragma once

#include <cstdint>
#include <cstring>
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
    uint32_t Size() const { return uint32_t(bytes.size()); }
    void Install() { GameData_SetImage(bytes.data(), Size()); }

    std::vector<uint8_t> bytes;
};
