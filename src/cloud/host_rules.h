#pragma once
// Which hosts and URLs the cloud commands may reach. Every rule takes the deployment record, so
// tests hand it a record of their own; hosts arrive lower-cased by the URL parser and are
// compared byte for byte.

#include <string_view>

#include "core/deployment.h"
#include "platform/http_client.h"

namespace qv::cloud {

// A host of one project of the backend provider: a label, a dot, then the provider's domain.
bool is_backend_host(const DeploymentRecord& record, std::string_view host);

// A host that theme and character packs may come from.
bool is_allowed_pack_host(const DeploymentRecord& record, std::string_view host);

// A host that update packages may come from (the host part of the update URL rule).
bool is_allowed_update_host(const DeploymentRecord& record, std::string_view host);

// True when the text is three dot-separated runs of ASCII digits (leading zeros allowed).
bool is_version_triplet(std::string_view text);

// An https URL on an update host whose path is /download/Quorvinelda-Setup-X.Y.Z.sh or
// /updates/linux/X.Y.Z/installer.sh or /updates/linux/X.Y.Z/payload.zip (leading and trailing
// slashes and the query do not count).
bool is_allowed_update_url(const DeploymentRecord& record, const platform::UrlParts& url);

}  // namespace qv::cloud
