/*
 * Checks the parts of a cloud request that need no network. cloud_fetch_method settles the method
 * to send, cloud_fetch_result turns a status and an answer text into one JSON object, and
 * cloud_fetch itself is called only with URLs that it must refuse.
 */
#include "cloud/cloud_fetch.h"

#include <gtest/gtest.h>

#include "test_record.h"

namespace qv::cloud {
namespace {

// Letter case is ignored, but the whole word must match: "posts" is not POST. Anything else, HEAD
// and OPTIONS included, falls back to GET.
TEST(CloudFetch, MethodsUpperCasedOthersGet) {
    struct Case {
        const char* given;
        const char* sent;
    } cases[] = {{"post", "POST"}, {"patch", "PATCH"}, {"Put", "PUT"},     {"delete", "DELETE"},
                 {"head", "GET"},  {"", "GET"},        {"options", "GET"}, {"GET", "GET"},
                 {"pOsT", "POST"}, {"posts", "GET"}};
    for (const auto& c : cases) EXPECT_EQ(cloud_fetch_method(c.given), c.sent) << c.given;
}

// "raw" is null when the text parses as an object or array; otherwise it holds at most the first
// 240 characters. Text that does not parse gives an empty object as body and keeps the status.
// Invalid UTF-8 is replaced before parsing, so "a\xff" in quotes still counts as a JSON string.
TEST(CloudFetch, ResultFromAnswerText) {
    std::string html = "<html>" + std::string(300, 'x') + "</html>";
    // 300 characters of three bytes each: the limit counts characters, so 720 bytes remain instead
    // of 240.
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "中";
    // 129 nested arrays are well-formed JSON, yet must be treated as text because of their depth.
    // At 258 characters the text is also long enough to be cut.
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    struct Case {
        int status;
        std::string text;
        json expected;
    } cases[] = {
        {404,
         R"({"message":"x"})",
         {{"status", 404}, {"body", {{"message", "x"}}}, {"raw", nullptr}}},
        {200, "[1,2]", {{"status", 200}, {"body", {1, 2}}, {"raw", nullptr}}},
        {502, html, {{"status", 502}, {"body", json::object()}, {"raw", html.substr(0, 240)}}},
        {200, R"("hi")", {{"status", 200}, {"body", "hi"}, {"raw", R"("hi")"}}},
        {200, "42", {{"status", 200}, {"body", 42}, {"raw", "42"}}},
        {200, "null", {{"status", 200}, {"body", nullptr}, {"raw", "null"}}},
        {204, "", {{"status", 204}, {"body", json::object()}, {"raw", ""}}},
        {200, "ab\xff", {{"status", 200}, {"body", json::object()}, {"raw", "ab\xEF\xBF\xBD"}}},
        {200,
         "\"a\xff\"",
         {{"status", 200}, {"body", "a\xEF\xBF\xBD"}, {"raw", "\"a\xEF\xBF\xBD\""}}},
        {200, wide, {{"status", 200}, {"body", json::object()}, {"raw", wide.substr(0, 240 * 3)}}},
        // Not JSON to the reader either: beyond a double's range, nested too deep, after a mark.
        {200, "1e400", {{"status", 200}, {"body", json::object()}, {"raw", "1e400"}}},
        {200, deep, {{"status", 200}, {"body", json::object()}, {"raw", deep.substr(0, 240)}}},
        {200,
         "\xEF\xBB\xBF{}",
         {{"status", 200}, {"body", json::object()}, {"raw", "\xEF\xBB\xBF{}"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloud_fetch_result(c.status, c.text), c.expected) << c.text;
}

// The scheme must be https and the host a name below the allowed domain: the bare domain is
// refused, and so is a host that merely contains the domain before another ending. Capital letters
// make no difference to that.
TEST(CloudFetch, RefusedBeforeAnythingIsSent) {
    struct Case {
        const char* url;
        const char* error;
    } cases[] = {
        {"http://proj.backend.test/rest", "only https is allowed"},
        {"ftp://proj.backend.test/rest", "only https is allowed"},
        {"https://backend.test/rest", "host not allowed"},
        {"https://proj.other.test/rest", "host not allowed"},
        {"https://127.0.0.1/rest", "host not allowed"},
        {"HTTPS://PROJ.BACKEND.TEST.evil.test/", "host not allowed"},
    };
    for (const auto& c : cases) {
        auto r = cloud_fetch(test::kTestRecord, {c.url, "GET", {}, std::nullopt});
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error(), c.error) << c.url;
    }
    auto bad = cloud_fetch(test::kTestRecord, {"not a url", "GET", {}, std::nullopt});
    ASSERT_FALSE(bad);
    // Only the presence of a message is checked, so its wording may change.
    EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace qv::cloud
