#include "platform/child_marks.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/folders.h"
#include "platform/proc_table.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// "<pid>:<start>" of a run, and its data folder after one blank.
std::string run_mark(pid_t pid, std::uint64_t start, const fs::path& data_folder) {
    return std::to_string(pid) + ":" + std::to_string(start) + " " + folder_text(data_folder);
}

struct RunMark {
    pid_t pid = 0;
    std::uint64_t start = 0;
    std::string folder;
};

std::optional<RunMark> parse_run_mark(std::string_view text) {
    const auto colon = text.find(':');
    const auto blank = text.find(' ');
    if (colon == std::string_view::npos || blank == std::string_view::npos || colon > blank) {
        return std::nullopt;
    }
    RunMark mark;
    try {
        mark.pid = static_cast<pid_t>(std::stol(std::string(text.substr(0, colon))));
        mark.start = std::stoull(std::string(text.substr(colon + 1, blank - colon - 1)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    mark.folder = folder_text(std::string(text.substr(blank + 1)));
    return mark;
}

bool run_has_ended(const RunMark& run) {
    if (run.pid <= 0) return true;
    auto info = read_proc_info(run.pid);
    return !info || info->ended() || info->start != run.start;
}

}  // namespace

std::map<std::string, std::string> child_marks(const std::string& name,
                                               const fs::path& data_folder) {
    const pid_t self = ::getpid();
    const auto info = read_proc_info(self);
    return {{kChildNameVariable, name},
            {kChildOfVariable, run_mark(self, info ? info->start : 0, data_folder)}};
}

void forget_inherited_child_marks() {
    ::unsetenv(kChildNameVariable);
    ::unsetenv(kChildOfVariable);
}

std::vector<LeftChild> left_children(const fs::path& data_folder) {
    const std::string folder = folder_text(data_folder);
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    const auto table = list_processes();
    std::map<pid_t, LeftChild> marked;
    std::map<pid_t, pid_t> parent_of;
    for (const auto& p : table) {
        parent_of[p.pid] = p.ppid;
        if (p.pid <= 1 || p.pid == self || p.uid != me || p.ended()) continue;
        auto of = read_environ_value(p.pid, kChildOfVariable);
        auto name = read_environ_value(p.pid, kChildNameVariable);
        if (!of || !name || name->empty()) continue;
        auto run = parse_run_mark(*of);
        if (!run || run->folder != folder || !run_has_ended(*run)) continue;
        marked[p.pid] = LeftChild{*name, ProcessHandle{static_cast<std::uint32_t>(p.pid), p.start}};
    }
    std::vector<LeftChild> tops;
    for (const auto& [pid, child] : marked) {
        bool inside = false;
        pid_t up = parent_of.count(pid) ? parent_of[pid] : 0;
        for (int step = 0; step < 64 && up > 1 && !inside; ++step) {
            inside = marked.count(up) > 0;
            up = parent_of.count(up) ? parent_of[up] : 0;
        }
        if (!inside) tops.push_back(child);
    }
    return tops;
}

}  // namespace qv::platform
