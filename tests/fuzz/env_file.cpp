// The runtime's .env: the reader takes any bytes, and both writers (setting a key's line,
// removing a key) either do exactly their change or refuse and leave the file as it was. After a
// set, the key reads back as the value written; after a removal it reads as nothing; every other
// key reads as before either way.
//
// Input: the .env's bytes, NUL, the key as a user would type it, NUL, the value.

#include <fstream>
#include <map>

#include "core/text_util.h"
#include "fuzz/fuzz_support.h"
#include "runtime/credentials/credentials.h"

namespace {

using namespace qv;
using namespace qv::credentials;
namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every key named in the file with the value the reader gives it: that of the first line naming
// it. The file is read once; asking the reader key by key would read and cut it again per key.
std::map<std::string, std::string> values_of(const fs::path& folder) {
    std::map<std::string, std::string> values;
    auto text = read_env_text(folder);
    if (!text) return values;
    for (std::string_view line : split_env_lines(*text)) {
        if (auto a = parse_env_line(line)) values.try_emplace(std::string(a->name), a->value);
    }
    return values;
}

void require_others_kept(const std::map<std::string, std::string>& before, const fs::path& folder,
                         const std::string& key) {
    const auto after = values_of(folder);
    for (const auto& [name, value] : before) {
        if (name == key) continue;
        const auto found = after.find(name);
        fuzz::require((found == after.end() ? std::string() : found->second) == value,
                      "a write changed the value of another key");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path folder = fuzz::private_home() / "hermes";
    static const bool made = fs::create_directories(folder / "hermes-agent");
    (void)made;
    const fs::path env = folder / ".env";
    auto parts = fuzz::split_input(fuzz::as_text(data, size), 3);
    { std::ofstream(env, std::ios::binary | std::ios::trunc) << parts[0]; }
    // Every key is read; keys the page can name are written.
    (void)read_env_file_value(folder, parts[1]);
    auto key = validate_managed_env_key(parts[1]);
    if (!key) return 0;
    platform::MemoryCredentialStore store;

    const auto before = values_of(folder);
    const std::string_view bytes_before = parts[0];
    auto set = set_env_value(store, folder, *key, parts[2]);
    if (!set) {
        fuzz::require(file_bytes(env) == bytes_before, "a refused set changed the file");
    } else {
        auto got = get_env_value(store, folder, *key);
        fuzz::require(got.ok(), "a key just set cannot be read");
        if (!is_store_env_key(*key) && !is_wincred_reference(trim_unicode_view(parts[2]))) {
            fuzz::require(*got == trim_unicode_view(parts[2]), "a set value reads back changed");
        }
        require_others_kept(before, folder, *key);
    }

    const auto before_removal = values_of(folder);
    const std::string bytes_before_removal = file_bytes(env);
    auto removed = remove_env_key(folder, *key);
    if (!removed) {
        fuzz::require(file_bytes(env) == bytes_before_removal,
                      "a refused removal changed the file");
    } else {
        fuzz::require(read_env_file_value(folder, *key).empty(), "a removed key still reads");
        require_others_kept(before_removal, folder, *key);
    }
    return 0;
}
