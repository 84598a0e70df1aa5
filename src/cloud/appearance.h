#pragma once
// Appearance series: ZIP archives of character appearance files, unpacked over the series folder
// `appearances/<series id>` of the per-user data folder, with the installed version recorded in
// its meta.json. Every archive downloaded for a series stays beside the files as <version>.zip.
// An install puts the new folder together beside the old one (the archive's files, then what
// the old folder held that the archive does not replace) and swaps it into place in one step.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/deployment.h"
#include "core/result.h"

namespace qv::cloud {

using json = nlohmann::json;

struct AppearanceInstallArgs {
    std::string url;
    std::string series_id;
    std::string version;
};

// {ok, path, version}; refusals {ok: false, error} with "invalid_download_url",
// "invalid_series_id", "invalid_version" (nothing created) or "download_failed" (download, archive
// or unpacking, or an archive holding an entry of its own file name: the series stays as it was).
// Folder and meta.json failures are error texts.
Result<json> install_appearance_zip(const DeploymentRecord& record,
                                    const AppearanceInstallArgs& args);

// {ok: true, version}; the version is empty for an unknown or invalid series.
json appearance_version(std::string_view series_id);

}  // namespace qv::cloud
