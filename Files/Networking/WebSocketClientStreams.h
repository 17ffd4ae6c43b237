// The WebSocket client's streams: plaintext, and TLS through OpenSSL.
//
// The TLS stream drives OpenSSL through a memory BIO pair, so OpenSSL never touches the descriptor:
// the stream itself moves ciphertext between the socket and OpenSSL. The server's chain is verified
// against the system's default trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured), the host
// is sent as SNI, and the certificate's names must match the host (TLS_HostMatch). There is no way
// to turn either check off.
//
// All TLS streams share one SSL_CTX, made with the first stream and freed with the last. Main thread
// only; the context and its count are not locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Networking/RawWebSocketClient.h"

class qxSocket;
struct ssl_st;
struct ssl_ctx_st;
struct bio_st;
struct x509_st;

// Reads and writes the socket as it is.
class RawWebSocketClientPlaintextStream : public RawWebSocketClient::Stream {
public:
    explicit RawWebSocketClientPlaintextStream(qxSocket* socket) : m_socket(socket) {}
    int32_t Connect() override { return 1; }
    int32_t Read(void* buffer, int32_t capacity) override;
    bool HasData() override;
    int32_t Write(const void* data, int32_t length) override;

private:
    qxSocket* m_socket; // not owned
};

class RawWebSocketClientSSLStream : public RawWebSocketClient::Stream {
public:
    // Takes a share of the context (made when there is none); when it cannot be made, Connect fails.
    RawWebSocketClientSSLStream(qxSocket* socket, const char* host);
    ~RawWebSocketClientSSLStream() override;
    RawWebSocketClientSSLStream(const RawWebSocketClientSSLStream&) = delete;
    RawWebSocketClientSSLStream& operator=(const RawWebSocketClientSSLStream&) = delete;

    // The first call sets the connection up (0); later ones take one handshake step: 1 once the
    // handshake is done and the certificate matches the host, 2 on any failure (printed), including
    // the connect time-out passing since the first call.
    int32_t Connect() override;
    int32_t Read(void* buffer, int32_t capacity) override;
    bool HasData() override;
    int32_t Write(const void* data, int32_t length) override;

    static constexpr int32_t kBufferSize = 65536;

private:
    void PumpIn();
    void PumpOut();
    void FreeSsl();

    qxSocket* m_socket; // not owned
    char* m_host;
    ssl_st* m_ssl = nullptr;
    bio_st* m_internalBio = nullptr; // the SSL's end of the pair, freed with it
    bio_st* m_networkBio = nullptr;  // the stream's end, owned
    uint8_t* m_incoming = nullptr;   // ciphertext read from the socket, not yet given to OpenSSL
    int32_t m_incomingCount = 0;
    uint8_t* m_outgoing = nullptr;   // ciphertext from OpenSSL, not yet sent
    int32_t m_outgoingCount = 0;
    int64_t m_start = 0;
    bool m_hasContext = false;
};

// A new client context verifying against the default trust store, or null after printing
// "Unable to create SSL_CTX.\n" and OpenSSL's error queue.
ssl_ctx_st* SSL_CreateContext();
// Each line of OpenSSL's error queue as "%s\n" on the main console; the queue is emptied.
void SSL_PrintErrors();
// The streams sharing the context now (0: there is none).
int32_t SSL_ContextUsers();

// Whether the certificate names the host: 0 match, 1 no match, 3 a name with a zero byte inside,
// 4 nothing to check (no host, no certificate, or neither DNS names nor a common name). DNS names of
// the subject alternative names decide when there are any; else the first common name.
int32_t TLS_CheckHostName(const char* host, x509_st* certificate);
// Whether a certificate name (with at most one '*' in its first label) matches the host, letters in
// any case, one trailing dot ignored on each.
bool TLS_HostMatch(const char* pattern, size_t patternLength, const char* host, size_t hostLength);
