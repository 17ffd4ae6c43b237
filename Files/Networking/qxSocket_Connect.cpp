// The connect sequence of a client socket: the TCP connect, the WebSocket opening handshake (types 6
// and 7) and the runner handshake (unless raw). A blocking connect runs every stage here and serves
// this process's servers while it waits, so a connect to one of them completes; an asynchronous one
// only starts the TCP connect, and the poll moves the stages on and posts the outcome.
//
// A failure at any stage closes the descriptor, so the next connect on the socket opens a new one.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <cstring>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Networking/Network_Events.h"
#include "Files/Networking/RawWebSocketClient.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/WebSocketClientStreams.h"
#include "Files/Networking/WebSocketURL.h"
#include "Files/Networking/qxSocket.h"
#include "Platform/Timing.h"

namespace {

// The time-out is in milliseconds and the clock in microseconds, hence the factor 1000, widened to
// 64 bits first so the product cannot overflow. With a time-out of 4000, exactly 4,000,000 elapsed
// microseconds still count as in time.
bool ConnectInTime(const qxSocket* socket, int64_t now) {
    return now - socket->m_connectStart <= int64_t(g_network_connect_timeout) * 1000;
}

bool ConnectIsWebSocketType(int32_t type) {
    return type == eSocketType_ws || type == eSocketType_wss;
}

// Used by Update only. The blocking path in ConnectWrap resets m_handshakeState itself and leaves
// m_handshaking at 0, so Update never steps a handshake that ConnectWrap is running.
void StartHandshake(qxSocket* socket) {
    socket->m_handshakeState = 0;
    socket->m_handshaking = 1;
}

// The WebSocket stage failed: the client goes and, unlike a bare destroy, the descriptor closes too,
// so the socket is ready for a fresh connect rather than left over a connection nobody speaks on.
void DropWebSocket(qxSocket* socket) {
    // Also called when the runner handshake of a plain TCP socket fails; m_wsClient is null then
    // and the reset does nothing.
    socket->m_wsConnecting = 0;
    socket->m_wsClient.reset();
    socket->Close();
}

// Waits a little for the socket to become readable, so the blocking handshake does not spin.
void WaitReadable(const qxSocket* socket, int timeoutMs) {
    // poll() ignores a negative descriptor and would just sleep for the whole time-out.
    if (socket->m_socket < 0) return;
    pollfd entry{socket->m_socket, POLLIN, 0};
    ::poll(&entry, 1, timeoutMs);
}

} // namespace

int32_t qxSocket::ConnectTCP(const char* host, int32_t port) {
    m_port = port;
    sockaddr_in6 address;
    if (!Socket_Resolve(host, &address)) return g_network_last_error;
    // The cast wraps an out-of-range port (70000 becomes 4464), but the range check below returns
    // before the address is used to connect.
    address.sin6_port = htons(uint16_t(port));
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    snprintf(m_address, sizeof m_address, "%s", text);
    g_MainConsole->Output("Client address is %s\n", m_address);
    if (port < 0 || port > 65535) {
        g_MainConsole->Output("Socket(%d): Connection to %s failed: %s\n", m_id, host, strerror(EINVAL));
        g_network_last_error = -1;
        return -1;
    }
    // The descriptor is tested, not Init's result: that is the result of the last option call, and
    // a refused option does not stop the connect.
    if (m_socket < 0) Init();
    if (m_socket < 0) {
        g_network_last_error = -1;
        return -1;
    }
    // Non-blocking mode lets connect() return at once, so the time-out below governs the wait. A
    // failed F_GETFL gives -1, which has every bit set, so 0 stands in for it and nothing is
    // restored later.
    const int oldFlags = fcntl(m_socket, F_GETFL, 0);
    fcntl(m_socket, F_SETFL, (oldFlags < 0 ? 0 : oldFlags) | O_NONBLOCK);
    // EINPROGRESS is the normal answer of a non-blocking connect. An immediate success takes the
    // same path, as the descriptor is then writable at once.
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        g_MainConsole->Output("Socket(%d): Connection to %s failed: %s\n", m_id, host, strerror(errno));
        Close();
        g_network_last_error = -1;
        return -1;
    }
    // The clock restarts here, so the name lookup does not count against the limit Update checks.
    // From now on m_connecting makes Update ask CheckConnected on each call.
    if (g_network_async_connect) {
        m_connecting = 1;
        m_connectStart = Timing_NowMicros();
        g_network_last_error = 0;
        return 0;
    }
    pollfd entry{m_socket, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, g_network_connect_timeout);
    } while (ready < 0 && errno == EINTR);
    // Writable means only that the attempt has ended, well or badly; SO_ERROR tells which, with 0
    // for connected.
    if (ready == 1) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) {
            g_MainConsole->Output("Socket(%d): Connection to %s failed: %s\n", m_id, host, strerror(error));
            Close();
            g_network_last_error = -1;
            return -1;
        }
        if (oldFlags >= 0) fcntl(m_socket, F_SETFL, oldFlags);
        g_network_last_error = 0;
        return 0;
    }
    if (ready == 0) {
        g_MainConsole->Output("Socket timeout connecting\n");
        Close();
        g_network_last_error = -5;
        return -5;
    }
    g_MainConsole->Output("Socket error selecting %d\n", errno);
    Close();
    g_network_last_error = -6;
    return -6;
}

