// The WebSocket client's streams: the name rules as tables, the name check on certificates made
// here, and the TLS stream against a TLS peer of this test (OpenSSL on a thread of its own) with a
// self-signed certificate for "localhost", trusted through SSL_CERT_FILE or not.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/WebSocketClientStreams.h"
#include "Files/Networking/qxSocket.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"

namespace {

// A star stands for one or more characters inside the first label, so "f*o" takes "fxo" but not
// "fo", and it never reaches across a dot. Letter case and one trailing dot make no difference on
// either side. "*.com" shows the order of the rules: it is too broad as a wildcard for
// "example.com", yet equal text still matches itself. An empty name or a lone dot matches nothing.
TEST(TlsHostMatch, NamesMatchByTheCertificateRules) {
    const struct {
        const char* pattern;
        const char* host;
        bool match;
    } cases[] = {
        {"*.example.com", "www.example.com", true},
        {"*.example.com", "WWW.Example.COM.", true},
        {"*.Example.com.", "www.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "1.2.3.4", false},
        {"*.example.com", "::1", false},
        {"*.com", "example.com", false},
        {"*.com", "*.com", true},
        {"f*o.example.com", "fxo.example.com", true},
        {"f*o.example.com", "fxxxo.example.com", true},
        {"f*o.example.com", "fo.example.com", false},
        {"f*o.example.com", "fxa.example.com", false},
        {"xn--*.example.com", "xn--a.example.com", false},
        {"xn--*.example.com", "xn--*.example.com", true},
        {"*", "host", false},
        {"*", "*", true},
        {"www.example.com", "WWW.EXAMPLE.COM", true},
        {"www.example.com", "www.example.co", false},
        {"a.*.com", "a.b.com", false},
        {"", "host", false},
        {"host", "", false},
        {".", ".", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TLS_HostMatch(c.pattern, strlen(c.pattern), c.host, strlen(c.host)), c.match)
            << c.pattern << " / " << c.host;
    }
    // A null pattern of length zero has to be refused before anything is read through it.
    EXPECT_FALSE(TLS_HostMatch(nullptr, 0, "host", 4));
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The returned pointer owns the key and frees it with EVP_PKEY_free. X509_set_pubkey takes its own
// reference, so one key can serve many certificates.
KeyPtr NewKey() {
    return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// One subject alternative name: a DNS name (which may hold a zero byte) or a 4-byte IP address.
struct AltName {
    // Chooses both the string type and the entry type in MakeCertificate: IA5 text under GEN_DNS,
    // or an octet string under GEN_IPADD.
    bool dns;
    // For an address these are the raw network bytes, not dotted text. The string's own length is
    // used throughout, so a zero byte inside a name is kept.
    std::string value;
};

// A self-signed certificate with the common name (none when null) and the alternative names (no
// extension when empty).
CertPtr MakeCertificate(EVP_PKEY* key, const char* commonName, const std::vector<AltName>& altNames) {
    CertPtr cert(X509_new(), &X509_free);
    // The field counts from zero, so 2 means X.509 version 3, the version that may carry
    // extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago until a day ahead, so the present lies inside the period even if
    // clocks differ a little.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    // This pointer belongs to the certificate, so the entries added below change its subject
    // directly and the name must not be freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The organisation entry keeps the subject from being empty when there is no common name.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tests"), -1, -1, 0);
    if (commonName != nullptr)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0);
    // The issuer is set as a copy of the subject, so this has to follow the last entry. An equal
    // issuer and subject is what makes the certificate self-issued.
    X509_set_issuer_name(cert.get(), name);
    if (!altNames.empty()) {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (const AltName& a : altNames) {
            GENERAL_NAME* g = GENERAL_NAME_new();
            ASN1_STRING* s = ASN1_STRING_type_new(a.dns ? V_ASN1_IA5STRING : V_ASN1_OCTET_STRING);
            // The bytes are copied with an explicit length; a call that stopped at the first zero
            // would cut "localhost\0.evil" down to "localhost".
            ASN1_STRING_set(s, a.value.data(), int(a.value.size()));
            // Ownership of the string passes to the entry here and the entry's to the list below,
            // so freeing the list releases them all.
            GENERAL_NAME_set0_value(g, a.dns ? GEN_DNS : GEN_IPADD, s);
            sk_GENERAL_NAME_push(names, g);
        }
        // The list is encoded into the certificate and not taken over, which is why it is still
        // freed afterwards.
        X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
        GENERAL_NAMES_free(names);
    }
    BASIC_CONSTRAINTS* constraints = BASIC_CONSTRAINTS_new();
    // Marked as a certificate authority so that the certificate can serve as its own trust anchor
    // when SSL_CERT_FILE names it.
    constraints->ca = 1;
    X509_add1_ext_i2d(cert.get(), NID_basic_constraints, constraints, 1, X509V3_ADD_DEFAULT);
    BASIC_CONSTRAINTS_free(constraints);
    // Signing comes last because the signature covers the fields and extensions set above.
    EXPECT_GT(X509_sign(cert.get(), key, EVP_sha256()), 0);
    return cert;
}

const std::string kLoopbackIp("\x7f\x00\x00\x01", 4);

TEST(TlsCheckHostName, TheAlternativeNamesDecideWhenThereAreAny) {
    KeyPtr key = NewKey();
    const struct {
        const char* name;
        const char* commonName;
        std::vector<AltName> altNames;
        const char* host;
        int32_t result;
    } cases[] = {
        {"DNS name", nullptr, {{true, "localhost"}}, "localhost", 0},
        {"second DNS name", "other", {{true, "a.test"}, {true, "localhost"}}, "localhost", 0},
        {"wildcard DNS name", nullptr, {{true, "*.example.com"}}, "www.example.com", 0},
        {"DNS name differs", "localhost", {{true, "elsewhere"}}, "localhost", 1},
        {"only IP entries", "localhost", {{false, kLoopbackIp}}, "localhost", 1},
        {"only IP entries, IP host", "127.0.0.1", {{false, kLoopbackIp}}, "127.0.0.1", 1},
        {"zero byte", nullptr, {{true, std::string("localhost\0.evil", 15)}}, "localhost", 3},
        {"no SAN, CN matches", "localhost", {}, "localhost", 0},
        {"no SAN, CN differs", "other", {}, "localhost", 1},
        {"no SAN, no CN", nullptr, {}, "localhost", 4},
    };
    for (const auto& c : cases) {
        CertPtr cert = MakeCertificate(key.get(), c.commonName, c.altNames);
        EXPECT_EQ(TLS_CheckHostName(c.host, cert.get()), c.result) << c.name;
    }
    // A certificate that would match "localhost" is used, so the 4 can come only from the null
    // argument.
    CertPtr cert = MakeCertificate(key.get(), "localhost", {});
    EXPECT_EQ(TLS_CheckHostName(nullptr, cert.get()), 4);
    EXPECT_EQ(TLS_CheckHostName("localhost", nullptr), 4);
}

// ---- streams over a loopback connection ----

// Sets an environment variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied into a string at once, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was unset is removed again instead of being left empty, since the two
        // can mean different things to a reader.
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// A TLS server over the peer end of a connection, on a thread: it accepts and echoes what it reads
// until the connection ends.
class TlsEchoPeer {
public:
    // The descriptor is borrowed: the caller closes it and must keep it valid while the thread
    // runs.
    TlsEchoPeer(int fd, const std::string& certFile, const std::string& keyFile) : m_fd(fd) {
        m_context = SSL_CTX_new(TLS_server_method());
        EXPECT_EQ(SSL_CTX_use_certificate_file(m_context, certFile.c_str(), SSL_FILETYPE_PEM), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(m_context, keyFile.c_str(), SSL_FILETYPE_PEM), 1);
        // Each wait for bytes ends after five seconds, so a client that falls silent cannot hold
        // the thread, and the join in the destructor, for ever.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Started last, when the context and the descriptor it uses are already set.
        m_thread = std::thread([this] {
            SSL* ssl = SSL_new(m_context);
            SSL_set_fd(ssl, m_fd);
            if (SSL_accept(ssl) == 1) {
                m_accepted = true;
                char bytes[4096];
                for (;;) {
                    const int n = SSL_read(ssl, bytes, sizeof bytes);
                    // A result of zero or less covers an orderly end, an error and the expired
                    // receive limit alike, and each ends the echo.
                    if (n <= 0 || SSL_write(ssl, bytes, n) != n) break;
                }
            }
            SSL_free(ssl);
        });
    }
    ~TlsEchoPeer() {
        // The thread still uses the context, so it must have ended before the context is freed.
        if (m_thread.joinable()) m_thread.join();
        SSL_CTX_free(m_context);
    }
    bool Accepted() const { return m_accepted; }

private:
    int m_fd;
    SSL_CTX* m_context;
    bool m_accepted = false;
    std::thread m_thread;
};

// Steps Connect until it settles (5 seconds at most): its last result.
int32_t ConnectFully(RawWebSocketClient::Stream& stream) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int32_t result = stream.Connect();
    // Zero means the handshake is still under way. If the deadline passes first, zero is also what
    // is returned, so a caller expecting 1 or 2 fails instead of hanging.
    while (result == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = stream.Connect();
    }
    return result;
}

// Collects until at least the wanted number of bytes is there. At the deadline it returns what has
// come, so a missing echo shows up as a difference in the caller's comparison.
std::string ReadAll(RawWebSocketClient::Stream& stream, size_t count) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (!stream.HasData()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        char bytes[256];
        const int32_t n = stream.Read(bytes, sizeof bytes);
        if (n > 0) out.append(bytes, size_t(n));
    }
    return out;
}

// Each case writes a fresh key and certificate into its own directory. The same certificate file
// is what the peer presents and, through SSL_CERT_FILE, what the client trusts.
class TlsStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        KeyPtr key = NewKey();
        CertPtr cert = MakeCertificate(key.get(), "localhost", {{true, "localhost"}});
        m_cert = m_dir.File("cert.pem");
        m_key = m_dir.File("key.pem");
        m_empty = m_dir.File("empty.pem");
        FILE* f = fopen(m_cert.c_str(), "w");
        ASSERT_NE(f, nullptr);
        PEM_write_X509(f, cert.get());
        fclose(f);
        f = fopen(m_key.c_str(), "w");
        ASSERT_NE(f, nullptr);
        PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        fclose(f);
        // A file without certificates: pointing SSL_CERT_FILE at it leaves the client with no
        // trust anchor from there.
        f = fopen(m_empty.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        g_network_connect_timeout = 50000;
    }
    void TearDown() override {
        // The time-out is a global that one case shortens, so it is put back for the tests that
        // follow.
        g_network_connect_timeout = 50000;
        EXPECT_EQ(SSL_ContextUsers(), 0) << "no stream outlives its case";
    }

