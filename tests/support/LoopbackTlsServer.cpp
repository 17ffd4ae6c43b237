/*
 * Serves TLS on loopback with a freshly made certificate. The constructor makes the certificate,
 * loads it into an OpenSSL context, binds and listens, and starts the thread only after all of
 * that worked. The thread then takes one connection at a time and shares two atomics with its
 * owner: the stop flag and the handshake count.
 */
#include "support/LoopbackTlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

#include "support/ChildProcess.h"

std::string MakeThrowAwayCertificate(const std::string& keyFile, const std::string& certFile,
                                     const std::string& commonName, const std::string& altNames) {
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=" + commonName + "'";
    if (!altNames.empty()) command += " -addext 'subjectAltName=" + altNames + "'";
    command += " -keyout '" + keyFile + "' -out '" + certFile + "' 2>&1";
    const std::string output = RunCommand(command);
    // Success is judged by whether both files can be opened, not by the tool's exit status.
    FILE* key = fopen(keyFile.c_str(), "r");
    FILE* cert = fopen(certFile.c_str(), "r");
    const bool made = key != nullptr && cert != nullptr;
    if (key != nullptr) fclose(key);
    if (cert != nullptr) fclose(cert);
    return made ? "" : "openssl made no certificate: " + output;
}

LoopbackTlsServer::LoopbackTlsServer() {
    const std::string key = m_dir.File("key.pem");
    const std::string cert = m_dir.File("cert.pem");
    const std::string made = MakeThrowAwayCertificate(key, cert, "127.0.0.1");
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_file(context, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        m_error = "no certificate: " + made;
        // SSL_CTX_free accepts null, and m_context is still null here, so the destructor does not
        // free this context again.
        SSL_CTX_free(context);
        return;
    }
    m_context = context;
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address asks for port 0, so the system picks a free one and getsockname writes it back
    // into address.
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 4) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        m_error = "no socket";
        return;
    }
    m_port = ntohs(address.sin_port);
    // Started last, since Run reads m_listen and m_context without a lock.
    m_thread = std::thread([this] { Run(); });
}

LoopbackTlsServer::~LoopbackTlsServer() {
    // The join comes before the close and the free because the thread uses both the descriptor and
    // the context until it ends.
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) close(m_listen);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

std::string LoopbackTlsServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackTlsServer::Run() {
    while (!m_stop.load()) {
        pollfd p{m_listen, POLLIN, 0};
        // The 20 ms limit bounds how long an idle loop takes to see m_stop.
        if (poll(&p, 1, 20) <= 0) continue;
        const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        timeval limit{5, 0};
        // A client that connects and stays silent makes a read fail after 5 seconds, so the
        // destructor's join is not held up forever.
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
        SSL_set_fd(ssl, client);
        // Counted before the handshake, so a refused one counts too.
        m_accepted.fetch_add(1);
        SSL_accept(ssl); // the client gives up when it sees the certificate
        SSL_free(ssl);
        // SSL_set_fd leaves the descriptor with its owner, so SSL_free does not close it.
        close(client);
    }
}
