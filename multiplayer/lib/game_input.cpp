/*
 * Fills, compares and prints an input record, and turns it into a delta against another input of
 * the same size. Encode counts the changed bits and bytes, picks one of three forms and writes its
 * mode; Decode follows that mode and changes the base it is called on. Both take their index width
 * from IndexBits and neither puts the size in the stream, so the two must change together and the
 * reader must have its size set beforehand.
 */
#include "multiplayer/lib/game_input.h"

#include <cstdio>
#include <cstring>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/log.h"

namespace rollback {

namespace {

// Appends printf-style text at *at, cutting it at the end of the buffer; keeps the terminator.
void Append(char* buffer, size_t capacity, size_t* at, const char* text) {
    const size_t length = strlen(text);
    // Leaves one byte for the terminator: with capacity 8 and *at 5, two more characters fit. The
    // capacity must be at least 1, which Describe makes sure of by returning early on 0.
    const size_t room = capacity - 1 - *at;
    const size_t n = length < room ? length : room;
    memcpy(buffer + *at, text, n);
    *at += n;
    buffer[*at] = '\0';
}

// The encoding's modes.
constexpr uint32_t kModeBitList = 0;
constexpr uint32_t kModeByteList = 1;
constexpr uint32_t kModeRaw = 2;

// The index width of a list over count entries (bits or bytes).
uint32_t IndexBits(int32_t count) {
    // Sixteen entries have indexes 0 to 15, which fit in 4 bits. Eight bits are enough for the
    // largest bit list, 30 bytes or 240 bits.
    return count <= 16 ? 4 : 8;
}

} // namespace

void GameInput::Encode(const GameInput& base, BitWriter* writer) const {
    ROLLBACK_ASSERT(size > 0 && size == base.size);
    const int32_t n = size;
    const int32_t nb = n * 8;
    if (memcmp(bits, base.bits, size_t(n)) == 0) {
        writer->Write(0, 1);
        return;
    }
    writer->Write(1, 1);
    int32_t changedBits = 0;
    int32_t changedBytes = 0;
    for (int32_t i = 0; i < n; i++) {
        const uint8_t diff = bits[i] ^ base.bits[i];
        changedBits += __builtin_popcount(diff);
        changedBytes += diff != 0 ? 1 : 0;
    }
    // The costs only steer the choice, since Decode goes by the mode written. For a 2-byte input
    // (16 bits raw), one changed bit costs 5 against 12 and goes as a bit list; three changed bits
    // in one byte cost 15 against 12 and go as a byte list. For a 1-byte input, two changed bits
    // cost 10 and 12, neither below 8, so the byte goes raw.
    const int32_t bitListCost = changedBits * (1 + ((nb == 8 || nb == 16) ? 4 : 8));
    const int32_t byteListCost = changedBytes * (n <= 16 ? 12 : 16);
    if (bitListCost < nb && bitListCost < byteListCost) {
        writer->Write(kModeBitList, 2);
        for (int32_t j = 0; j < nb; j++) {
            if (Value(j) == base.Value(j)) continue;
            writer->Write(1, 1);
            writer->Write(uint32_t(j), IndexBits(nb));
            writer->Write(Value(j) ? 1 : 0, 1);
        }
        writer->Write(0, 1);
    } else if (byteListCost < nb) {
        writer->Write(kModeByteList, 2);
        for (int32_t i = 0; i < n; i++) {
            if (bits[i] == base.bits[i]) continue;
            writer->Write(1, 1);
            writer->Write(uint32_t(i), IndexBits(n));
            writer->Write(bits[i], 8);
        }
        // Ends the list where Decode expects another group's flag; without it the following bits
        // would be read as a group.
        writer->Write(0, 1);
    } else {
        writer->Write(kModeRaw, 2);
        for (int32_t i = 0; i < n; i++) writer->Write(bits[i], 8);
    }
}

bool GameInput::Decode(BitReader* reader, bool apply) {
    ROLLBACK_ASSERT(size > 0 && size <= kMaxBytes);
    const int32_t n = size;
    const int32_t nb = n * 8;
    uint32_t changed = 0;
    if (!reader->Read(1, &changed)) return false;
    // Nothing to store: the bytes already hold the base, which equals the encoded input.
    if (changed == 0) return true;
    uint32_t mode = 0;
    if (!reader->Read(2, &mode)) return false;
    if (mode == kModeRaw) {
        for (int32_t i = 0; i < n; i++) {
            uint32_t byte = 0;
            if (!reader->Read(8, &byte)) return false;
            if (apply) bits[i] = uint8_t(byte);
        }
        return true;
    }
    if (mode != kModeBitList && mode != kModeByteList) return true;
    // Both lists: (flag, index, value) groups while the flag is 1. An index past the input would
    // write outside it, so it fails the message whether or not it is applied.
    const bool byteList = mode == kModeByteList;
    const int32_t count = byteList ? n : nb;
    // Each pass uses up at least one bit and Read fails once they run out, so the loop ends on any
    // stream.
    for (;;) {
        uint32_t more = 0;
        if (!reader->Read(1, &more)) return false;
        if (more == 0) return true;
        uint32_t index = 0;
        uint32_t value = 0;
        if (!reader->Read(IndexBits(count), &index)) return false;
        if (!reader->Read(byteList ? 8 : 1, &value)) return false;
        // The field can hold more than the input has: for a 3-byte input a byte index has 4 bits
        // and reaches 15, but only 0 to 2 exist.
        if (index >= uint32_t(count)) return false;
        // Tested after index and value have been read, so that skipping an encoding leaves the
        // reader at the same offset as applying it.
        if (!apply) continue;
        if (byteList) {
            bits[index] = uint8_t(value);
        } else if (value != 0) {
            bits[index / 8] |= uint8_t(1u << (index % 8));
        } else {
            bits[index / 8] &= uint8_t(~(1u << (index % 8)));
        }
    }
}

void GameInput::Init(const void* bytes, int32_t new_size) {
    ROLLBACK_ASSERT(new_size);
    ROLLBACK_ASSERT(new_size > 0); // a negative size would be copied as a huge one
    ROLLBACK_ASSERT(new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS);
    generation = NullFrame;
    frame = NullFrame;
    size = new_size;
    // Clears the full array and not just new_size bytes, so a record reused for a smaller input
    // keeps nothing of the old one past its size.
    memset(bits, 0, sizeof bits);
    if (bytes != nullptr) memcpy(bits, bytes, size_t(size));
}

void GameInput::Erase() {
    memset(bits, 0, sizeof bits);
}

size_t GameInput::Describe(char* buf, size_t capacity, bool withFrame) const {
    ROLLBACK_ASSERT(buf);
    ROLLBACK_ASSERT(size);
    if (capacity == 0) return 0;
    size_t at = 0;
    buf[0] = '\0';
    char head[96];
    if (withFrame) {
        snprintf(head, sizeof head, "(gen: %d, frame: %d, size: %d, bits:", generation, frame, size);
    } else {
        snprintf(head, sizeof head, "(size:%d, bits:", size);
    }
    Append(buf, capacity, &at, head);
    for (int32_t i = 0; i < size * 8; i++) {
        if (i % 8 == 0) Append(buf, capacity, &at, " ");
        // The lowest bit of each byte comes first, so 0x05 prints as 10100000.
        Append(buf, capacity, &at, Value(i) ? "1" : "0");
    }
    Append(buf, capacity, &at, ")");
    // The terminator's byte counts as left over, so a text that filled the buffer or was cut
    // returns 1.
    return capacity - at;
}

bool GameInput::Equals(const GameInput& other, bool bitsOnly) const {
    ROLLBACK_ASSERT(size && other.size);
    bool equal = true;
    if (!bitsOnly && generation != other.generation) {
        Log("generations don't match: %d, %d\n", generation, other.generation);
        equal = false;
    }
    if (!bitsOnly && frame != other.frame) {
        Log("frames don't match: %d, %d\n", frame, other.frame);
        equal = false;
    }
    if (size != other.size) {
        Log("sizes don't match: %d, %d\n", size, other.size);
        equal = false;
    }
    // Runs even when the sizes differ, with this input's size; both arrays have the full capacity,
    // so the read stays inside them.
    if (memcmp(bits, other.bits, size_t(size)) != 0) {
        Log("bits don't match\n");
        equal = false;
    }
    return equal;
}

} // namespace rollback
