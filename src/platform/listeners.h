#pragma once
// Which processes listen on a TCP port: the kernel's socket tables (/proc/net/tcp and tcp6)
// give the listening sockets, the processes' descriptor folders (/proc/<pid>/fd) their owners.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::platform {

// The inodes of the sockets in the LISTEN state on the local port, from the text of one table
// in the kernel's format (a header line, then one socket per line). Lines that do not parse are
// skipped.
std::vector<std::uint64_t> listening_socket_inodes(std::string_view table, std::uint16_t port);

// Whether a socket listens on the port (whoever holds it, even another user).
bool port_has_listener(std::uint16_t port);

// The processes holding a socket that listens on the port on any address, IPv4 or IPv6,
// ascending. Only processes whose descriptors this user may read are found; port 0 finds none.
std::vector<std::uint32_t> port_listener_pids(std::uint16_t port);

}  // namespace qv::platform
