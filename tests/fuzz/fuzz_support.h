#pragma once
// What the fuzz targets share: the input as text, a check that stops the run when a property
// breaks, and a private home so that targets that write documents never touch the user's.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL byte into `count` pieces; the last takes the rest (NULs included),
// missing pieces are empty. For targets that need several texts, e.g. a file, a key and a value.
inline std::vector<std::string_view> split_input(std::string_view input, std::size_t count) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos) break;
        parts.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    parts.push_back(input);
    parts.resize(count);
    return parts;
}

// A broken property is a finding like a crash: libFuzzer keeps the input that led to it.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

// Every folder variable the program reads points into one fresh temporary folder for the
// whole run (made on first use, in /dev/shm when there is one, removed at exit). Returns it.
inline const std::filesystem::path& private_home() {
    static const std::filesystem::path root = [] {
        // In memory where there is a tmpfs: targets that save documents flush every save.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "qv-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) require(false, "cannot make a private home");
        const std::filesystem::path made = pattern;
        for (const auto& [name, sub] : {std::pair{"HOME", "home"},
                                        {"APPDATA", "roaming"},
                                        {"XDG_CONFIG_HOME", "config"},
                                        {"LOCALAPPDATA", "local"},
                                        {"XDG_DATA_HOME", "data"}}) {
            std::filesystem::create_directories(made / sub);
            ::setenv(name, (made / sub).c_str(), 1);
        }
        return made;
    }();
    // Registered once the folder exists, so it runs before the folder's name is destroyed.
    static const bool removed_at_exit = (std::atexit([] {
                                             std::error_code ec;
                                             std::filesystem::remove_all(private_home(), ec);
                                         }),
                                         true);
    (void)removed_at_exit;
    return root;
}

}  // namespace qv::fuzz
