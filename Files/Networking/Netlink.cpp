#include "Files/Networking/Netlink.h"

bool Netlink_Poll() {
    return false;
}
