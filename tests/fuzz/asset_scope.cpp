// The asset scheme's scope check: for any request path, a file is admitted only as a plain
// relative name beneath one of the scope's folders, never the folder itself, never by way of
// "..", a NUL or a percent-encoded separator trick.
//
// fuzz-links: qv_app

#include "app/asset_scope.h"

#include <array>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    static const std::array<fs::path, 3> roots = {
        fs::path("/home/u/.config/com.quorvinelda.desktop"),
        fs::path("/home/u/.local/share/com.quorvinelda.desktop"),
        fs::path("/srv/data/../link/./target/")};
    auto target = asset_scope_target(roots, fuzz::as_text(data, size));
    if (!target) return 0;
    fuzz::require(target->root < roots.size(), "a target names no scope folder");
    const std::string& rel = target->relative;
    fuzz::require(!rel.empty(), "the scope folder itself was admitted");
    fuzz::require(rel.find('\0') == std::string::npos, "an admitted name holds a NUL");
    fuzz::require(rel.front() != '/', "an admitted name is absolute");
    for (const auto& part : fs::path(rel)) {
        fuzz::require(part != ".." && part != "." && !part.empty(),
                      "an admitted name holds an empty, . or .. component");
    }
    // Judged by components: a name that merely starts with two dots ("..x") stays inside.
    const fs::path root = roots[target->root].lexically_normal();
    const fs::path inside = (root / rel).lexically_normal().lexically_relative(root);
    fuzz::require(!inside.empty() && *inside.begin() != "..",
                  "an admitted name leads out of its folder");
    return 0;
}
