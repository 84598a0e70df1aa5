// What the runtime and the user leave in a profile folder and the program reads back to stop a
// gateway: gateway.pid, gateway.lock and the API_SERVER_PORT line of .env. Any bytes are read
// without failing; every pid found is a real process id (not 0), ascending, without repeats, and
// a port comes only from a line that names it.
//
// Input: gateway.pid's bytes, NUL, gateway.lock's bytes, NUL, the .env's bytes.

#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "runtime/gateways/gateways.h"
#include "runtime/profiles/profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const auto parts = fuzz::split_input(fuzz::as_text(data, size), 3);
    const auto pids = gateways::gateway_pids_of_texts(parts[0], parts[1]);
    fuzz::require(pids.size() <= 2, "at most one pid from each file");
    fuzz::require(std::is_sorted(pids.begin(), pids.end()), "pids ascending");
    fuzz::require(std::adjacent_find(pids.begin(), pids.end()) == pids.end(), "no repeats");
    fuzz::require(std::find(pids.begin(), pids.end(), 0u) == pids.end(), "no pid 0");
    if (profiles::env_api_server_port(parts[2])) {
        fuzz::require(parts[2].find("API_SERVER_PORT=") != std::string_view::npos,
                      "a port only from its line");
    }
    return 0;
}
