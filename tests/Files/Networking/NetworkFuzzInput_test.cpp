// The network fuzz target's input: reads cut from the bytes reach the packet splitter on all four
// sockets, and the packets counted show each socket's own rules.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz/NetworkFuzzInput.h"
#include "support/LoopbackSockets.h"
#include "support/SilentConsoles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The reads as the fuzz input writes them: each led by its two-byte length.
Bytes AsReads(const Bytes& stream, size_t readSize) {
    Bytes out;
    for (size_t at = 0; at < stream.size(); at += readSize) {
        const size_t n = std::min(readSize, stream.size() - at);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.insert(out.end(), stream.begin() + long(at), stream.begin() + long(at + n));
    }
    return out;
}

TEST(NetworkFuzzInput, EachSocketCountsItsOwnPackets) {
    Bytes stream = FramedPacket(Bytes(20, 1));
    const Bytes second = FramedPacket(Bytes(4, 2));
    stream.insert(stream.end(), second.begin(), second.end()); // 48 bytes
    const struct {
        size_t readSize;
        int64_t packets;
    } cases[] = {
        // stream 2; datagram one per read; state 1 one per 16 bytes; state 4 one per read
        {48, 2 + 2 + 3 + 1},  // the datagram takes the first packet, then the rest as a second
        {1, 2 + 48 + 3 + 48}, // every byte a datagram and a read
        {16, 2 + 3 + 3 + 3},
    };
    SilentConsoles silent;
    for (const auto& c : cases) EXPECT_EQ(NetworkFuzz_OneInput(AsReads(stream, c.readSize).data(),
                                                               AsReads(stream, c.readSize).size()),
                                          c.packets)
        << "reads of " << c.readSize;
}

TEST(NetworkFuzzInput, RandomInputsEndCleanly) {
    std::mt19937 random(7);
    SilentConsoles silent;
    for (int i = 0; i < 200; ++i) {
        Bytes input(random() % 4096);
        for (uint8_t& b : input) b = uint8_t(random());
        EXPECT_GE(NetworkFuzz_OneInput(input.data(), input.size()), 0);
    }
}

} // namespace
