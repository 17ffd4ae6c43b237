/*
 * Answers HTTP requests on loopback with scripted replies, one connection at a time on a single
 * thread. Run accepts a client, Answer reads the request, records it, picks the reply and sends
 * it, and Run then closes the socket. The reply maps and the request log are shared with the
 * test's thread under m_mutex, while sending happens outside the lock on a copy of the reply.
 * Waits on a client poll in short slices, so the stop flag is noticed soon.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Length of one poll, and so roughly the longest time a wait takes to notice the stop flag.
constexpr int kPollMs = 20;
// A client that sends nothing for this long is dropped.
constexpr int kIdleLimitMs = 10000;

// Returns the listening socket, or -1 with *port left untouched.
int ListenOnLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Waits until fd is readable, the stop flag is set or the idle limit passes.
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
    // Only polls that time out get here again, so waited adds up quiet time: 500 rounds of 20 ms
    // make the limit. Each call starts from zero, so a client that keeps sending is not dropped.
    for (int waited = 0; waited < kIdleLimitMs && !stop.load(); waited += kPollMs) {
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, kPollMs);
        if (n > 0) return true;
        if (n < 0) return false;
    }
    return false;
}

bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

const char* Reason(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

std::string HttpRecordedRequest::Header(const std::string& name) const {
    for (const std::string& line : headers) {
        const size_t colon = line.find(':');
        // The colon must sit exactly where the name ends, so "Content" does not match a
        // "Content-Length" line, whose colon is at 14 and not 7.
        if (colon == std::string::npos || colon != name.size()) continue;
        if (strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
        size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        return line.substr(start);
    }
    return "";
}

LoopbackHttpServer::LoopbackHttpServer() {
    m_listen = ListenOnLoopback(&m_port);
    if (m_listen < 0) {
        m_port = 0;
        return;
    }
    // Started last, once the socket and port are set, because the thread uses the socket at once.
    m_thread = std::thread([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The order matters: the flag lets Run return, the join waits for it, and only then is the
    // socket it polls closed.
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) close(m_listen);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackHttpServer::Serve(const std::string& path, HttpReply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[path] = std::move(reply);
    // Drops a switch left by an earlier two-reply call, which would otherwise replace this reply
    // after the next request.
    m_nextReplies.erase(path);
}

void LoopbackHttpServer::Serve(const std::string& path, HttpReply first, HttpReply then) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[path] = std::move(first);
    m_nextReplies[path] = std::move(then);
}

std::vector<HttpRecordedRequest> LoopbackHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t LoopbackHttpServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

void LoopbackHttpServer::Run() {
    while (!m_stop.load()) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Answer(client);
        close(client);
    }
}

void LoopbackHttpServer::Answer(int client) {
    // The request line and headers.
    std::string head;
    char chunk[65536];
    size_t headEnd = std::string::npos;
    // The head can arrive in several pieces, and the last piece may already hold the start of the
    // body.
    while (headEnd == std::string::npos) {
        if (!WaitReadable(client, m_stop)) return;
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        head.append(chunk, size_t(n));
        headEnd = head.find("\r\n\r\n");
    }
    // Taken before head is cut at the blank line, which would lose these bytes.
    std::string body = head.substr(headEnd + 4);
    head.resize(headEnd);

    HttpRecordedRequest request;
    size_t at = 0;
    // For "GET / HTTP/1.1", CR LF, "Host: a" the first line ends at 14 and the next starts at 16.
    // That one ends at the head's size, 23, so at becomes 25 and the loop stops.
    for (bool first = true; at <= head.size(); first = false) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        if (first)
            request.line = line;
        else
            request.headers.push_back(line);
        at = end + 2;
    }
    const std::string lengthText = request.Header("Content-Length");
    const size_t contentLength = lengthText.empty() ? 0 : size_t(strtoull(lengthText.c_str(), nullptr, 10));
    // A client that sent Expect may hold its body back until it gets this interim answer; it is
    // pointless once the whole body has come.
    if (strcasecmp(request.Header("Expect").c_str(), "100-continue") == 0 && body.size() < contentLength) {
        const char* go = "HTTP/1.1 100 Continue\r\n\r\n";
        SendAll(client, go, strlen(go));
    }
    while (body.size() < contentLength) {
        // A body that stops short is still recorded, and bodyLength then gives what arrived, not
        // what was announced.
        if (!WaitReadable(client, m_stop)) break;
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        body.append(chunk, size_t(n));
    }
    request.bodyLength = body.size();
    request.body = std::move(body);

    const size_t space = request.line.find(' ');
    const size_t space2 = request.line.find(' ', space + 1);
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which gives the six characters
    // "/a?b=1".
    const std::string path = space == std::string::npos ? "" : request.line.substr(space + 1, space2 - space - 1);
    HttpReply reply;
    bool found = false;
    {
        // Recording the request and switching the reply happen under one lock, so a test that sees
        // the request in the log also finds the switch done.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        auto it = m_replies.find(path);
        if (it != m_replies.end()) {
            reply = it->second;
            found = true;
            auto next = m_nextReplies.find(path);
            if (next != m_nextReplies.end()) {
                it->second = std::move(next->second);
                m_nextReplies.erase(next);
            }
        }
    }
    if (!found) {
        reply.status = 404;
        reply.body = "not found";
    }
    if (reply.stall) {
        // Nothing is sent; the client's going (end of stream) or the server's stop ends the wait.
        while (WaitReadable(client, m_stop)) {
            if (recv(client, chunk, sizeof chunk, 0) <= 0) return;
        }
        return;
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n" +
                           reply.headers + "Content-Length: " + std::to_string(reply.body.size()) +
                           "\r\nConnection: close\r\n\r\n";
    if (!SendAll(client, response.data(), response.size())) return;
    if (reply.reset) {
        SendAll(client, reply.body.data(), reply.body.size() / 2);
        // A linger time of zero makes the close in Run drop the connection with a reset rather
        // than an orderly end.
        linger hard{1, 0}; // closing now sends a reset
        setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return;
    }
    SendAll(client, reply.body.data(), reply.body.size());
    // Let the client read everything before the close.
    shutdown(client, SHUT_WR);
    // Closing with unread input can reset the connection and cost the client the end of the reply,
    // so input is drained until the client closes.
    while (WaitReadable(client, m_stop)) {
        if (recv(client, chunk, sizeof chunk, 0) <= 0) break;
    }
}

int ClosedLoopbackPort() {
    int port = 0;
    const int fd = ListenOnLoopback(&port);
    if (fd < 0) return 0;
    close(fd);
    return port;
}
