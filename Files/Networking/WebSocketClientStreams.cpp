/*
 * Carries a WebSocket client's bytes over a qxSocket, either directly or through TLS. In the TLS
 * stream OpenSSL never touches the socket: it works on one end of a BIO pair, while PumpIn and
 * PumpOut move encrypted bytes between the other end and the socket. Connect is called again and
 * again while it returns 0; 1 means ready for Read and Write, 2 means failed. OpenSSL verifies the
 * certificate chain during the handshake, and the host name is checked here afterwards. All TLS
 * streams share one counted context.
 */
#include "Files/Networking/WebSocketClientStreams.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <cctype>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// Made by the first stream that finds it null and freed with its last user. The count has no lock
// of its own.
SSL_CTX* s_context = nullptr;
int32_t s_contextUsers = 0;

bool EqualNoCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i) {
        // The casts matter: tolower is undefined for a negative char other than EOF.
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool IsAddress(const char* host, size_t length) {
    char text[INET6_ADDRSTRLEN + 1];
    if (length >= sizeof text) return false;
    // inet_pton needs a terminated string, while the host comes with a length that may leave out a
    // final dot.
    memcpy(text, host, length);
    text[length] = '\0';
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1;
}

int PrintErrorLine(const char* line, size_t length, void*) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    // OpenSSL's lines bring their own line end, stripped above so that this one does not double
    // it. Returning 1 lets OpenSSL go on to its next error.
    g_MainConsole->Output("%.*s\n", int(length), line);
    return 1;
}

// A name of the certificate against the host: 3 for a zero byte inside it, else 0 or 1.
int32_t CheckName(const char* name, int length, const char* host) {
    // Certificate strings carry a length and may hold a zero byte. Code that stops at the zero
    // would take "a.com\0.b.com" for "a.com", so such a name is rejected before any comparison.
    if (name == nullptr || length < 0 || strnlen(name, size_t(length)) != size_t(length)) return 3;
    return TLS_HostMatch(name, size_t(length), host, strlen(host)) ? 0 : 1;
}

} // namespace

// ---- plaintext ----

int32_t RawWebSocketClientPlaintextStream::Read(void* buffer, int32_t capacity) {
    return m_socket->Recv(buffer, capacity);
}

bool RawWebSocketClientPlaintextStream::HasData() {
    return m_socket->BytesAvailable() > 0;
}

int32_t RawWebSocketClientPlaintextStream::Write(const void* data, int32_t length) {
    return qxSocket_Send(m_socket, data, length);
}

// ---- TLS ----

