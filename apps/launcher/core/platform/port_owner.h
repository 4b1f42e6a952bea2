// Which process answers on a local TCP port: a health answer says only that
// something listens there, not that it is the process the launcher started.
#pragma once
#include <sys/types.h>

#include <cstdint>

namespace corvane::platform {

// Whether a process of the process group `group` holds a socket that listens
// for TCP on `port` (any local address, IPv4 or IPv6).
bool group_listens_on(pid_t group, std::uint16_t port);

}  // namespace corvane::platform
