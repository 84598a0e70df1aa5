// The shape the page receives for any answer of the backend: {status, body, raw}, always sendable
// (UTF-8), body the answer's JSON value or {}, raw null exactly when the body is an object or an
// array and otherwise at most 240 characters of the answer's text.
//
// Input: the answer's bytes.

#include "cloud/cloud_fetch.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const std::string_view bytes = fuzz::as_text(data, size);
    const json result = cloud::cloud_fetch_result(418, bytes);
    try {
        (void)result.dump();
    } catch (const json::exception&) {
        fuzz::require(false, "the result holds text that is not UTF-8");
    }
    fuzz::require(result.size() == 3 && result.at("status") == 418, "the result's shape changed");
    const json& body = result.at("body");
    const json& raw = result.at("raw");
    const std::string text = sanitize_utf8(bytes);
    const auto parsed = parse_json_text(text);
    fuzz::require(body == (parsed ? *parsed : json::object()),
                  "the body is not the answer's value");
    const bool structured = parsed && (parsed->is_object() || parsed->is_array());
    fuzz::require(raw.is_null() == structured, "raw is null for the wrong answers");
    if (raw.is_string()) {
        const auto& raw_text = raw.get_ref<const std::string&>();
        fuzz::require(utf8_length(raw_text) <= 240, "raw is longer than 240 characters");
        fuzz::require(text.rfind(raw_text, 0) == 0, "raw is not the answer's start");
    }
    return 0;
}
