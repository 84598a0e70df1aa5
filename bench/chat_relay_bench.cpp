// The agent chat relay against a bare libcurl client, side by side in one run, both reading the
// same stand-in gateway stream: a 10,000-event stream through the relay (command body, reader,
// event sink) and through a client that only counts lines; then when the first event reaches
// the sink compared with when the stand-in sends the second piece; then how soon after a cancel
// the stand-in sees the connection closed. Prints figures; asserts nothing.
//
// usage: qv_bench_chat_relay [--rounds N] [--events N]

#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json_io.h"
#include "platform/credential_store.h"
#include "runtime/llm/llm.h"
#include "support/standin_gateway.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace qv;

namespace {

double seconds_of(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
double monotonic_seconds(Clock::time_point t) {
    return seconds_of(t.time_since_epoch());
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: {1, 2, 3, 4} picks v[2], which is 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

json chat_body(const char* text) {
    return json{{"messages", json::array({{{"role", "user"}, {"content", text}}})},
                {"model", "hermes-agent"},
                {"stream", true}};
}

// A bare libcurl POST that counts the answer's line feeds.
std::size_t bare_stream(std::uint16_t port, const std::string& body) {
    std::size_t lines = 0;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl keeps this pointer and does not copy the text, so body has to stay alive and unchanged
    // until the transfer below is over.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // An empty proxy name also overrides the proxy environment variables, so the request goes
    // straight to the loopback port.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &lines);
    // The unary plus turns the lambda into a plain function pointer. curl_easy_setopt is variadic
    // and would otherwise be handed the closure object itself.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* count) {
            const std::string_view piece(data, size * n);
            *static_cast<std::size_t*>(count) +=
                static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
            // Any other number than the bytes handed in makes curl abort the transfer.
            return size * n;
        });
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return lines;
}

// One instance serves all three parts, so the runtime state carries over from run to run, and what
// the warm-up round sets up is still there for the timed ones.
struct Relay {
    platform::MemoryCredentialStore store;
    RuntimeState state;

    Result<json> run(const char* text, const std::string& id, EventSink sink) {
        const llm::ChatRelayServices services{store, std::move(sink), {}};
        return llm::hermes_chat_proxy(
            services, state,
            llm::ChatRelayArgs{std::string("bench"),
                               json::array({{{"role", "user"}, {"content", text}}}), true, id,
                               std::nullopt});
    }
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int events = 10'000;
    // Reads flags in pairs, so a last flag without a value is ignored and an unknown one is
    // skipped with its value. Text that is no number becomes 0 and is then raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--events") events = std::max(1, std::atoi(argv[i + 1]));
    }
    qv::test::TempDir home("qv-bench-relay-");
    // Points each folder variable into the temporary folder before the registry is written and the
    // relay first runs, which keeps the user's own settings out of the benchmark.
    for (const char* name :
         {"HOME", "APPDATA", "XDG_CONFIG_HOME", "LOCALAPPDATA", "XDG_DATA_HOME"}) {
        ::setenv(name, (home.path / name).c_str(), 1);
    }
    std::vector<std::string> chunks;
    // Three fewer chunks than events: the default of 10,000 makes 9,997, from "w0 " to "w9996 ".
    // With --events at 3 or less the list is empty.
    for (int i = 0; i < events - 3; ++i) chunks.push_back("w" + std::to_string(i) + " ");
    // The scripts are told apart by the user's text. "bulk" contains neither "first" nor "cancel",
    // so it is left to the last entry, which has no match. In the "first" script the second piece
    // waits for release(); in the "cancel" script nothing here lets it go.
    qv::test::StandinGateway gateway(json::array({
        {{"match", "first"},
         {"raw", json::array({"data: {\"content\":\"one\"}\n\n",
                              {{"release", true}},
                              "data: {\"content\":\"two\"}\n\n"})}},
        {{"match", "cancel"},
         {"raw", json::array({"data: {\"content\":\"one\"}\n\n",
                              {{"hold", true}},
                              "data: {\"content\":\"two\"}\n\n"})}},
        {{"chunks", chunks}},
    }));
    if (!gateway.running()) {
        std::fprintf(stderr, "the stand-in gateway did not start\n");
        return 1;
    }
    (void)write_json_pretty(
        fs::path(::getenv("APPDATA")) / "com.quorvinelda.desktop" / "agents_registry.json",
        json{{"agents",
              {{{"id", "bench"},
                {"gateway_api_url", "http://127.0.0.1:" + std::to_string(gateway.port())}}}}});
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Relay relay;

