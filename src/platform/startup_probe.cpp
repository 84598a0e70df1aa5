/*
 * Keeps two growing lists of time stamps, milestones and calls, and turns them into JSON on
 * request. A call is stamped twice: call_arrived returns its position in the list, and
 * call_replied uses that position to complete the entry. Nothing is ever removed, so a position
 * stays good for the probe's lifetime.
 */
#include "platform/startup_probe.h"

#include <ctime>

namespace qv::platform {

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void StartupProbe::note(std::string_view milestone) {
    milestones_.emplace_back(std::string(milestone), monotonic_ns());
}

std::size_t StartupProbe::call_arrived(std::string name) {
    calls_.push_back(Call{std::move(name), monotonic_ns(), 0, false});
    return calls_.size() - 1;
}

void StartupProbe::call_replied(std::size_t index, bool ok) {
    // An index out of range is ignored, and so is a second reply: a nonzero reply_ns marks the
    // call as answered, so the first time and result stand.
    if (index >= calls_.size() || calls_[index].reply_ns != 0) return;
    calls_[index].reply_ns = monotonic_ns();
    calls_[index].ok = ok;
}

nlohmann::json StartupProbe::report(std::int64_t usable_ns, nlohmann::json page) const {
    nlohmann::json milestones = nlohmann::json::array();
    for (const auto& [name, ns] : milestones_) milestones.push_back({{"name", name}, {"ns", ns}});
    nlohmann::json calls = nlohmann::json::array();
    // Pending calls are listed too; their ok is false because no answer has come, not because they
    // failed.
    for (const auto& c : calls_) {
        calls.push_back({{"name", c.name},
                         {"arrive_ns", c.arrive_ns},
                         {"reply_ns", c.reply_ns != 0 ? nlohmann::json(c.reply_ns) : nullptr},
                         {"ok", c.ok}});
    }
    return {{"usable_ns", usable_ns},
            {"page", std::move(page)},
            {"milestones", std::move(milestones)},
            {"calls", std::move(calls)}};
}

}  // namespace qv::platform
