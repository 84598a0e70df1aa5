/*
 * Matches running processes to one runtime home and kills the matches together with their
 * descendants. home_gateway_processes does the matching from command line, environment and working
 * folder, and stop_home_gateways acts on its list. Both depend on path_within, which compares
 * normalised paths, so ownership follows from where a process's folder or script lies and not from
 * a port.
 */
#include "runtime/gateways/home_gateways.h"

#include <unistd.h>

#include <system_error>

namespace qv::gateways {

namespace fs = std::filesystem;

namespace {

fs::path normal_form(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    // When links cannot be resolved, the path is still made absolute and its "." and ".." parts
    // are removed by text alone.
    if (ec) out = fs::absolute(p, ec).lexically_normal();
    return out;
}

bool has_marked_launcher(const std::vector<std::string>& argv, const fs::path& home) {
    for (const auto& arg : argv) {
        const fs::path p(arg);
        if (p.filename().native().starts_with(kLauncherPrefix) && p.is_absolute() &&
            path_within(p, home)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool path_within(const fs::path& path, const fs::path& folder) {
    const fs::path p = normal_form(path);
    const fs::path f = normal_form(folder);
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        // Whole components are compared, so "/a/home2" is not inside "/a/home" although the text
        // begins alike.
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

std::vector<platform::ProcInfo> home_gateway_processes(const fs::path& home) {
    std::vector<platform::ProcInfo> out;
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    for (const auto& p : platform::list_processes()) {
        if (p.pid <= 1 || p.pid == self || p.uid != me || p.ended()) continue;
        auto argv = platform::read_argv(p.pid);
        if (!argv) continue;
        std::string joined;
        // The gateway text spans two arguments, so they are joined with spaces before the search.
        for (const auto& a : *argv) joined += (joined.empty() ? "" : " ") + a;
        bool ours = false;
        if (joined.find(kGatewayCommandText) != std::string::npos) {
            auto env_home = platform::read_environ_value(p.pid, "HERMES_HOME");
            auto cwd = platform::read_cwd(p.pid);
            // A relative HERMES_HOME would be resolved against this program's working folder, not
            // the other process's, so it does not count.
            ours = (env_home && !env_home->empty() && fs::path(*env_home).is_absolute() &&
                    path_within(*env_home, home)) ||
                   (cwd && path_within(*cwd, home));
        }
        if (!ours) ours = has_marked_launcher(*argv, home);
        if (ours) out.push_back(p);
    }
    return out;
}

platform::KillReport stop_home_gateways(const fs::path& home) {
    platform::KillReport report;
    for (const auto& p : home_gateway_processes(home)) {
        // A failed kill is noted and the loop goes on to the remaining processes.
        auto killed = platform::kill_process_tree(static_cast<std::uint32_t>(p.pid), p.start);
        if (killed) {
            report.killed.push_back(static_cast<std::uint32_t>(p.pid));
        } else {
            report.failures.push_back(killed.error());
        }
    }
    return report;
}

}  // namespace qv::gateways
