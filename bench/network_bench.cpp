// The packet splitter beside its peers: a plain walk over the same headers, memcpy of the same bytes,
// and a plain recv loop over the same loopback traffic. WebSocket frames: unmasking a received 1 MiB
// frame and encoding a masked 1 MiB frame, beside memcpy of 1 MiB.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/qxSocket.h"

namespace {

std::vector<uint8_t> Packets(size_t total, uint32_t payload) {
    std::vector<uint8_t> out;
    while (out.size() + payload + 12 <= total) {
        uint8_t header[12];
        Packet_WriteU32(header, kPacketMarker);
        Packet_WriteU32(header + 4, kPacketHeaderSize);
        Packet_WriteU32(header + 8, payload);
        out.insert(out.end(), header, header + 12);
        out.insert(out.end(), payload, uint8_t(0x5A));
    }
    return out;
}

// 1 MiB of 64-byte packets through the splitter.
void BM_UnpackMVS_SmallPackets(benchmark::State& state) {
    const auto bytes = Packets(1 << 20, 52);
    qxSocket socket(eSocketType_tcp);
    for (auto _ : state) {
        const uint8_t* start = bytes.data();
        const uint8_t* end = start + bytes.size();
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        int64_t n = 0;
        while (UnpackMVS(&socket, &start, &end, &packet, &length)) n += length;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_UnpackMVS_SmallPackets);

// The peer: a plain walk over the same headers.
void BM_PlainHeaderWalk(benchmark::State& state) {
    const auto bytes = Packets(1 << 20, 52);
    for (auto _ : state) {
        int64_t n = 0;
        size_t at = 0;
        while (at + 12 <= bytes.size()) {
            if (Packet_ReadU32(bytes.data() + at) != kPacketMarker) break;
            const uint32_t length = Packet_ReadU32(bytes.data() + at + 8);
            n += length;
            at += 12 + length;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_PlainHeaderWalk);

// Hands the bytes to the socket in 4 KiB reads, as a connection's reads would, and sums the packet
// lengths it gives back.
int64_t UnpackInReads(qxSocket* socket, const std::vector<uint8_t>& bytes) {
    int64_t n = 0;
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        const uint8_t* start = bytes.data() + at;
        const uint8_t* end = start + std::min<size_t>(4096, bytes.size() - at);
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        while (UnpackMVS(socket, &start, &end, &packet, &length)) n += length;
    }
    return n;
}

// One 16 MiB packet arriving in 4 KiB reads, carried until whole.
void BM_UnpackMVS_LargePacketInReads(benchmark::State& state) {
    const auto bytes = Packets((16 << 20) + 12, 16 << 20);
    // One connection for all packets, as in play: its carry block stays once made.
    qxSocket socket(eSocketType_tcp);
    for (auto _ : state) {
        benchmark::DoNotOptimize(UnpackInReads(&socket, bytes));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_UnpackMVS_LargePacketInReads);

// The same packet on a connection that has never carried one: its carry block is made for the packet
// on the way, and given back when the connection goes. Its peer is the memcpy below into a block the
// C library makes and frees each time.
void BM_UnpackMVS_LargePacketInReadsFirstOnItsConnection(benchmark::State& state) {
    const auto bytes = Packets((16 << 20) + 12, 16 << 20);
    for (auto _ : state) {
        qxSocket socket(eSocketType_tcp);
        benchmark::DoNotOptimize(UnpackInReads(&socket, bytes));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_UnpackMVS_LargePacketInReadsFirstOnItsConnection)->Unit(benchmark::kMillisecond);

// The peer of a first packet: memcpy of the same bytes into a block made for them and freed after.
void BM_Memcpy16MiBIntoAFreshBlock(benchmark::State& state) {
    const auto bytes = Packets((16 << 20) + 12, 16 << 20);
    for (auto _ : state) {
        auto* target = static_cast<uint8_t*>(malloc(bytes.size()));
        memcpy(target, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target);
        free(target);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Memcpy16MiBIntoAFreshBlock)->Unit(benchmark::kMillisecond);

// The peer: memcpy of the same bytes into one block.
void BM_Memcpy16MiB(benchmark::State& state) {
    const auto bytes = Packets((16 << 20) + 12, 16 << 20);
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Memcpy16MiB);

// Loopback receive: 256 packets of 64 bytes written to a socket pair, then read and split by the
// socket (without posting events) or by a plain recv loop; items are packets.
void LoopbackReceive(benchmark::State& state, bool plain) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const auto bytes = Packets(256 * 64, 52);
    qxSocket socket(fds[1], eSocketType_tcp, false);
    socket.AllocReceiveBuffer(kSocketReceiveBufferSize);
    std::vector<uint8_t> scratch(bytes.size());
    for (auto _ : state) {
        if (write(fds[0], bytes.data(), bytes.size()) != ssize_t(bytes.size())) break;
        int64_t packets = 0;
        if (plain) {
            size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = recv(fds[1], scratch.data() + got, bytes.size() - got, 0);
                if (n <= 0) break;
                got += size_t(n);
            }
            packets = int64_t(got / 64);
        } else {
            const int32_t read = socket.ReadStream(socket.BytesAvailable());
            const uint8_t* start = socket.m_recvBuffer;
            const uint8_t* end = start + read;
            const uint8_t* packet = nullptr;
            int32_t length = 0;
            while (UnpackMVS(&socket, &start, &end, &packet, &length)) ++packets;
        }
        benchmark::DoNotOptimize(packets);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 256);
    close(fds[0]);
}
void BM_LoopbackReceive_Socket(benchmark::State& state) {
    LoopbackReceive(state, false);
}
void BM_LoopbackReceive_PlainRecv(benchmark::State& state) {
    LoopbackReceive(state, true);
}
BENCHMARK(BM_LoopbackReceive_Socket);
BENCHMARK(BM_LoopbackReceive_PlainRecv);

constexpr int64_t kFrameBytes = int64_t(1) << 20;

// A server's client taking one masked 1 MiB binary frame apart (unmasked in place, so each pass
// flips the payload back; the work is the same every time).
void BM_WebSocket_Unmask1MiB(benchmark::State& state) {
    std::vector<uint8_t> payload(size_t(kFrameBytes), 0x5A);
    int64_t capacity = kFrameBytes + kWebSocketMaxHeader;
    std::vector<uint8_t> frame(static_cast<size_t>(capacity));
    WebSocket_EncodeFrame(frame.data(), &capacity, payload.data(), kFrameBytes, true, false);
    alignas(16) static unsigned char serverStandIn[16];
    qxSocket socket(eSocketType_ws);
    socket.m_server = reinterpret_cast<qxServer*>(serverStandIn);
    socket.m_state = 2;
    for (auto _ : state) {
        uint8_t* cursor = frame.data();
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        const bool got = socket.UnpackWebSocket(&cursor, frame.data() + capacity, &message, &length, &text);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_WebSocket_Unmask1MiB);

// A masked 1 MiB frame encoded, as the WebSocket client sends it.
void BM_WebSocket_EncodeMasked1MiB(benchmark::State& state) {
    std::vector<uint8_t> payload(size_t(kFrameBytes), 0x5A);
    std::vector<uint8_t> frame(size_t(kFrameBytes + kWebSocketMaxHeader));
    for (auto _ : state) {
        int64_t capacity = int64_t(frame.size());
        const bool done = WebSocket_EncodeFrame(frame.data(), &capacity, payload.data(), kFrameBytes, true, false);
        benchmark::DoNotOptimize(done);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_WebSocket_EncodeMasked1MiB);

// The peer of both: memcpy of 1 MiB.
void BM_Memcpy1MiB(benchmark::State& state) {
    std::vector<uint8_t> source(size_t(kFrameBytes), 0x5A);
    std::vector<uint8_t> target(static_cast<size_t>(kFrameBytes));
    for (auto _ : state) {
        memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_Memcpy1MiB);

} // namespace
