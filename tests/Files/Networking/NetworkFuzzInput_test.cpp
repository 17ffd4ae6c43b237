// The network fuzz target's input: reads cut from the bytes reach the packet splitter on all four
// sockets, and the packets counted show each socket's own rules.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <zlib.h>

#include <cstring>

#include "Files/Networking/Netlink.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/Rely.h"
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

// A reliable-layer datagram with its checksum.
Bytes RelyDatagram(uint32_t type, uint32_t id, const Bytes& payload) {
    Bytes out = type == 0 ? Words({0, type}) : Words({0, type, id});
    out.insert(out.end(), payload.begin(), payload.end());
    const uint32_t crc = uint32_t(crc32(0L, out.data() + 4, uInt(out.size() - 4))) ^ 0xFFFFFFFFu;
    const Bytes word = Words({crc});
    std::copy(word.begin(), word.end(), out.begin());
    return out;
}

Bytes Reads(std::initializer_list<Bytes> reads) {
    Bytes out;
    for (const Bytes& r : reads) {
        out.push_back(uint8_t(r.size()));
        out.push_back(uint8_t(r.size() >> 8));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

TEST(NetworkFuzzInput, TheReliableLayerAndTheNetlinkWalkTakeTheInputToo) {
    SilentConsoles silent;
    const Bytes data = RelyDatagram(1, 0x7E000001u, {1, 2, 3});
    const Bytes input = Reads({data, data, RelyDatagram(0, 0, {4, 5}), Bytes{9, 9, 9}, RelyDatagram(7, 1, {})});
    // The first copy and the unreliable datagram are delivered; the duplicate, the short read and the
    // unknown type are not.
    const int64_t walk = Netlink_WalkMessages(input.data(), input.size()) ? 1 : 0;
    EXPECT_EQ(NetworkFuzz_RelyAndNetlink(input.data(), input.size()), 2 + walk);
    EXPECT_EQ(Rely_PeerCount(), 0) << "the layer is emptied after each input";

    nlmsghdr header{};
    header.nlmsg_len = sizeof header + sizeof(ifaddrmsg);
    header.nlmsg_type = RTM_NEWADDR;
    ifaddrmsg body{};
    body.ifa_family = AF_INET6;
    Bytes netlink(sizeof header + sizeof body);
    memcpy(netlink.data(), &header, sizeof header);
    memcpy(netlink.data() + sizeof header, &body, sizeof body);
    EXPECT_EQ(NetworkFuzz_RelyAndNetlink(netlink.data(), netlink.size()), 1);
}

TEST(NetworkFuzzInput, TheWebSocketPartTakesFramesAcrossReadsAndJudgesRequests) {
    SilentConsoles silent;
    const std::string request = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n\r\n";
    // A text frame "ab" split over two reads, a fragmented binary message in one read (a packet
    // behind three stray bytes, which the splitter drops), a ping, and a frame announcing more than
    // the limit.
    const Bytes text = {0x81, 0x02, 'a', 'b'};
    Bytes fragmented = {0x02, 0x03, 1, 2, 3, 0x80, 0x0C};
    const Bytes packet = Words({kPacketMarker, 12, 0});
    fragmented.insert(fragmented.end(), packet.begin(), packet.end());
    const Bytes input = Reads({Bytes(request.begin(), request.end()), Bytes(text.begin(), text.begin() + 3),
                               Bytes(text.begin() + 3, text.end()), fragmented, Bytes{0x89, 0x00},
                               Bytes{0x82, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0}});
    // The request is accepted (and is no frame: its first byte's opcode 7 drops the read); then two
    // messages.
    EXPECT_EQ(NetworkFuzz_WebSocket(input.data(), input.size()), 1 + 2);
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