ssl_ctx_st* SSL_CreateContext() {
    OPENSSL_init_ssl(0, nullptr);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // Loads the system's default certificate authorities, against which SSL_VERIFY_PEER later
    // checks the server's chain.
    if (context == nullptr || SSL_CTX_set_default_verify_paths(context) != 1) {
        g_MainConsole->Output("Unable to create SSL_CTX.\n");
        SSL_PrintErrors();
        // SSL_CTX_free accepts null, so this serves both failures.
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

void SSL_PrintErrors() {
    ERR_print_errors_cb(&PrintErrorLine, nullptr);
}

int32_t SSL_ContextUsers() {
    return s_contextUsers;
}

RawWebSocketClientSSLStream::RawWebSocketClientSSLStream(qxSocket* socket, const char* host) : m_socket(socket) {
    const size_t length = host != nullptr ? strlen(host) : 0;
    m_host = static_cast<char*>(QX_MALLOC(length + 1));
    if (length > 0) memcpy(m_host, host, length);
    m_host[length] = '\0';
    // A context that cannot be made fails this connect only; the next stream tries again.
    if (s_context == nullptr) s_context = SSL_CreateContext();
    if (s_context != nullptr) {
        ++s_contextUsers;
        // Records that this stream was counted, so the destructor gives back only a use that was
        // taken.
        m_hasContext = true;
    }
}

RawWebSocketClientSSLStream::~RawWebSocketClientSSLStream() {
    QX_FREE(m_incoming);
    QX_FREE(m_outgoing);
    FreeSsl();
    QX_FREE(m_host);
    if (m_hasContext && --s_contextUsers == 0) {
        SSL_CTX_free(s_context);
        s_context = nullptr;
    }
}

void RawWebSocketClientSSLStream::FreeSsl() {
    // The SSL object frees its end of the pair; the stream's end is its own.
    SSL_free(m_ssl);
    // Cleared pointers make a second call harmless, as when the destructor follows a failed
    // Connect. A null m_ssl also tells Connect, Read, HasData and Write that there is no session.
    m_ssl = nullptr;
    m_internalBio = nullptr;
    BIO_free(m_networkBio);
    m_networkBio = nullptr;
}

void RawWebSocketClientSSLStream::PumpIn() {
    if (m_networkBio == nullptr) return;
    // Repeats because each stage makes room for the other: the pair takes bytes from m_incoming,
    // which frees space for more from the socket. It stops after a round in which neither moved.
    for (;;) {
        bool moved = false;
        if (m_incomingCount > 0) {
            const int written = BIO_write(m_networkBio, m_incoming, m_incomingCount);
            if (written > 0) {
                // BIO_write may take only part. With 100 bytes held and 60 taken, the other 40
                // move to the front and keep their order; the ranges can overlap, hence memmove.
                memmove(m_incoming, m_incoming + written, size_t(m_incomingCount - written));
                m_incomingCount -= written;
                moved = true;
            }
        }
        while (m_incomingCount < kBufferSize && m_socket->BytesAvailable() > 0) {
            const int32_t n = m_socket->Recv(m_incoming + m_incomingCount, kBufferSize - m_incomingCount);
            if (n <= 0) break;
            m_incomingCount += n;
            moved = true;
        }
        if (!moved) break;
    }
}

void RawWebSocketClientSSLStream::PumpOut() {
    if (m_networkBio == nullptr) return;
    for (;;) {
        bool moved = false;
        if (m_outgoingCount > 0) {
            // Bytes the socket does not take stay at the front of m_outgoing for a later call,
            // since a gap in the encrypted stream would break the session.
            const int32_t sent = qxSocket_Send(m_socket, m_outgoing, m_outgoingCount);
            if (sent > 0) {
                memmove(m_outgoing, m_outgoing + sent, size_t(m_outgoingCount - sent));
                m_outgoingCount -= sent;
                moved = true;
            }
        }
        while (m_outgoingCount < kBufferSize) {
            // Draining the pair also gives OpenSSL room to write its next records.
            const int n = BIO_read(m_networkBio, m_outgoing + m_outgoingCount, kBufferSize - m_outgoingCount);
            if (n <= 0) break;
            m_outgoingCount += n;
            moved = true;
        }
        if (!moved) break;
    }
}

int32_t RawWebSocketClientSSLStream::Connect() {
    const int32_t id = m_socket->m_id;
    if (m_start == 0) {
        m_start = Timing_NowMicros();
        // Zero means "not started", so a clock reading of 0 is stored as 1. The first call only
        // sets up and the handshake begins with the second; if the setup failed, later calls find
        // m_ssl null and return 2.
        if (m_start == 0) m_start = 1;
        if (!m_hasContext) {
            g_MainConsole->Output("Socket(%d): Unable to create SSL instance.\n", id);
            return 2;
        }
        m_ssl = SSL_new(s_context);
        if (m_ssl == nullptr) {
            g_MainConsole->Output("Socket(%d): Unable to create SSL instance.\n", id);
            return 2;
        }
        // Sends the host name in the handshake, so that a server with several names can choose the
        // matching certificate.
        if (SSL_set_tlsext_host_name(m_ssl, m_host) != 1) {
            g_MainConsole->Output("Socket(%d): Unable to set SSL connection hostname.\n", id);
            FreeSsl();
            return 2;
        }
        // Makes the handshake fail when the chain does not verify; with no callback, OpenSSL's own
        // verdict stands. It does not cover the host name, which is compared once the handshake is
        // done.
        SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
        if (BIO_new_bio_pair(&m_internalBio, kBufferSize, &m_networkBio, kBufferSize) != 1) {
            g_MainConsole->Output("Socket(%d): Unable to create BIO pair for SSL connection.\n", id);
            FreeSsl();
            return 2;
        }
        // One BIO serves both directions and now belongs to the SSL object, which is why FreeSsl
        // does not free m_internalBio itself.
        SSL_set_bio(m_ssl, m_internalBio, m_internalBio);
        m_incoming = static_cast<uint8_t*>(QX_MALLOC(kBufferSize));
        m_outgoing = static_cast<uint8_t*>(QX_MALLOC(kBufferSize));
        return 0;
    }
    if (m_ssl == nullptr) return 2;
    const int64_t now = Timing_NowMicros();
    // Milliseconds to microseconds: 50,000 becomes 50,000,000. Widening first prevents an overflow
    // for settings above 2,147,483.
    if (now - m_start > int64_t(g_network_connect_timeout) * 1000) {
        g_MainConsole->Output("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n", id,
                              static_cast<long long>(m_start), static_cast<long long>(now));
        return 2;
    }
    PumpIn();
    // SSL_get_error also looks at the thread's error queue, so an old entry could make an ordinary
    // "want read" look like a failure.
    ERR_clear_error();
    const int result = SSL_connect(m_ssl);
    if (result == 1) {
        X509* certificate = SSL_get1_peer_certificate(m_ssl);
        if (certificate == nullptr) {
            g_MainConsole->Output("Socket(%d): No SSL certificate provided by server.\n", id);
            FreeSsl();
            return 2;
        }
        const int32_t match = TLS_CheckHostName(m_host, certificate);
        X509_free(certificate);
        // Every nonzero result refuses the connection: 1 for no match, 3 for an unusable name, 4
        // for nothing to compare.
        if (match != 0) {
            // Freed before any byte of the game's is written.
            g_MainConsole->Output("Socket(%d): Server certificate did not match hostname.\n", id);
            FreeSsl();
            return 2;
        }
        // The handshake's last message goes out now rather than with the first write.
        PumpOut();
        return 1;
    }
    const int error = SSL_get_error(m_ssl, result);
    // The normal course of a handshake: OpenSSL has put its message into the pair and waits for
    // the answer. Without the PumpOut the message would stay there and the server would never
    // reply.
    if (result < 0 && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) {
        PumpOut();
        return 0;
    }
    g_MainConsole->Output("Socket(%d): SSL handshake failed.\n", id);
    SSL_PrintErrors();
    return 2;
}

int32_t RawWebSocketClientSSLStream::Read(void* buffer, int32_t capacity) {
    if (m_ssl == nullptr) {
        g_MainConsole->Output("RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n");
        return -1;
    }
    PumpIn();
    // The result is SSL_read's own, so zero or less can also mean that no complete record has
    // arrived yet.
    return SSL_read(m_ssl, buffer, capacity);
}

bool RawWebSocketClientSSLStream::HasData() {
    if (m_ssl == nullptr) return false;
    PumpIn();
    if (SSL_pending(m_ssl) > 0) return true;
    uint8_t peek[4];
    // SSL_pending counts only bytes already decrypted. Peeking makes OpenSSL process a waiting
    // record without consuming it, so the second count sees its payload and Read still gets every
    // byte.
    SSL_peek(m_ssl, peek, int(sizeof peek));
    return SSL_pending(m_ssl) > 0;
}

int32_t RawWebSocketClientSSLStream::Write(const void* data, int32_t length) {
    if (m_ssl == nullptr) return -1;
    // Sends older output first, which makes room in the pair for the new record; the second
    // PumpOut then passes that record on.
    PumpOut();
    const int written = SSL_write(m_ssl, data, length);
    if (written > 0) PumpOut();
    return written;
}

// ---- names ----

int32_t TLS_CheckHostName(const char* host, x509_st* certificate) {
    if (host == nullptr || certificate == nullptr) return 4;
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    // Once the certificate has alternative names, they alone decide: if none matches the host, the
    // result is 1 even when the common name would match.
    if (names != nullptr) {
        int32_t result = 1;
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            if (name->type != GEN_DNS) continue;
            const int length = ASN1_STRING_length(name->d.dNSName);
            const auto* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName));
            const int32_t check = CheckName(text, length, host);
            // A name with a zero byte ends the search like a match does, so a later matching name
            // cannot rescue the certificate.
            if (check == 3 || check == 0) {
                result = check;
                break;
            }
        }
        GENERAL_NAMES_free(names);
        return result;
    }
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0) return 4;
    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    // On failure no text was allocated, so there is nothing to free.
    if (length < 0) return 3;
    const int32_t result = CheckName(reinterpret_cast<const char*>(text), length, host);
    OPENSSL_free(text);
    return result;
}

