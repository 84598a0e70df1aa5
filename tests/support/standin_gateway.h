#pragma once
// The stand-in agent gateway (tests/tools/standin_gateway.py) as a child process for native tests
// and benchmarks: started on a free loopback port with the given scripts, asked for its records,
// ended with the object. Needs QV_SOURCE_DIR.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "support/temp_dir.h"

namespace qv::test {

class StandinGateway {
  public:
    // `scripts`: a JSON list of script objects (see the stand-in's module text). `port` 0 picks
    // a free one.
    explicit StandinGateway(const nlohmann::json& scripts, std::uint16_t port = 0,
                            const std::string& api_key = "") {
        const std::string file = (dir_.path / "scripts.json").string();
        std::ofstream(file) << scripts.dump();
        std::vector<std::string> args = {
            "python3",   QV_SOURCE_DIR "/tests/tools/standin_gateway.py",
            "--port",    std::to_string(port),
            "--scripts", file};
        if (!api_key.empty()) {
            args.push_back("--api-key");
            args.push_back(api_key);
        }
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The stand-in prints "standin gateway on HOST:PORT" once it listens.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 30'000) > 0) {
            char buffer[256];
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        auto colon = line.rfind(':');
        if (colon != std::string::npos)
            port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    }
    ~StandinGateway() { stop(); }
    StandinGateway(const StandinGateway&) = delete;
    StandinGateway& operator=(const StandinGateway&) = delete;

    std::uint16_t port() const { return port_; }
    bool running() const { return pid_ > 0 && port_ != 0; }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

    // The chat requests' records; `settled` waits until no answer is still being written,
    // `count` until that many requests have arrived (the stand-in bounds both waits).
    nlohmann::json records(bool settled = true, int count = 0) const {
        return get("/_records?settled=" + std::string(settled ? "1" : "0") +
                   "&count=" + std::to_string(count));
    }
    void release() const { (void)get("/_release"); }

  private:
    nlohmann::json get(const std::string& path) const {
        platform::HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
        request.total_timeout = std::chrono::seconds(60);
        auto response = platform::http_send(request);
        return nlohmann::json::parse(response.body, nullptr, false);
    }

    TempDir dir_{"qv-standin-"};
    pid_t pid_ = 0;
    std::uint16_t port_ = 0;
};

}  // namespace qv::test
