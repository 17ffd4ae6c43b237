/*
 * Moves the calling thread into a fresh network namespace, builds loopback and a veth pair there
 * by running ip as a child process, and puts the thread back on destruction. Enter keeps a
 * descriptor of the old namespace, and both the destructor and a second Enter go by whether it is
 * held. Errors travel as text, with an empty string for success, and the first one ends the setup.
 */
#include "support/PrivateNetwork.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <sstream>
#include <vector>

#include "support/ChildProcess.h"

PrivateNetwork::~PrivateNetwork() {
    if (m_home < 0) return;
    // setns moves only the thread that calls it, so the object must be destroyed on the thread
    // that called Enter.
    setns(m_home, CLONE_NEWNET);
    close(m_home);
}

std::string PrivateNetwork::WaitForCarrier(const char* name) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::string("socket: ") + strerror(errno);
    ifreq request{};
    // The request is zeroed and its last byte left alone, so a name cut to fit is still
    // terminated.
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    std::string why = std::string(name) + " has no carrier after five seconds";
    // 500 tries with 10 ms between them make up the five seconds.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (ioctl(probe, SIOCGIFFLAGS, &request) != 0) {
            why = std::string("SIOCGIFFLAGS ") + name + ": " + strerror(errno);
            break;
        }
        if ((request.ifr_flags & IFF_RUNNING) != 0) {
            why.clear();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(probe);
    return why;
}

std::string PrivateNetwork::Ip(const std::string& arguments) {
    std::vector<std::string> argv = {"ip"};
    std::istringstream words(arguments);
    // Splits at whitespace and knows no quoting, so a single argument cannot contain a space.
    for (std::string word; words >> word;) argv.push_back(word);
    const ChildRun run = RunChild({.argv = argv, .timeoutSeconds = 10.0});
    if (run.status == 0) return "";
    return "ip " + arguments + ": " + (run.err.empty() ? "exit " + std::to_string(run.status) : run.err);
}

std::string PrivateNetwork::Enter(bool broadcastRoute) {
    if (m_home >= 0) return "already inside a private network";
    // unshare changes one thread only, so the namespace to return to is this thread's; /proc/self
    // would give the main thread's.
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) return std::string("cannot open the thread's network namespace: ") + strerror(errno);
    if (unshare(CLONE_NEWNET) != 0) {
        const std::string why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
        close(home);
        return why;
    }
    // Stored only once unshare has succeeded. If a later step fails, the destructor still takes
    // the thread back.
    m_home = home;
    // The order matters: the pair must exist before it is configured, and address generation is
    // switched off before the links come up, which is when an address would be generated.
    const char* steps[] = {
        "link set lo up",
        "link add qxv0 type veth peer name qxv1",
        // Only the addresses given below: no generated address finishing its duplicate detection
        // later and reporting itself in the middle of a test.
        "link set qxv0 addrgenmode none",
        "link set qxv1 addrgenmode none",
        "link set qxv0 up",
        "link set qxv1 up",
    };
    for (const char* step : steps) {
        const std::string why = Ip(step);
        if (!why.empty()) return why;
    }
    // The addresses go on once both ends carry, so that each is announced once, now.
    for (const char* name : {"qxv0", "qxv1"}) {
        const std::string why = WaitForCarrier(name);
        if (!why.empty()) return why;
    }
    for (const char* step : {"-6 addr add fe80::1/64 dev qxv0 nodad", "-6 addr add fe80::2/64 dev qxv1 nodad"}) {
        const std::string why = Ip(step);
        if (!why.empty()) return why;
    }
    if (broadcastRoute) return Ip("route add 255.255.255.255/32 dev lo");
    return "";
}