bool TLS_HostMatch(const char* pattern, size_t patternLength, const char* host, size_t hostLength) {
    if (pattern == nullptr || host == nullptr || patternLength == 0 || hostLength == 0) return false;
    // A final dot only marks a name as complete, so "example.com." equals "example.com". A lone
    // "." becomes empty and is refused below.
    if (host[hostLength - 1] == '.') --hostLength;
    if (pattern[patternLength - 1] == '.') --patternLength;
    if (patternLength == 0 || hostLength == 0) return false;
    const auto* star = static_cast<const char*>(memchr(pattern, '*', patternLength));
    if (star == nullptr) return EqualNoCase(pattern, patternLength, host, hostLength);
    // Otherwise a star could stand for the first number of a dotted quad.
    if (IsAddress(host, hostLength)) return false;
    size_t dots = 0;
    for (size_t i = 0; i < patternLength; ++i) dots += pattern[i] == '.' ? 1 : 0;
    // A star over a whole public suffix, or inside an internationalised label, stands for itself.
    if (dots < 2 || (patternLength >= 4 && strncasecmp(pattern, "xn--", 4) == 0))
        return EqualNoCase(pattern, patternLength, host, hostLength);
    const auto* patternDot = static_cast<const char*>(memchr(pattern, '.', patternLength));
    const auto* hostDot = static_cast<const char*>(memchr(host, '.', hostLength));
    if (hostDot == nullptr || star > patternDot) return false;
    if (!EqualNoCase(patternDot, size_t(pattern + patternLength - patternDot), hostDot,
                     size_t(host + hostLength - hostDot)))
        return false;
    const size_t patternLabel = size_t(patternDot - pattern);
    const size_t hostLabel = size_t(hostDot - host);
    // The star must stand for at least one character, which also keeps the two parts compared
    // below from overlapping.
    if (hostLabel < patternLabel) return false;
    const size_t before = size_t(star - pattern);
    const size_t after = size_t(patternDot - star - 1);
    // For "w*1.example.com" and "web1.example.com", "w" is compared with the label's start and "1"
    // with its end, leaving "eb" to the star.
    return EqualNoCase(pattern, before, host, before) && EqualNoCase(star + 1, after, hostDot - after, after);
}