// Never waits, as poll() gets a time-out of 0. A failing poll() also counts as pending, so the
// caller's time limit is what ends such a case. The descriptor stays open on failure; Update
// closes it.
int32_t qxSocket::CheckConnected() {
    if (m_socket < 0) return -1;
    pollfd entry{m_socket, POLLOUT, 0};
    if (::poll(&entry, 1, 0) != 1) return 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return 1;
    g_MainConsole->Output("Socket(%d): Connection failed: %s\n", m_id, strerror(error));
    return -1;
}

// Needs m_url, which ConnectWrap sets before connecting, and a connected descriptor. The stream's
// unique_ptr gives up ownership at release(), so nothing here frees the stream afterwards.
void qxSocket::CreateWebSocketClient() {
    std::unique_ptr<RawWebSocketClient::Stream> stream;
    if (m_url->secure != 0) {
        stream = std::make_unique<RawWebSocketClientSSLStream>(this, m_url->host);
    } else {
        stream = std::make_unique<RawWebSocketClientPlaintextStream>(this);
    }
    m_wsClient = std::make_unique<RawWebSocketClient>(m_id, *m_url, stream.release(), m_wsProtocol);
    m_wsConnecting = 1;
}

int32_t qxSocket::ConnectWrap(const char* address, int32_t port, bool handshake) {
    // The whole connect holds the socket lock (recursive: the servers served meanwhile take it too),
    // so nothing else of the layer runs while a blocking connect waits.
    SocketMutexLock lock;
    // A connect starts afresh: whatever a former one left of the WebSocket stage goes.
    m_wsClient.reset();
    m_wsConnecting = 0;
    m_connecting = 0;
    m_handshaking = 0;
    const bool webSocket = ConnectIsWebSocketType(m_type);
    const char* host = address;
    int32_t connectPort = port;
    if (webSocket) {
        auto url = std::make_unique<WebSocketURL>();
        // The port is checked here as well as in ConnectTCP because it is narrowed to 16 bits
        // below: 65616 would otherwise pass as 80. A failure here leaves the former m_url in
        // place.
        if (!url->Parse(address, m_type == eSocketType_wss) || port < 0 || port > 65535) {
            g_MainConsole->Output("Unable to parse WebSocket URL '%s'\n", address != nullptr ? address : "");
            return -1;
        }
        if (m_type == eSocketType_wss && url->secure == 0) {
            g_MainConsole->Output(
                "Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", address);
            url->secure = 1;
            // Only port 80 moves to 443; an address with port 8080 keeps it. The port argument is
            // applied afterwards, so an explicit 80 given there stays 80.
            if (url->port == 80) url->port = 443;
        }
        if (port != 0) url->port = uint16_t(port);
        m_url = std::move(url);
        host = m_url->host;
        connectPort = m_url->port;
    }
    m_wantHandshake = m_handshakeRequested = handshake ? 1 : 0;
    m_connectStart = Timing_NowMicros();
    const int32_t result = ConnectTCP(host, connectPort);
    if (result != 0) {
        // Resolve errors may be positive; they become -1 so that callers see failure as a negative
        // number. A result of -5 passes unchanged.
        const int32_t reported = result < 1 ? result : -1;
        g_MainConsole->Output("Socket ConnectWrap failed error:%d\n", reported);
        return reported;
    }
    if (g_network_async_connect) {
        g_MainConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                              handshake ? 1 : 0, m_id);
        return 0;
    }
    if (webSocket) {
        CreateWebSocketClient();
        g_MainConsole->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", m_id, host);
        // m_connectStart was taken before the TCP connect, so the stages share one allowance: with
        // a limit of 4000 ms, a TCP connect of 3000 ms leaves 1000 ms for this loop.
        for (;;) {
            const int64_t now = Timing_NowMicros();
            if (!ConnectInTime(this, now)) {
                g_MainConsole->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_id,
                                      static_cast<long long>(m_connectStart), static_cast<long long>(now));
                DropWebSocket(this);
                return -1;
            }
            const int32_t step = m_wsClient->WaitForHandshake(50);
            if (step == 1) break;
            if (step == 2) {
                DropWebSocket(this);
                return -1;
            }
            Network_ProcessServers();
        }
        // Cleared so that a later Update does not step the finished stage again and post a connect
        // result for it.
        m_wsConnecting = 0;
    }
    if (m_wantHandshake == 0) {
        g_MainConsole->Output("Socket(%d): Synchronous connection completed\n", m_socket);
        return 0;
    }
    m_handshakeState = 0;
    // The loop has no time check of its own; it ends when ProcessMVSHandshake reports 2
    // (completed) or 0 (failed). Servers run before the short wait, so an answer from one in this
    // process can be read on the next pass.
    for (;;) {
        const int32_t step = ProcessMVSHandshake(this);
        if (step == 2) return 0;
        if (step == 0) {
            DropWebSocket(this);
            return -1;
        }
        Network_ProcessServers();
        WaitReadable(this, 1);
    }
}

