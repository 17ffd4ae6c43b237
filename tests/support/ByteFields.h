// Reading fixed-offset fields out of a record's bytes in tests of save and file layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

// The value of type T at offset (little-endian as written); a value-initialised T, with a test
// failure, when the bytes end first.
template <class T> T FieldAt(const std::vector<uint8_t>& bytes, size_t offset) {
    T v{};
    EXPECT_LE(offset + sizeof v, bytes.size());
    if (offset + sizeof v <= bytes.size()) memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}
