/*
 * Decides which local file a request on the asset scheme means and answers with its bytes or an
 * error status. asset_scope_roots turns the configured patterns into folders, asset_scope_target
 * matches the decoded path against them by text alone, and serve_asset then reads the file beneath
 * the matched folder. The index in AssetTarget refers to the same list of folders that was
 * matched, so that list must not change between the two steps.
 */
#include "app/asset_scope.h"

#include <system_error>

#include "app/embedded_assets.h"
#include "core/text_util.h"
#include "platform/beneath.h"
#include "platform/folders.h"

namespace qv {

namespace {

// Must stay equal to the origin the window's page is loaded from, or the page cannot read these
// answers through a CORS request.
constexpr const char* kOrigin = "quorvinelda://localhost";

std::vector<std::string> path_parts(const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.lexically_normal()) {
        std::string s = part.string();
        // The root "/" and the empty part left by a trailing slash are dropped, so "/data/app/"
        // and "/data/app" both give {data, app}.
        if (!s.empty() && s != "/" && s != ".") parts.push_back(std::move(s));
    }
    return parts;
}

platform::SchemeResponse asset_answer(int status, std::string content_type, std::string body) {
    platform::SchemeResponse response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    response.headers = {{"Access-Control-Allow-Origin", kOrigin},
                        {"Content-Security-Policy", kAssetPolicy},
                        {"X-Content-Type-Options", "nosniff"}};
    return response;
}

}  // namespace

std::optional<AssetTarget> asset_scope_target(std::span<const fs::path> roots,
                                              std::string_view request_path) {
    // Decoding comes before the split, so an encoded "%2e%2e" or "%2F" is judged as the ".." or
    // "/" it stands for.
    std::string decoded = percent_decode_lossy(request_path);
    auto parts = platform::beneath_components(decoded);
    if (!parts) return std::nullopt;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // path_parts drops the leading "/", so a relative "data/app" would otherwise match like
        // the absolute folder.
        if (!roots[i].is_absolute()) continue;
        const auto root = path_parts(roots[i]);
        // The folder itself is no file to serve; the test also keeps std::equal below from reading
        // past the end of parts.
        if (parts->size() <= root.size()) continue;
        // Whole components are compared, so "/data/app2/x" does not match the folder "/data/app".
        // For "/data/app/img/a.png" the rest becomes "img/a.png".
        if (!std::equal(root.begin(), root.end(), parts->begin())) continue;
        AssetTarget target{i, {}};
        for (auto it = parts->begin() + static_cast<std::ptrdiff_t>(root.size());
             it != parts->end(); ++it) {
            if (!target.relative.empty()) target.relative += '/';
            target.relative += *it;
        }
        return target;
    }
    return std::nullopt;
}

std::vector<fs::path> asset_scope_roots(const SecurityPolicy& policy,
                                        const std::string& identifier) {
    std::vector<fs::path> roots;
    const std::string suffix = "/**";
    for (const auto& pattern : policy.asset_scope) {
        if (!pattern.ends_with(suffix)) continue;
        std::string var = pattern.substr(0, pattern.size() - suffix.size());
        std::optional<fs::path> base;
        if (var == "$APPDATA") base = platform::roaming_data_dir();
        if (var == "$APPLOCALDATA") base = platform::local_data_dir();
        if (!base) continue;
        fs::path root = *base / identifier;
        roots.push_back(root);
        std::error_code ec;
        // weakly_canonical also works when the folder does not exist yet, as it resolves just the
        // part that does. The resolved form is added so that a request naming the real location
        // matches too; on an error the configured form stands alone.
        fs::path resolved = fs::weakly_canonical(root, ec);
        if (!ec && resolved != root.lexically_normal()) roots.push_back(resolved);
    }
    return roots;
}

std::string asset_content_type(std::string_view path) {
    auto slash = path.rfind('/');
    // Only the last component is searched for a dot, so "v1.2/readme" has no extension rather than
    // "2/readme".
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string ext = ascii_lower(name.substr(dot + 1));
    static const std::pair<const char*, const char*> types[] = {
        {"png", "image/png"},  {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},  {"webp", "image/webp"},       {"avif", "image/avif"},
        {"bmp", "image/bmp"},  {"ico", "image/x-icon"},      {"svg", "image/svg+xml"},
        {"woff", "font/woff"}, {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
        {"otf", "font/otf"},   {"json", "application/json"}, {"txt", "text/plain"},
    };
    for (const auto& [e, type] : types) {
        if (ext == e) return type;
    }
    return "application/octet-stream";
}

platform::SchemeResponse serve_asset(std::span<const fs::path> roots,
                                     std::string_view request_path) {
    auto target = asset_scope_target(roots, request_path);
    if (!target) return asset_answer(403, "text/plain", "");
    // The match so far was lexical; this read works from the folder and the relative name, and its
    // status settles what links or missing files make of the request.
    auto file = platform::read_beneath(roots[target->root], target->relative);
    switch (file.status) {
        case platform::BeneathStatus::Opened:
            return asset_answer(200, asset_content_type(target->relative), std::move(file.bytes));
        case platform::BeneathStatus::Refused:
            return asset_answer(403, "text/plain", "");
        case platform::BeneathStatus::Missing:
        // A name that exists but is not a file, such as a folder, is answered like a missing one.
        case platform::BeneathStatus::NotAFile:
            return asset_answer(404, "text/plain", "file not found");
        case platform::BeneathStatus::Failed:
            break;
    }
    // Failed ends up here; the body names just the path relative to the folder, not where the
    // folder lies.
    return asset_answer(500, "text/plain", "cannot read " + target->relative);
}

}  // namespace qv
