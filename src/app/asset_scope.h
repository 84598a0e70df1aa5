#pragma once
// The asset scheme (asset://localhost/<percent-encoded absolute path>): which local files the page
// may load and how they are answered. Only files beneath the scope's folders (the application's
// roaming and local data folders) are served, opened beneath the folder so that no ".." and no
// link leads out; every answer forbids scripts, frames and type sniffing, so a file served here
// can only ever be shown as what its extension says (a picture, a font, data), never run as a
// page.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "platform/shell.h"

namespace qv {

namespace fs = std::filesystem;

// Headers of every answer on the asset scheme.
inline constexpr const char* kAssetPolicy = "default-src 'none'; sandbox";

// Where a request points: the index of the scope folder it lies beneath and its name relative to
// that folder.
struct AssetTarget {
    std::size_t root = 0;
    std::string relative;
};

// The request path (percent-encoded, with or without its own leading "/") checked against the
// scope's folders, lexically: none when it holds a ".." component or lies beneath none of them.
// The first folder that holds it wins. Pure: touches no file.
std::optional<AssetTarget> asset_scope_target(std::span<const fs::path> roots,
                                              std::string_view request_path);

// The folders that a scope's patterns ("$APPDATA/**", "$APPLOCALDATA/**") stand for, each as
// configured and, where it differs, with its links resolved.
std::vector<fs::path> asset_scope_roots(const SecurityPolicy& policy,
                                        const std::string& identifier);

// The content type of a file served on the asset scheme: by its extension only (pictures,
// fonts, JSON, plain text); anything else is "application/octet-stream".
std::string asset_content_type(std::string_view path);

// The answer to one request: 200 with the file, 403 with an empty body outside the scope, 404
// when there is no such file.
platform::SchemeResponse serve_asset(std::span<const fs::path> roots,
                                     std::string_view request_path);

}  // namespace qv
