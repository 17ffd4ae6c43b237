// The debugger's service thread keeps the link answered while a modal dialog holds the main thread:
// a debugger's keep-alives get their replies from it while two other threads print console lines,
// which the link captures whole under its lock; stopping the thread joins it. (The ThreadSanitizer
// build runs this.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugLink_Sections.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Runner/GameData_Header.h"
#include "support/CaptureStdout.h"
#include "support/DebuggerClient.h"
#include "support/LoopbackSockets.h"

namespace debugger_service_mt_test {

TEST(DebuggerServiceThread, AnswersTheDebuggerWhileADialogHoldsTheMainThread) {
    Debug_ResetSections();
    const int32_t savedPort = g_GameHeader.debuggerPort;
    g_GameHeader.debuggerPort = 0;
    Netlink_Init();
    CaptureStdout quiet;
    auto* record = new DebuggerServer();
    Debugger_ServerInit(record, false);
    ASSERT_TRUE(DbgServer(record));
    const int32_t port = record->server.m_listener->m_port;
    DebuggerClient client([] { Debugger_Update(); });
    ASSERT_TRUE(client.Connect(port));

    // The dialog opens: from now on only the service thread polls the server.
    Debugger_StartServiceThread();
    constexpr int kKeepAlives = 20;
    constexpr int kLines = 100;
    std::atomic<int> answered{0};
    std::thread debugger([&] {
        for (int i = 0; i < kKeepAlives; ++i) {
            if (!WriteAll(client.Fd(), DebuggerClient::Packet(kDebugCommandKeepAlive, {}))) break;
            std::vector<uint8_t> reply;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (reply.size() < 16 && std::chrono::steady_clock::now() < deadline) {
                const std::vector<uint8_t> more = ReadFor(client.Fd(), 16 - reply.size(), 100);
                reply.insert(reply.end(), more.begin(), more.end());
            }
            if (reply == Words({kDebugPacketMarker, 16, 15, 0xFFFFFFFFu})) answered.fetch_add(1);
        }
    });
    std::vector<std::thread> printers;
    for (int t = 0; t < 2; ++t) {
        printers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) g_MainConsole->Output("printer %d line %d\n", t, i);
        });
    }
    for (std::thread& p : printers) p.join();
    debugger.join();
    Debugger_StopServiceThread();
    quiet.Finish();

    EXPECT_EQ(answered.load(), kKeepAlives);
    Buffer_Standard buffer(1024, BUFFER_GROW, 1);
    Debug_WriteOutputText(&buffer);
    const std::string text(reinterpret_cast<const char*>(buffer.Data()) + 4, size_t(buffer.Position() - 5));
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kLines; ++i) {
            const std::string line = "printer " + std::to_string(t) + " line " + std::to_string(i) + "\n";
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
    }

    client.Close();
    while (Debugger_IsConnected()) Debugger_Update();
    Debugger_ServerFree(g_DebuggerServer);
    Debug_ResetSections();
    g_GameHeader.debuggerPort = savedPort;
}

} // namespace debugger_service_mt_test