    // A connection: the peer end and a client socket over the other (non-blocking) end, id 3.
    std::unique_ptr<qxSocket> Connection(ScopedFd* peer) {
        ScopedFd accepted;
        EXPECT_TRUE(MakeTcpPair(peer, &accepted));
        // Release gives the descriptor up to the socket; otherwise the local ScopedFd would close
        // it on return.
        auto socket = std::make_unique<qxSocket>(accepted.Release(), eSocketType_wss, true);
        socket->m_id = 3;
        return socket;
    }

    TempDir m_dir;
    std::string m_cert;
    std::string m_key;
    std::string m_empty;
};

TEST_F(TlsStreamTest, ATrustedPeerNamedInItsCertificateConnectsAndEchoes) {
    // Set before the first stream exists, since OpenSSL reads this variable when the default
    // verify locations are loaded.
    ScopedEnv trust("SSL_CERT_FILE", m_cert);
    ScopedFd peer;
    std::unique_ptr<qxSocket> socket = Connection(&peer);
    TlsEchoPeer server(peer.Get(), m_cert, m_key);
    {
        RawWebSocketClientSSLStream stream(socket.get(), "localhost");
        EXPECT_EQ(SSL_ContextUsers(), 1);
        EXPECT_EQ(ConnectFully(stream), 1);
        EXPECT_FALSE(stream.HasData());
        const std::string message = "over TLS through a BIO pair";
        // The count returned is that of the plain bytes, not of the larger TLS records that carry
        // them.
        EXPECT_EQ(stream.Write(message.data(), int32_t(message.size())), int32_t(message.size()));
        EXPECT_EQ(ReadAll(stream, message.size()), message);
        // A second stream shares the context.
        RawWebSocketClientSSLStream second(socket.get(), "localhost");
        EXPECT_EQ(SSL_ContextUsers(), 2);
    }
    EXPECT_EQ(SSL_ContextUsers(), 0);
    // Closing the client's end makes the peer's read return, so the join in its destructor need
    // not wait out the receive limit.
    socket->Close();
    peer = ScopedFd();
}

