// Unpacking a content pack: the program's own extractor against bsdtar on the same archives, side
// by side in one run, in alternating order so that both meet the same caches and disk state.
//
//   qv_bench_unpack WORK_FOLDER ROUNDS ARCHIVE...
//
// Each archive is unpacked ROUNDS times by each, into a fresh folder under WORK_FOLDER that is
// removed (untimed) afterwards. Prints one JSON line per archive:
//   {"archive", "bytes", "ours_ms", "bsdtar_ms", "ratio"}   (medians; ratio = our throughput /
//   bsdtar's, so 1.0 means as fast and above 1.0 faster)

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/zip_extract.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::uintmax_t tree_bytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

// bsdtar as a child, waited for; false when it could not run or failed.
bool run_bsdtar(const fs::path& archive, const fs::path& dest) {
    std::vector<std::string> args = {"bsdtar", "-xf", archive.string(), "-C", dest.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_ours(const fs::path& archive, const fs::path& dest, std::string& error) {
    auto done = qv::cloud::extract_pack_zip(archive, dest);
    if (!done) error = done.error();
    return done.ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WORK_FOLDER ROUNDS ARCHIVE...\n", argv[0]);
        return 2;
    }
    const fs::path work = argv[1];
    const int rounds = std::max(1, std::atoi(argv[2]));
    for (int a = 3; a < argc; ++a) {
        const fs::path archive = argv[a];
        std::vector<double> ours, theirs;
        std::uintmax_t bytes = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool our_turn = (round + turn) % 2 == 0;
                const fs::path dest = work / (our_turn ? "ours" : "bsdtar");
                fs::remove_all(dest);
                fs::create_directories(dest);
                std::string error = "bsdtar failed";
                const auto start = Clock::now();
                const bool ok = our_turn ? run_ours(archive, dest, error) : run_bsdtar(archive, dest);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (!ok) {
                    std::fprintf(stderr, "%s: %s\n", archive.c_str(), error.c_str());
                    return 1;
                }
                if (bytes == 0) bytes = tree_bytes(dest);
                (our_turn ? ours : theirs).push_back(ms);
                fs::remove_all(dest);
            }
        }
        const double ours_ms = median(ours);
        const double bsdtar_ms = median(theirs);
        nlohmann::json line = {{"archive", archive.filename().string()},
                               {"bytes", bytes},
                               {"ours_ms", ours_ms},
                               {"bsdtar_ms", bsdtar_ms},
                               {"ratio", bsdtar_ms / ours_ms}};
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    }
    return 0;
}
