/*
 * Reads facts about processes from /proc, where any process may end between two steps. A failed
 * read therefore becomes an empty optional, and the listing leaves that process out. Single reads
 * go through one helper that loads a whole file, and the NUL-separated files share one splitter.
 * The descendant search touches no files: it works on a table the caller took earlier, so its
 * answer is only as fresh as that table.
 */
#include "platform/proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

namespace qv::platform {

namespace {

// Reads a /proc file with plain reads: a process that ends while it is read makes the read fail
// with ESRCH, which is an answer ("gone"), not an exception.
std::optional<std::string> slurp(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    // Reads on until end of file, since /proc files report no useful size and one read may return
    // only part.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        if (n < 0) return std::nullopt;
        return out;
    }
}

}  // namespace

std::optional<ProcInfo> read_proc_info(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    // The owner comes from the folder itself, as the stat text holds no uid.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    auto text = slurp(dir + "/stat");
    if (!text) return std::nullopt;
    // The command name sits in parentheses and may itself hold blanks or parentheses: the
    // fields we need follow the last ')'.
    auto close = text->rfind(')');
    // In "42 (a) b) S 1" the last ')' is the one after b; two further on skips the blank and lands
    // on the state 'S'.
    if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
    std::istringstream rest(text->substr(close + 2));
    ProcInfo info;
    info.pid = pid;
    info.uid = st.st_uid;
    std::string field;
    // Fields after the name: state(3) ppid(4) ... starttime(22).
    rest >> info.state >> info.ppid;
    // Seventeen fields are read and dropped, so that the next one is field 22. A text that ends
    // early leaves the stream failed, and the check below then gives none.
    for (int i = 5; i <= 21 && rest; ++i) rest >> field;
    rest >> info.start;
    if (!rest) return std::nullopt;
    return info;
}

std::vector<ProcInfo> list_processes() {
    std::vector<ProcInfo> out;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only names that are numbers throughout, which passes over entries such as "self"
        // and "net".
        if (end == e->d_name || *end != '\0' || pid <= 0) continue;
        if (auto info = read_proc_info(static_cast<pid_t>(pid))) out.push_back(*info);
    }
    ::closedir(d);
    return out;
}

// A process without a command line, such as a kernel thread, gives an empty text, not none. Blanks
// inside an argument look like separators here; read_argv keeps the arguments apart.
std::optional<std::string> read_cmdline(pid_t pid) {
    auto raw = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    if (!raw) return std::nullopt;
    while (!raw->empty() && raw->back() == '\0') raw->pop_back();
    for (char& c : *raw) {
        if (c == '\0') c = ' ';
    }
    return raw;
}

namespace {

// The NUL-separated items of a /proc file (cmdline, environ).
std::optional<std::vector<std::string>> nul_items(pid_t pid, const char* file) {
    auto raw = slurp("/proc/" + std::to_string(pid) + "/" + file);
    if (!raw) return std::nullopt;
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < raw->size()) {
        std::size_t end = raw->find('\0', pos);
        if (end == std::string::npos) end = raw->size();
        out.push_back(raw->substr(pos, end - pos));
        // Steps over the NUL, so a closing NUL adds no item while an empty argument between two
        // NULs is kept as "".
        pos = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> read_argv(pid_t pid) {
    return nul_items(pid, "cmdline");
}

std::optional<std::string> read_environ_value(pid_t pid, std::string_view name) {
    auto items = nul_items(pid, "environ");
    if (!items) return std::nullopt;
    for (const auto& item : *items) {
        // The '=' must come right after the name, so asking for "PATH" does not match "PATHEXT=x".
        if (item.size() > name.size() && item[name.size()] == '=' &&
            std::string_view(item).substr(0, name.size()) == name) {
            return item.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> read_cwd(pid_t pid) {
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // A link that fills the buffer may have been cut short, so it counts as unreadable.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

// Each process is listed before its own children. With 11 and 12 under root 10, and 13 under 11,
// the result is 11, 12, 13.
std::vector<ProcInfo> descendants_of(pid_t root, uid_t uid, const std::vector<ProcInfo>& table) {
    std::multimap<pid_t, const ProcInfo*> by_parent;
    for (const auto& p : table) by_parent.emplace(p.ppid, &p);
    std::vector<ProcInfo> out;
    std::vector<pid_t> frontier{root};
    while (!frontier.empty()) {
        pid_t parent = frontier.back();
        frontier.pop_back();
        auto [lo, hi] = by_parent.equal_range(parent);
        for (auto it = lo; it != hi; ++it) {
            const ProcInfo& child = *it->second;
            // A child of another user is not followed either, so processes below it stay out even
            // when `uid` owns them. The pid test keeps init out whatever the root.
            if (child.uid != uid || child.pid <= 1) continue;
            out.push_back(child);
            frontier.push_back(child.pid);
        }
    }
    return out;
}

}  // namespace qv::platform
