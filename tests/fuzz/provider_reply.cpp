// The result the page receives for any reply of an LLM provider, in each of the three request
// shapes and for a success or a refusal status: always sendable (UTF-8), the success form only
// below 400, "ok" only when an answer or its reasoning holds something, the refusal form's error
// always a text.
//
// Input: one byte picking the provider, one picking the status, then the reply's bytes.

#include <array>
#include <string>

#include "core/json_io.h"
#include "fuzz/fuzz_support.h"
#include "runtime/llm/llm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    if (size < 2) return 0;
    static const std::array<const char*, 4> kProviders{"custom", "anthropic", "gemini", "minimax"};
    static const std::array<int, 4> kStatuses{200, 299, 401, 500};
    llm::PlainChatRequest request;
    request.provider = kProviders[data[0] % kProviders.size()];
    request.model = "m";
    const int status = kStatuses[data[1] % kStatuses.size()];
    auto parsed = parse_json_text(fuzz::as_text(data + 2, size - 2));
    const json reply = parsed ? std::move(parsed).value() : json::object();

    const json result = llm::provider_result(request, status, reply);
    try {
        (void)result.dump();
    } catch (const json::exception&) {
        fuzz::require(false, "the result holds text that is not UTF-8");
    }
    fuzz::require(result.is_object() && result.at("ok").is_boolean() &&
                      result.at("status") == status && result.at("provider") == request.provider,
                  "the result's common members changed");
    if (status >= 400) {
        fuzz::require(result.at("ok") == false && result.at("error").is_string(),
                      "a refusal status did not give the refusal form");
    } else {
        const auto& content = result.at("content");
        const auto& thinking = result.at("thinking");
        fuzz::require(content.is_string() && thinking.is_string(), "answer parts are not texts");
        if (result.at("ok") == true) {
            fuzz::require(!content.get_ref<const std::string&>().empty() ||
                              !thinking.get_ref<const std::string&>().empty(),
                          "an empty answer counted as a success");
        }
    }
    return 0;
}