// The three stages are separate ifs, not an else chain, and each clears its flag before the next
// is set. Every ending returns or leaves all flags at 0, so one connect posts one result. The TCP
// and WebSocket stages are both measured from the same m_connectStart.
void qxSocket::Update() {
    if (m_connecting != 0) {
        const int32_t state = CheckConnected();
        if (state == 0) {
            const int64_t now = Timing_NowMicros();
            if (ConnectInTime(this, now)) return;
            g_MainConsole->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_id,
                                  static_cast<long long>(m_connectStart), static_cast<long long>(now));
            m_connecting = 0;
            Close();
            Network_PostConnectResult(m_id, false);
            return;
        }
        m_connecting = 0;
        if (state < 0) {
            Close();
            Network_PostConnectResult(m_id, false);
            return;
        }
        // CreateWebSocketClient dereferences m_url, so a WebSocket type without one is reported as
        // a failed connect instead.
        if (ConnectIsWebSocketType(m_type) && m_url != nullptr) {
            CreateWebSocketClient();
        } else if (ConnectIsWebSocketType(m_type)) {
            Close();
            Network_PostConnectResult(m_id, false);
            return;
        } else if (m_wantHandshake != 0) {
            StartHandshake(this);
        } else {
            Network_PostConnectResult(m_id, true);
        }
    }
    if (m_wsConnecting != 0) {
        // A missing client counts as a failed step, which clears m_wsConnecting instead of leaving
        // the stage pending.
        const int32_t step = m_wsClient != nullptr ? m_wsClient->Update() : 2;
        if (step == 0) {
            const int64_t now = Timing_NowMicros();
            if (ConnectInTime(this, now)) return;
            g_MainConsole->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_id,
                                  static_cast<long long>(m_connectStart), static_cast<long long>(now));
            DropWebSocket(this);
            Network_PostConnectResult(m_id, false);
            return;
        }
        if (step == 2) {
            DropWebSocket(this);
            Network_PostConnectResult(m_id, false);
            return;
        }
        m_wsConnecting = 0;
        if (m_wantHandshake != 0) {
            StartHandshake(this);
        } else {
            Network_PostConnectResult(m_id, true);
        }
    }
    // Step 1 keeps m_handshaking set for the next call. Otherwise the descriptor is closed before
    // a failure is posted, and only step 2 posts success.
    if (m_handshaking != 0) {
        const int32_t step = ProcessMVSHandshake(this);
        if (step == 1) return;
        m_handshaking = 0;
        if (step == 0) DropWebSocket(this);
        Network_PostConnectResult(m_id, step == 2);
    }
}
