// URL parsing and redirect resolution of the HTTP client: any base and reference give a URL or
// nothing, never a crash; a parsed URL has the parts every host check relies on; the form of a
// URL shown in errors and logs never carries a query, a fragment or a control character.
//
// Input: the base URL, NUL, a redirect's Location.

#include <algorithm>

#include "core/text_util.h"
#include "fuzz/fuzz_support.h"
#include "platform/http_client.h"

namespace {

using namespace qv;

void check_parsed(std::string_view url) {
    auto parts = platform::parse_http_url(url);
    if (!parts) return;
    fuzz::require(parts->scheme == "http" || parts->scheme == "https", "a parsed URL is not http");
    fuzz::require(!parts->host.empty(), "a parsed URL has no host");
    fuzz::require(parts->host == ascii_lower(parts->host), "a parsed host is not lower case");
    fuzz::require(!has_control_chars(parts->host), "a parsed host holds a control character");
    fuzz::require(parts->port != 0, "a parsed URL has port 0");
    fuzz::require(!parts->path.empty() && parts->path.front() == '/',
                  "a parsed path does not start with /");
    fuzz::require(platform::parse_http_url(url)->same_origin(*parts), "parsing is not stable");
}

void check_redacted(std::string_view url) {
    const std::string shown = platform::redact_url(url);
    // A "?" in the shown form only ever stands for a control character of the URL.
    const auto controls = std::count_if(
        url.begin(), url.end(), [](char c) { return has_control_chars(std::string_view(&c, 1)); });
    fuzz::require(std::count(shown.begin(), shown.end(), '?') <= controls &&
                      shown.find('#') == std::string::npos,
                  "a redacted URL keeps a query or fragment");
    fuzz::require(!has_control_chars(shown), "a redacted URL holds a control character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::split_input(fuzz::as_text(data, size), 2);
    check_parsed(parts[0]);
    check_redacted(parts[0]);
    if (auto resolved = platform::resolve_url(parts[0], parts[1])) {
        check_parsed(*resolved);
        check_redacted(*resolved);
    }
    return 0;
}
