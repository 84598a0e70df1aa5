#pragma once
// The interface's one road to the hosted backend: one https request to a host of a backend
// project, answered as {status, body, raw} whatever its status.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/deployment.h"
#include "core/result.h"

namespace qv::cloud {

using json = nlohmann::json;

struct CloudFetchArgs {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;
};

// The request's method: PUT, POST, PATCH or DELETE when the text upper-cases to one of them,
// GET for anything else.
std::string cloud_fetch_method(std::string_view method);

// {status, body, raw} for an answer's status and bytes: body is the text's JSON value ({} when
// it is not JSON), raw null for an object or array, else the first 240 characters of the text.
json cloud_fetch_result(int status, std::string_view bytes);

Result<json> cloud_fetch(const DeploymentRecord& record, const CloudFetchArgs& args);

}  // namespace qv::cloud
