// A small HTTP/1.1 server for tests of the HTTP client: it listens on 127.0.0.1 at an ephemeral port
// and serves, on a thread of its own, one connection at a time, each answered with the reply scripted
// for its path (404 "not found" for any other path) and then closed. It records every request: the
// request line, the header lines, the body length and the body.
//
// A path's reply can switch after its next request. Replies can also stall (read the request, then send
// nothing until the client goes or the server stops) or break (send the status line, the headers and half the
// body, then reset the connection). The server stops and joins its thread when the object goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpReply {
    int status = 200;
    std::string headers; // raw header lines, each ending in CR LF; Content-Length and Connection are added
    std::string body;
    bool stall = false; // accept and read the request, then answer nothing
    bool reset = false; // headers and half the body, then a reset
};

struct HttpRecordedRequest {
    std::string line; // "GET /path HTTP/1.1"
    std::vector<std::string> headers;
    size_t bodyLength = 0;
    std::string body;

    // The value of the first header of that name (case ignored), "" when there is none.
    std::string Header(const std::string& name) const;
};

class LoopbackHttpServer {
public:
    // Listens and starts serving; Port() is 0 when the socket could not be made.
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;
    // The reply for requests of that path (query included), from now on.
    void Serve(const std::string& path, HttpReply reply);
    // first for the next request of that path, then (once that request was recorded) then for all later
    // ones: a reply that changes between two attempts.
    void Serve(const std::string& path, HttpReply first, HttpReply then);
    std::vector<HttpRecordedRequest> Requests() const;
    size_t RequestCount() const;

private:
    void Run();
    void Answer(int client);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::map<std::string, HttpReply> m_replies;
    std::map<std::string, HttpReply> m_nextReplies; // switched in after the next request of the path
    std::vector<HttpRecordedRequest> m_requests;
    std::thread m_thread;
};

// A port on 127.0.0.1 on which nothing listens (taken from the system, then closed again).
int ClosedLoopbackPort();