// Each row breaks one condition: the name, the trust or the peer's answers. In all three Connect
// must settle on 2, and each expected text must be printed exactly once.
TEST_F(TlsStreamTest, FailuresAreReportedAndEndTheConnect) {
    const struct {
        const char* name;
        bool trusted;
        const char* host;
        bool peerAnswers;
        std::vector<std::string> lines;
    } cases[] = {
        {"host not in the certificate", true, "127.0.0.1", true, {"Socket(3): Server certificate did not match hostname.\n"}},
        {"untrusted", false, "localhost", true, {"Socket(3): SSL handshake failed.\n", "certificate verify failed"}},
        {"silent peer", true, "localhost", false, {"Socket(3): SSL handshake expired (start="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv trust("SSL_CERT_FILE", c.trusted ? m_cert : m_empty);
        // The silent peer can fail only by time-out, so the limit is made short enough to pass
        // within the five seconds ConnectFully allows. Rows with a peer keep the long limit, so
        // that it cannot hide the failure they look for.
        g_network_connect_timeout = c.peerAnswers ? 50000 : 300;
        ScopedFd peer;
        std::unique_ptr<qxSocket> socket = Connection(&peer);
        std::unique_ptr<TlsEchoPeer> server;
        if (c.peerAnswers) server = std::make_unique<TlsEchoPeer>(peer.Get(), m_cert, m_key);
        // Recording starts before the stream is built, so nothing it prints is missed.
        RecordingConsoles consoles;
        {
            // The inner scope ends the stream while its socket still exists, and before the
            // context's users are counted below.
            RawWebSocketClientSSLStream stream(socket.get(), c.host);
            EXPECT_EQ(ConnectFully(stream), 2);
            for (const std::string& line : c.lines) EXPECT_EQ(consoles.Count(line), 1u) << consoles.Text();
            char byte = 0;
            if (std::string(c.name) == "host not in the certificate") {
                EXPECT_EQ(stream.Write("x", 1), -1) << "nothing is written after a failed name check";
                EXPECT_EQ(stream.Read(&byte, 1), -1);
                EXPECT_EQ(consoles.Count("RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n"),
                          1u);
            }
        }
        // The socket closes before the peer is destroyed, because that destruction joins a thread
        // that may still be waiting for bytes.
        socket->Close();
        server.reset();
        EXPECT_EQ(SSL_ContextUsers(), 0);
    }
}

// Without a handshake the first Connect already returns 1, and the bytes pass in both directions
// with no framing added.
TEST(PlaintextStream, ReadsAndWritesTheSocketAsItIs) {
    ScopedFd peer;
    ScopedFd accepted;
    ASSERT_TRUE(MakeTcpPair(&peer, &accepted));
    qxSocket socket(accepted.Release(), eSocketType_ws, true);
    RawWebSocketClientPlaintextStream stream(&socket);
    EXPECT_EQ(stream.Connect(), 1);
    EXPECT_FALSE(stream.HasData());
    EXPECT_EQ(stream.Write("plain", 5), 5);
    EXPECT_EQ(ReadFor(peer.Get(), 5, 2000), std::vector<uint8_t>({'p', 'l', 'a', 'i', 'n'}));
    ASSERT_TRUE(WriteAll(peer.Get(), {'b', 'a', 'c', 'k'}));
    // ReadAll waits for HasData, so the case does not depend on the bytes having crossed the
    // loopback already.
    EXPECT_EQ(ReadAll(stream, 4), "back");
}

} // namespace
