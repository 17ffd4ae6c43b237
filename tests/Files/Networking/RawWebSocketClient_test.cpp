// The WebSocket client over a plaintext stream: addresses taken apart as a table, the upgrade and
// frames against a scripted POSIX peer that checks every byte (its accept values computed here with
// libcrypto), and messages both ways with a WebSocket server of this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Files/Networking/RawWebSocketClient.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/WebSocketClientStreams.h"
#include "Files/Networking/WebSocketURL.h"
#include "Files/Networking/qxServer.h"
#include "Files/Networking/qxSocket.h"
#include "support/LoopbackServers.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"

namespace {

TEST(WebSocketURLParse, AddressesAreTakenApart) {
    const struct {
        const char* url;
        bool defaultSecure;
        bool ok;
        int32_t secure;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"ws://example.com", false, true, 0, "example.com", 80, "/"},
        {"wss://h:8443", false, true, 1, "h", 8443, "/"},
        {"h/chat", true, true, 1, "h", 443, "/chat"},
        {"h:0/a/b?c", false, true, 0, "h", 0, "/a/b?c"},
        {"ws:///h:65535/", true, true, 0, "h", 65535, "/"},
        {"http://h", false, false, 0, nullptr, 0, nullptr},
        {"ws://", false, false, 0, nullptr, 0, nullptr},
        {"ws://:80", false, false, 0, nullptr, 0, nullptr},
        {"ws://h:99999", false, false, 0, nullptr, 0, nullptr},
        {"ws://h:99999999999999999999999", false, false, 0, nullptr, 0, nullptr},
        {"ws://h:", false, false, 0, nullptr, 0, nullptr},
        {"ws://h:80x", false, false, 0, nullptr, 0, nullptr},
        {"ws://h x", false, false, 0, nullptr, 0, nullptr},
        {"ws://h/\r\nX: y", false, false, 0, nullptr, 0, nullptr},
        {"ws://h/\x01", false, false, 0, nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        WebSocketURL url;
        ASSERT_EQ(url.Parse(c.url, c.defaultSecure), c.ok);
        if (!c.ok) {
            EXPECT_EQ(url.host, nullptr);
            continue;
        }
        EXPECT_EQ(url.secure, c.secure);
        EXPECT_STREQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_STREQ(url.path, c.path);
    }
}

std::string IndependentAccept(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char text[64];
    const int n = EVP_EncodeBlock(text, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(text), size_t(n));
}

// A server's frame: unmasked, shortest length form.
Bytes PeerFrame(uint8_t first, const Bytes& payload) {
    Bytes out;
    out.reserve(payload.size() + 4);
    out.push_back(first);
    if (payload.size() < 126) {
        out.push_back(uint8_t(payload.size()));
    } else {
        out.push_back(126);
        out.push_back(uint8_t(payload.size() >> 8));
        out.push_back(uint8_t(payload.size()));
    }
    for (uint8_t b : payload) out.push_back(b);
    return out;
}

// Reads one client frame at the peer: its first byte, whether it was masked, the unmasked payload.
struct ClientFrameRead {
    int first = -1;
    bool masked = false;
    Bytes payload;
};
ClientFrameRead ReadClientFrame(int fd) {
    ClientFrameRead out;
    const Bytes head = ReadFor(fd, 2, 2000);
    if (head.size() != 2) return out;
    out.first = head[0];
    out.masked = (head[1] & 0x80) != 0;
    size_t length = head[1] & 0x7F;
    if (length == 126) {
        const Bytes ext = ReadFor(fd, 2, 2000);
        length = (size_t(ext[0]) << 8) | ext[1];
    }
    const Bytes key = out.masked ? ReadFor(fd, 4, 2000) : Bytes(4, 0);
    out.payload = ReadFor(fd, length, 2000);
    for (size_t i = 0; i < out.payload.size(); ++i) out.payload[i] ^= key[i % 4];
    return out;
}

// A client over one end of a loopback connection to a scripted peer.
struct ScriptedConnection {
    ScopedFd peer;
    std::unique_ptr<qxSocket> socket;
    std::unique_ptr<RawWebSocketClient> client;

