// A TLS server on 127.0.0.1 at an ephemeral port whose certificate is a throw-away self-signed one,
// made with the openssl tool when the server starts. It accepts connections on a thread of its own,
// tries the handshake and closes them: a client that checks certificates must refuse it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/TempDir.h"

// Makes a throw-away self-signed certificate and its key (PEM files) with the openssl tool, for the
// common name and, when given, the subject alternative names (as "DNS:localhost"): "" when both
// files were made, else what the tool printed.
std::string MakeThrowAwayCertificate(const std::string& keyFile, const std::string& certFile,
                                     const std::string& commonName, const std::string& altNames = "");

class LoopbackTlsServer {
public:
    // Port() is 0 when the certificate or the socket could not be made (Error() says why).
    LoopbackTlsServer();
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    int Port() const { return m_port; }
    const std::string& Error() const { return m_error; }
    // "https://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;
    // Handshakes tried so far.
    int Accepted() const { return m_accepted.load(); }

private:
    void Run();

    TempDir m_dir;
    std::string m_error;
    void* m_context = nullptr; // SSL_CTX
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};
