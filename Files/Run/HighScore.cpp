/*
 * Holds the score table in static slots that own heap copies of their names, and turns it into a
 * save-file image and back. Insertion keeps the order by shifting lower slots down and is what
 * marks the table changed; saving does nothing without that mark. Loading overwrites slots and
 * clears the mark, so the one-time load has to come before the first insertion, or that insertion
 * can be lost.
 */
#include "Files/Run/HighScore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Value/Code_String.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/ByteOrder.h"

namespace {

constexpr const char* kFileName = "hiscore.dat";
constexpr const char* kDefaultName = "<nobody>";
constexpr uint8_t kPad = 0xF0;

struct Slot {
    char* name; // owned; null: no name
    int32_t score;
};

Slot s_slots[HIGHSCORE_SLOTS] = {};
bool s_changed = false;
bool s_loaded = false;
int32_t s_lastPosition = 0;

// The old string is freed before the new one is copied, so `name` must not point into the slot's
// own name.
void SetName(Slot& slot, const char* name) {
    QxFree(slot.name);
    slot.name = name != nullptr ? QxStrDup(name) : nullptr;
}

bool ValidPlace(int32_t place) {
    return place >= 1 && place <= HIGHSCORE_SLOTS;
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

// Rounds up to a multiple of 4: 5 gives 8, while 8 stays 8.
uint32_t Padded(uint32_t n) {
    return (n + 3u) & ~3u;
}

// Reads the slot records of an image already checked for its header; stops at the first that does
// not fit.
void ReadSlots(const uint8_t* data, uint32_t size) {
    uint32_t at = 8;
    for (Slot& slot : s_slots) {
        // `at` never passes `size`: the caller ensures at least 8 bytes and each record is checked
        // before `at` moves, so this unsigned subtraction cannot wrap.
        if (size - at < 4) return;
        const uint32_t length = ReadLE32(data + at);
        if (length > HIGHSCORE_NAME_MAX) {
            SetName(slot, nullptr);
            return;
        }
        const uint32_t padded = Padded(length);
        // The name and the score are checked together, so a cut record changes nothing in its
        // slot. A 5-byte name needs 8 + 4 bytes after its length field.
        if (size - at - 4 < padded + 4) return;
        at += 4;
        if (length == 0) {
            SetName(slot, nullptr);
        } else {
            char name[HIGHSCORE_NAME_MAX + 1];
            std::memcpy(name, data + at, length);
            name[length] = '\0';
            SetName(slot, name);
        }
        at += padded;
        slot.score = int32_t(ReadLE32(data + at));
        at += 4;
    }
}

} // namespace

void HighScore_Reset() {
    for (Slot& slot : s_slots) {
        SetName(slot, kDefaultName);
        slot.score = 0;
    }
}

void HighScore_Clear() {
    s_loaded = true;
    HighScore_Reset();
}

void HighScore_LoadOnce() {
    if (s_loaded) return;
    // Marked before the read, so a missing or rejected file is not tried again on later calls.
    s_loaded = true;
    HighScore_Load();
}

void HighScore_Add(const char* name, int32_t score) {
    // Equal scores are passed over, so the earlier entry ranks higher: 70 put into 90, 70, 50
    // takes index 2.
    int32_t at = 0;
    while (at < HIGHSCORE_SLOTS && s_slots[at].score >= score) ++at;
    if (at == HIGHSCORE_SLOTS) return;
    s_lastPosition = at;
    // Only the name dropping out is freed. The shift copies pointers, so afterwards the slot at
    // `at` shares its name with the next one and must be overwritten, not freed.
    QxFree(s_slots[HIGHSCORE_SLOTS - 1].name);
    for (int32_t i = HIGHSCORE_SLOTS - 1; i > at; --i) s_slots[i] = s_slots[i - 1];
    s_slots[at].name = name != nullptr ? QxStrDup(name) : nullptr;
    s_slots[at].score = score;
    s_changed = true;
}

int32_t HighScore_GetValue(int32_t place) {
    return ValidPlace(place) ? s_slots[place - 1].score : 0;
}

const char* HighScore_GetName(int32_t place) {
    if (!ValidPlace(place) || s_slots[place - 1].name == nullptr) return "";
    return s_slots[place - 1].name;
}

int32_t HighScore_LastPosition() {
    return s_lastPosition;
}

bool HighScore_Changed() {
    return s_changed;
}

void HighScore_Load() {
    s_changed = false;
    int32_t size = 0;
    uint8_t* data = LoadSave_ReadSaveFile(kFileName, &size);
    if (data == nullptr) return;
    // Only the bytes the header claims are read, and only when the file holds them all.
    if (size >= 8 && std::memcmp(data, "HISC", 4) == 0) {
        const uint32_t stored = ReadLE32(data + 4);
        if (stored >= 8 && stored <= uint32_t(size)) ReadSlots(data, stored);
    }
    QX_FREE(data);
}

void HighScore_Save() {
    if (!s_changed) return;
    s_changed = false;
    std::vector<uint8_t> out = {'H', 'I', 'S', 'C'};
    // Holds the place of the total length, which is filled in once all records are appended.
    PutU32(&out, 0);
    for (const Slot& slot : s_slots) {
        const uint32_t length = slot.name != nullptr ? uint32_t(std::strlen(slot.name)) : 0;
        PutU32(&out, length);
        out.insert(out.end(), slot.name, slot.name + length);
        out.insert(out.end(), Padded(length) - length, kPad);
        // A slot without a name keeps its score in the file too.
        PutU32(&out, uint32_t(slot.score));
    }
    const uint32_t total = uint32_t(out.size());
    for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(total >> (8 * i));
    // Cleared so that a failure which sets no error code is not reported with an older one; the
    // code is copied before the path lookup can change it.
    errno = 0;
    if (LoadSave_WriteSaveFile(kFileName, out.data(), int32_t(out.size()))) return;
    const int error = errno;
    char path[kLoadSavePathMax];
    if (LoadSave_SavePath(path, sizeof path, kFileName) != 0) std::snprintf(path, sizeof path, "%s", kFileName);
    g_MainConsole->Output("Could not write the high scores to %s: %s\n", path,
                          error != 0 ? std::strerror(error) : "the file could not be written");
}

void HighScore_Free() {
    for (Slot& slot : s_slots) {
        QxFree(slot.name);
        slot = Slot{};
    }
    s_loaded = false;
    s_changed = false;
    s_lastPosition = 0;
}