    // 1. The whole stream, alternating so that both see the same machine state.
    std::vector<double> relayed, bare;
    std::size_t relayed_events = 0, bare_lines = 0;
    const std::string body = chat_body("bulk").dump();
    // Runs rounds + 1 times and keeps the last rounds of them: with the default of 5, six pairs
    // run and five are measured.
    for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
        std::size_t count = 0;
        auto start = Clock::now();
        auto reply = relay.run("bulk", "bench-" + std::to_string(round),
                               [&](const std::string&, const json&) { ++count; });
        const double r = seconds_of(Clock::now() - start);
        start = Clock::now();
        const std::size_t lines = bare_stream(gateway.port(), body);
        const double b = seconds_of(Clock::now() - start);
        if (!reply.ok() || (*reply)["ok"] != true) {
            std::fprintf(stderr, "relay failed: %s\n",
                         reply.ok() ? reply->dump().c_str() : reply.error().c_str());
            return 1;
        }
        // Comes after the reply check, so a relay that fails in the warm-up already ends the
        // program.
        if (round == 0) continue;
        relayed.push_back(r);
        bare.push_back(b);
        relayed_events = count;
        bare_lines = lines;
    }
    const double r = median(relayed), b = median(bare);
    std::printf(
        "chat relay: %zu events in %.1f ms through the relay, %zu lines in %.1f ms by a bare "
        "libcurl client (medians of %d)\n",
        relayed_events, r * 1e3, bare_lines, b * 1e3, rounds);
    // Above 1 the relay is slower: 12 ms against 8 ms prints 1.50.
    std::printf("chat relay ratio (relay / bare): %.2f\n", r / b);

    // 2. The first event reaches the sink while the stand-in still holds the second piece.
    Clock::time_point first_event{};
    // A default time point stands for "not seen yet", so only the first event that carries data is
    // stamped. The stamp is taken before release(), since the second piece may be sent as soon as
    // that is called.
    auto reply = relay.run("first", "bench-first", [&](const std::string&, const json& e) {
        if (first_event == Clock::time_point{} && e.contains("data")) {
            first_event = Clock::now();
            gateway.release();
        }
    });
    json record = gateway.records().back();
    // A missing sent_at does not throw: operator[] on this non-const object adds it as null, whose
    // size is 0, and the figure is reported as not measured. Both send times are needed for the
    // two differences.
    if (reply.ok() && record["sent_at"].size() == 2 && first_event != Clock::time_point{}) {
        const double sent_first = record["sent_at"][0], sent_second = record["sent_at"][1];
        const double got = monotonic_seconds(first_event);
        std::printf(
            "first event: in the sink %.2f ms after the stand-in sent it; the second piece "
            "followed %.2f ms after the first event (%s)\n",
            (got - sent_first) * 1e3, (sent_second - got) * 1e3,
            got < sent_second ? "first event first" : "SECOND PIECE FIRST");
    } else {
        std::printf("first event: not measured (%s)\n", record.dump().c_str());
    }

    // 3. A cancel while the stand-in is silent: how soon it sees the connection closed.
    Clock::time_point cancelled_at{};
    std::thread chat([&] {
        reply = relay.run("cancel", "bench-cancel", [&](const std::string&, const json& e) {
            if (cancelled_at == Clock::time_point{} && e.contains("data")) {
                cancelled_at = Clock::now();
                (void)llm::llm_cancel_plain_chat("bench-cancel");
            }
        });
    });
    // The thread writes reply and cancelled_at, so both are read only after the join. The reply
    // time is taken here too and includes the end of the thread.
    chat.join();
    const auto replied_at = Clock::now();
    record = gateway.records().back();
    if (record["closed_at"].is_number() && cancelled_at != Clock::time_point{}) {
        const double closed = record["closed_at"];
        std::printf(
            "cancel: reply %.2f ms after the cancel (%s); the stand-in saw the connection "
            "closed %.2f ms after the cancel\n",
            seconds_of(replied_at - cancelled_at) * 1e3,
            reply.ok() ? reply->dump().c_str() : reply.error().c_str(),
            (closed - monotonic_seconds(cancelled_at)) * 1e3);
    } else {
        std::printf("cancel: not measured (%s)\n", record.dump().c_str());
    }
    curl_global_cleanup();
    return 0;
}
