// The link opener's URL scope and the wildcard patterns every scope and grant is made of.
//  - The opener's scope admits exactly web, mail and telephone addresses that name no program
//    to open them with: checked against that plain rule for any URL.
//  - A pattern matches a text exactly when a plain backtracking matcher says so.
//
// Input: a URL (or pattern), NUL, a text; with a second NUL, a program the call names.
// fuzz-links: qv_app

#include <vector>

#include "app/capabilities.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace qv;

// "*" stands for any run of characters, everything else for itself.
bool reference_match(std::string_view pattern, std::string_view text) {
    std::vector<std::vector<char>> memo(pattern.size() + 1, std::vector<char>(text.size() + 1, -1));
    auto go = [&](auto&& self, std::size_t p, std::size_t t) -> bool {
        char& m = memo[p][t];
        if (m >= 0) return m != 0;
        bool r;
        if (p == pattern.size()) {
            r = t == text.size();
        } else if (pattern[p] == '*') {
            r = self(self, p + 1, t) || (t < text.size() && self(self, p, t + 1));
        } else {
            r = t < text.size() && pattern[p] == text[t] && self(self, p + 1, t + 1);
        }
        m = r ? 1 : 0;
        return r;
    };
    return go(go, 0, 0);
}

bool opener_admits(std::string_view url, bool names_program) {
    if (names_program) return false;
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
        if (url.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CommandAuthority authority = CommandAuthority::build();
    static const ScopeValues* scope = authority.global_scope("opener");
    fuzz::require(scope != nullptr, "the opener has no scope");

    const std::string_view input = fuzz::as_text(data, size);
    auto parts = fuzz::split_input(input, 3);
    const bool names_program = input.find('\0') != input.rfind('\0');
    const auto with = names_program ? std::optional<std::string>(parts[2]) : std::nullopt;
    const bool refused = opener_url_refusal(*scope, parts[0], with).has_value();
    fuzz::require(refused != opener_admits(parts[0], names_program),
                  "the opener's scope disagrees with its rule");

    // Matching is quadratic at worst in the reference: keep inputs to a size it handles fast.
    if (parts[0].size() <= 256 && parts[1].size() <= 256) {
        fuzz::require(
            WildcardPattern(parts[0]).matches(parts[1]) == reference_match(parts[0], parts[1]),
            "a wildcard pattern matches differently from the reference");
    }
    return 0;
}
