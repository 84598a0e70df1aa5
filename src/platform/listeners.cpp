/*
 * Finds listeners in two steps that meet at the socket's inode number. The kernel's TCP tables are
 * filtered by state and local port to give inodes, and each inode is turned into the link text
 * that a process's descriptor shows for that socket. Asking whether a port has a listener needs
 * the first step only; finding the pids also walks the descriptor folders in /proc. Every call
 * reads the tables afresh and keeps nothing.
 */
#include "platform/listeners.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

namespace qv::platform {

namespace {

constexpr std::string_view kListenState = "0A";

// The views point into `line`, so they are good only as long as the table's text. Runs of blanks
// count as one separator, since the kernel pads its columns.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole text must be a number that fits T: "12x", an empty text and an overflow all fail.
template <class T>
bool parse_number(std::string_view text, int base, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// A table that cannot be opened, such as tcp6 without IPv6, reads as empty and so adds no sockets.
std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::uint64_t> listening_socket_inodes(std::string_view table, std::uint16_t port) {
    std::vector<std::uint64_t> out;
    bool header = true;
    while (!table.empty()) {
        std::size_t nl = table.find('\n');
        std::string_view line = table.substr(0, nl);
        table.remove_prefix(nl == std::string_view::npos ? table.size() : nl + 1);
        if (std::exchange(header, false)) continue;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        auto fields = fields_of(line);
        if (fields.size() < 10 || fields[3] != kListenState) continue;
        std::string_view local = fields[1];
        // The port follows the last colon in hex: "0100007F:1F90" gives 0x1F90, which is 8080. The
        // address before it is not compared, so a listener on any address matches.
        auto colon = local.rfind(':');
        std::uint16_t local_port = 0;
        std::uint64_t inode = 0;
        if (colon == std::string_view::npos ||
            !parse_number(local.substr(colon + 1), 16, local_port) || local_port != port ||
            !parse_number(fields[9], 10, inode) || inode == 0) {
            continue;
        }
        out.push_back(inode);
    }
    return out;
}

namespace {

std::vector<std::uint64_t> listening_inodes(std::uint16_t port) {
    std::vector<std::uint64_t> out;
    if (port == 0) return out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        for (std::uint64_t inode : listening_socket_inodes(read_all(table), port)) {
            out.push_back(inode);
        }
    }
    return out;
}

}  // namespace

bool port_has_listener(std::uint16_t port) {
    return !listening_inodes(port).empty();
}

std::vector<std::uint32_t> port_listener_pids(std::uint16_t port) {
    std::set<std::string> sockets;
    for (std::uint64_t inode : listening_inodes(port)) {
        // This is the exact text readlink gives for a socket descriptor, so owners are found by
        // comparing strings.
        sockets.insert("socket:[" + std::to_string(inode) + "]");
    }
    std::set<std::uint32_t> pids;
    if (sockets.empty()) return {};
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return {};
    while (dirent* entry = ::readdir(proc)) {
        std::uint32_t pid = 0;
        if (!parse_number(std::string_view(entry->d_name), 10, pid) || pid == 0) continue;
        const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) continue;  // gone, or another user's
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            // Room enough: "socket:[", at most 20 digits and "]" make 29 bytes. A longer target is
            // cut short and cannot match.
            char target[64];
            const std::string link = fd_dir + "/" + fd->d_name;
            ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            if (n > 0 && sockets.count(std::string(target, static_cast<std::size_t>(n)))) {
                pids.insert(pid);
                // One matching descriptor settles this process; others are still searched, as
                // several may share one listening socket.
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return std::vector<std::uint32_t>(pids.begin(), pids.end());
}

}  // namespace qv::platform
