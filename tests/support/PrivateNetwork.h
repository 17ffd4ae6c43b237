// A network namespace of the test's own, so that broadcast and multicast datagrams never leave the
// machine: the calling thread moves into a new namespace with the loopback interface up and a veth
// pair ("qxv0", "qxv1", both up, each with a link-local IPv6 address that needs no duplicate
// detection); on request, a route for 255.255.255.255 over loopback so IPv4 broadcasts loop back.
// Sockets opened while inside stay in the namespace; the thread returns to its own namespace when
// the object goes. Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN) and iproute2's "ip".
#pragma once

#include <string>

class PrivateNetwork {
public:
    PrivateNetwork() = default;
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // Enters the namespace: "" on success, else what failed.
    std::string Enter(bool broadcastRoute);
    // Runs "ip" with the arguments inside the namespace: "" on success, else its error output.
    std::string Ip(const std::string& arguments);
    // Waits (up to five seconds) until the interface has its carrier: "" then, else what failed.
    // An address added before the carrier comes up is announced again when it does, which a watcher
    // of address changes would see long after the address was added.
    static std::string WaitForCarrier(const char* name);

private:
    int m_home = -1; // the thread's namespace before Enter
};
