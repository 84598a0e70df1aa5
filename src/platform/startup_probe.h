#pragma once
// What the start-up benchmark reads when it asks for it (QUORVINELDA_USABLE_FILE): the times
// (CLOCK_MONOTONIC, ns, the clock the benchmark starts the program by) of the page's load
// milestones and of each command call's arrival and reply, up to the moment the page marks the
// office usable. Without that file nothing is recorded. Used on the GTK thread only.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

std::int64_t monotonic_ns();

class StartupProbe {
  public:
    void note(std::string_view milestone);
    // Returns the call's index, for call_replied.
    std::size_t call_arrived(std::string name);
    void call_replied(std::size_t index, bool ok);
    // {"usable_ns", "page": <what the page reported>, "milestones": [{name, ns}],
    //  "calls": [{name, arrive_ns, reply_ns (null while pending), ok}]}
    nlohmann::json report(std::int64_t usable_ns, nlohmann::json page) const;

  private:
    struct Call {
        std::string name;
        std::int64_t arrive_ns = 0;
        std::int64_t reply_ns = 0;  // 0 while pending
        bool ok = false;
    };
    std::vector<std::pair<std::string, std::int64_t>> milestones_;
    std::vector<Call> calls_;
};

}  // namespace qv::platform
