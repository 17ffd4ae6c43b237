// The watcher of the machine's IPv6 addresses, which multicast sockets follow. Not yet built: the poll
// asks it each step and it never reports a change.
#pragma once

// True when the set of interfaces changed since the last poll.
bool Netlink_Poll();
