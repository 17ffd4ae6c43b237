#include "multiplayer/lib/game_input.h"

#include <cstdio>
#include <cstring>

#include "multiplayer/lib/log.h"

namespace rollback {

namespace {

// Appends printf-style text at *at, cutting it at the end of the buffer; keeps the terminator.
void Append(char* buffer, size_t capacity, size_t* at, const char* text) {
    const size_t length = strlen(text);
    const size_t room = capacity - 1 - *at;
    const size_t n = length < room ? length : room;
    memcpy(buffer + *at, text, n);
    *at += n;
    buffer[*at] = '\0';
}

} // namespace

void GameInput::Init(const void* bytes, int32_t new_size) {
    ROLLBACK_ASSERT(new_size);
    ROLLBACK_ASSERT(new_size > 0); // a negative size would be copied as a huge one
    ROLLBACK_ASSERT(new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS);
    generation = NullFrame;
    frame = NullFrame;
    size = new_size;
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
        Append(buf, capacity, &at, Value(i) ? "1" : "0");
    }
    Append(buf, capacity, &at, ")");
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
    if (memcmp(bits, other.bits, size_t(size)) != 0) {
        Log("bits don't match\n");
        equal = false;
    }
    return equal;
}

} // namespace rollback