    ScriptedConnection(const char* address, const char* protocol) {
        ScopedFd accepted;
        EXPECT_TRUE(MakeTcpPair(&peer, &accepted));
        socket = std::make_unique<qxSocket>(accepted.Release(), eSocketType_ws, true);
        socket->m_id = 4;
        WebSocketURL url;
        EXPECT_TRUE(url.Parse(address, false));
        client = std::make_unique<RawWebSocketClient>(4, url, new RawWebSocketClientPlaintextStream(socket.get()),
                                                      protocol);
    }
    // The request as the peer reads it.
    std::string Request() {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (text.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(client->Update(), 0);
            const Bytes got = ReadFor(peer.Get(), 1, 5);
            text.append(got.begin(), got.end());
        }
        return text;
    }
    static std::string KeyOf(const std::string& request) {
        const size_t at = request.find("Sec-WebSocket-Key: ");
        if (at == std::string::npos) return "";
        return request.substr(at + 19, request.find("\r\n", at) - at - 19);
    }
    int32_t UpdateUntilSettled() {
        int32_t result = 0;
        for (int i = 0; i < 400 && result == 0; ++i) {
            result = client->Update();
            if (result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return result;
    }
    // Waits for the next message: its text, or "<none>".
    std::string Receive(bool* text = nullptr) {
        for (int i = 0; i < 400; ++i) {
            const uint8_t* data = nullptr;
            int32_t length = 0;
            bool isText = false;
            if (client->ReceiveMessage(&data, &length, &isText)) {
                if (text != nullptr) *text = isText;
                return std::string(reinterpret_cast<const char*>(data), size_t(length));
            }
            if (client->IsClosed()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return "<none>";
    }
    std::string Upgrade() {
        const std::string request = Request();
        const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Accept: " + IndependentAccept(KeyOf(request)) + "\r\n\r\n";
        EXPECT_TRUE(WriteAll(peer.Get(), TextBytes(answer)));
        EXPECT_EQ(UpdateUntilSettled(), 1);
        return request;
    }
};

TEST(RawWebSocketClientTest, TheRequestLinesComeInOrderAndAFrameWithThe101ArrivesNext) {
    ScriptedConnection c("ws://127.0.0.1:8080/chat", "game");
    const std::string request = c.Request();
    const std::string key = ScriptedConnection::KeyOf(request);
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(request, "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: Mavrel\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: " + key +
                           "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: game\r\n\r\n");
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " + IndependentAccept(key) + "\r\n\r\n";
    Bytes bytes = TextBytes(answer);
    const Bytes frame = PeerFrame(0x82, TextBytes("first"));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    ASSERT_TRUE(WriteAll(c.peer.Get(), bytes));
    EXPECT_EQ(c.UpdateUntilSettled(), 1);
    bool text = true;
    EXPECT_EQ(c.Receive(&text), "first");
    EXPECT_FALSE(text);

    ScriptedConnection plain("ws://h/", nullptr);
    EXPECT_NE(plain.Request().find("GET / HTTP/1.1\r\nHost: h\r\nUser-Agent"), std::string::npos)
        << "port 80 is not written";
}

TEST(RawWebSocketClientTest, MessagesPassBothWaysAndEveryClientFrameIsMasked) {
    RecordingConsoles consoles;
    ScriptedConnection c("ws://h:9/", nullptr);
    c.Upgrade();
    ASSERT_TRUE(c.client->SendMessage("to the server", 13, true));
    ClientFrameRead sent = ReadClientFrame(c.peer.Get());
    EXPECT_EQ(sent.first, 0x81);
    EXPECT_TRUE(sent.masked);
    EXPECT_EQ(sent.payload, TextBytes("to the server"));

    // Three frames, one message; a ping in front is answered with a masked pong.
    Bytes frames = PeerFrame(0x89, {});
    for (const Bytes& f : {PeerFrame(0x01, TextBytes("one ")), PeerFrame(0x00, TextBytes("two ")),
                           PeerFrame(0x80, Bytes(200, 'x'))})
        frames.insert(frames.end(), f.begin(), f.end());
    ASSERT_TRUE(WriteAll(c.peer.Get(), frames));
    bool text = false;
    EXPECT_EQ(c.Receive(&text), "one two " + std::string(200, 'x'));
    EXPECT_TRUE(text);
    const ClientFrameRead pong = ReadClientFrame(c.peer.Get());
    EXPECT_EQ(pong.first, 0x8A);
    EXPECT_TRUE(pong.masked);
    EXPECT_TRUE(pong.payload.empty());

    // A frame above the limit: a masked close with 1009, and the client is closed.
    ASSERT_TRUE(WriteAll(c.peer.Get(), {0x82, 0x7F, 0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.Receive(), "<none>");
    EXPECT_TRUE(c.client->IsClosed());
    const ClientFrameRead close = ReadClientFrame(c.peer.Get());
    EXPECT_EQ(close.first, 0x88);
    EXPECT_TRUE(close.masked);
    EXPECT_EQ(close.payload, Bytes({0x03, 0xF1}));
}

TEST(RawWebSocketClientTest, AnswersThatAreNotAGoodUpgradeFailTheHandshake) {
    const struct {
        const char* name;
        std::string answer; // "%ACCEPT%" stands for the right accept value
        std::vector<std::string> lines;
    } cases[] = {
        {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
         {"Socket(4): WebSocket handshake failed ('Sec-WebSocket-Accept' does not match the key).\n"}},
        {"no accept", "HTTP/1.1 101 Switching Protocols\r\n\r\n",
         {"Socket(4): WebSocket handshake failed ('Sec-WebSocket-Accept' was not sent).\n"}},
        {"404 with a body", "HTTP/1.1 404 Not Found\r\ncontent-length : 17\r\n\r\nno such\ngame here",
         {"Socket(4): HTTP/1.1 404 Not Found\n", "Socket(4): no such\n", "Socket(4): game here\n"}},
        {"negative length", "HTTP/1.1 500 Oops\r\nContent-Length: -5\r\n\r\n",
         {"Socket(4): WebSocket handshake failed ('Content-Length' is not a length this answer can have).\n"}},
        {"oversized length", "HTTP/1.1 500 Oops\r\nContent-Length: 99999999999999999999\r\n\r\n",
         {"Socket(4): WebSocket handshake failed ('Content-Length' is not a length this answer can have).\n"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RecordingConsoles consoles;
        ScriptedConnection c("ws://h:9/", nullptr);
        c.Request();
        ASSERT_TRUE(WriteAll(c.peer.Get(), TextBytes(k.answer)));
        EXPECT_EQ(c.UpdateUntilSettled(), 2);
        for (const std::string& line : k.lines) EXPECT_EQ(consoles.Count(line), 1u) << consoles.Text();
    }
    RecordingConsoles consoles;
    ScriptedConnection c("ws://h:9/", "bad\r\nX-Injected: 1");
    EXPECT_EQ(c.client->Update(), 2);
    EXPECT_TRUE(ReadFor(c.peer.Get(), 1, 50).empty()) << "nothing of the request went out";
    EXPECT_EQ(consoles.Count("(the protocol holds a line break)"), 1u);
    const uint8_t* data = nullptr;
    int32_t length = 0;
    bool text = false;
    EXPECT_FALSE(c.client->ReceiveMessage(&data, &length, &text));
    EXPECT_EQ(consoles.Count("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n"), 1u);
}

class RawWebSocketClientServerTest : public LoopbackServerTest {};

TEST_F(RawWebSocketClientServerTest, MessagesPassBothWaysWithAServerOfThisProcess) {
    const int32_t server = OpenServer(eSocketType_ws, 4, true);
    ScopedFd fd = ConnectLoopback(PortOf(server));
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
    qxSocket socket(fd.Release(), eSocketType_ws, true);
    const std::string address = "ws://127.0.0.1:" + std::to_string(PortOf(server)) + "/";
    WebSocketURL url;
    ASSERT_TRUE(url.Parse(address.c_str(), false));
    RawWebSocketClient client(9, url, new RawWebSocketClientPlaintextStream(&socket), nullptr);
    int32_t result = 0;
    ASSERT_TRUE(PollNetworkUntil([&] {
        result = client.Update();
        return result != 0;
    }));
    ASSERT_EQ(result, 1);
    std::vector<NetworkEvent> events;
    ASSERT_TRUE(PollNetworkUntil([&] {
        for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
        return !events.empty();
    }));
    const int32_t id = int32_t(events[0].numbers.at("socket"));

    ASSERT_TRUE(client.SendMessage("from the client", 15, true));
    events.clear();
    ASSERT_TRUE(PollNetworkUntil([&] {
        for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
        return !events.empty();
    }));
    EXPECT_EQ(events[0].bytes, TextBytes("from the client"));
    EXPECT_EQ(events[0].numbers.at("message_type"), 2.0);

    const std::string reply(70000, 'r');
    ASSERT_EQ(Socket_Get(id)->SendWebSocketMessage(reply.data(), int32_t(reply.size()), false, false),
              int32_t(reply.size()));
    std::string got;
    ASSERT_TRUE(PollNetworkUntil([&] {
        const uint8_t* data = nullptr;
        int32_t length = 0;
        bool text = true;
        if (!client.ReceiveMessage(&data, &length, &text)) return false;
        got.assign(reinterpret_cast<const char*>(data), size_t(length));
        return true;
    }));
    EXPECT_EQ(got, reply);
}

} // namespace
