/*
 * Checks how the bytes of a browser callback become a decision and a reply, without any socket.
 * request_target picks the target out of the raw request, parse_query_string splits its query,
 * decide_callback weighs both against the flow's kind and state, and callback_reply turns the
 * outcome into the HTTP answer. The last test covers the other direction: the tokens, the
 * challenge and the authorize URL whose redirect address leads the browser back to such a
 * callback.
 */
#include "cloud/callback_request.h"

#include <gtest/gtest.h>

#include "cloud/browser_login.h"

namespace qv::cloud {
namespace {

// The two constants have the lengths of real tokens, 43 and 64 characters, and consist of
// characters that need no escaping in a URL.
const std::string kState(43, 'S');
const std::string kVerifier(64, 'V');

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n";
}

// Only values are decoded: "%63ode" stays a name of its own and cannot pass for "code". A plus
// stays a plus, and broken escapes such as "%zz" or a cut "%4" are kept. The last of two equal
// names wins, a part without a name is dropped, and a name without "=" gets "". The first "?"
// starts the query and the first "=" ends the name, so "k=a=b" gives k the value "a=b".
TEST(CallbackQuery, DecodesValuesAsTheBrowserSentThem) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* target;
        Map expected;
    } cases[] = {
        {"/p", {}},
        {"/p?v=a%2Bb", {{"v", "a+b"}}},
        {"/p?v=a+b", {{"v", "a+b"}}},
        {"/p?v=100%zz%4", {{"v", "100%zz%4"}}},
        {"/p?v=%e4%B8%AD", {{"v", "中"}}},
        {"/p?v=%ff", {{"v", "%ff"}}},  // not UTF-8 once decoded: kept as sent
        {"/p?%63ode=x&code=y", {{"%63ode", "x"}, {"code", "y"}}},
        {"/p?a=1&a=2", {{"a", "2"}}},
        {"/p?&&=x&b", {{"b", ""}}},
        {"/p?k=a=b", {{"k", "a=b"}}},
        {"/p?x?y=1", {{"x?y", "1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_query_string(c.target), c.expected) << c.target;
}

// Leading white space is skipped, and a line with a single run gives "". Bytes that are not UTF-8
// become replacement characters: the lone E4 before the line's end gives one, the pair E4 B8 gives
// two. Bad bytes after the first line do not matter.
TEST(CallbackQuery, TargetIsTheSecondRunOfTheFirstLine) {
    struct Case {
        // Some literals are split after a hex escape, because the "b" that follows would otherwise
        // be read as another hex digit.
        std::string bytes;
        std::string target;
    } cases[] = {
        {"GET /a?b=1 HTTP/1.1\r\nX: y\r\n", "/a?b=1"},
        {"GET\t/a\u3000more", "/a"},  // an ideographic space is white space too
        {"GET", ""},
        {"", ""},
        {"  GET   /x  ", "/x"},
        {"GET /a\xff"
         "b HTTP/1.1",
         "/a\xEF\xBF\xBD"
         "b"},
        {"GET /first\nGET /second", "/first"},
        {"GET /a\xE4\nb", "/a\xEF\xBF\xBD"},  // a character cut by the line's end
        {"GET /a\xE4\xB8\r\n", "/a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n\xff\xfe body", "/a?x=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_target(c.bytes), c.target) << c.bytes;
}

TEST(CallbackDecision, GoogleFlow) {
    CallbackFlow flow{"google", kState, kVerifier};
    auto ok = decide_callback(flow, get("/auth/callback?code=abc&state=" + kState));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.title, kSignInDoneTitle);
    EXPECT_TRUE(ok.close_script);
    // The matching callback is the one that stops the listener, so a second one can no longer be
    // answered.
    EXPECT_TRUE(ok.ends);
    ASSERT_TRUE(ok.event);
    EXPECT_EQ(ok.event->name, "oauth-code");
    // The verifier travels with the code, so the receiver of the event has both halves without
    // looking up the pending login.
    EXPECT_EQ(ok.event->payload, (json{{"code", "abc"}, {"code_verifier", kVerifier}}));

    struct Case {
        std::string target;
        int status;
        std::string_view title;
        const char* event;  // nullptr: none
        // What decides is the state: with a wrong or missing one the wait goes on, with the right
        // one it ends even if the code is missing or empty. An unknown path, or that of the other
        // flow, gets a 404 and no event.
        bool ends;
    } cases[] = {
        // Someone else's request: refused, and the wait goes on.
        {"/auth/callback?code=abc&state=" + std::string(43, 's'), 200, kSignInRefusedTitle,
         "oauth-error", false},
        {"/auth/callback?code=abc", 200, kSignInRefusedTitle, "oauth-error", false},
        // The browser's own callback without a code ends the sign-in as refused.
        {"/auth/callback?state=" + kState, 200, kSignInRefusedTitle, "oauth-error", true},
        {"/auth/callback?code=&state=" + kState, 200, kSignInRefusedTitle, "oauth-error", true},
        {"/favicon.ico", 404, kCallbackDefaultTitle, nullptr, false},
        {"/composio/callback?session_uri=x&state=" + kState, 404, kCallbackDefaultTitle, nullptr,
         false},
    };
    for (const auto& c : cases) {
        auto out = decide_callback(flow, get(c.target));
        EXPECT_EQ(out.status, c.status) << c.target;
        EXPECT_EQ(out.title, c.title) << c.target;
        // None of these outcomes is a success, so the page must stay open for the user to read.
        EXPECT_FALSE(out.close_script) << c.target;
        EXPECT_EQ(out.ends, c.ends) << c.target;
        // A missing event is compared as "", so one check covers both its presence and its name.
        EXPECT_EQ(out.event ? out.event->name : "", c.event ? c.event : "") << c.target;
        if (out.event) {
            EXPECT_EQ(out.event->payload, (json{{"error", kSignInRefusedTitle}}));
        }
    }
}

// A session_uri takes precedence: the first case also has a successful status and an account, yet
// only the session is reported. A failed status ends the wait without an event. A missing state is
// refused without an event too, whereas the Google flow reports an error there.
TEST(CallbackDecision, ToolConnectionFlow) {
    CallbackFlow flow{"composio", kState, ""};
    const std::string path = "/composio/callback?state=" + kState;
    struct Case {
        std::string target;
        int status;
        std::string_view title;
        // The nested braces become a JSON object because each inner pair starts with a string;
        // nullptr becomes JSON null.
        json event;  // null: none
        bool ends;
    } cases[] = {
        {path + "&session_uri=s1&status=success&connected_account_id=a1",
         200,
         kToolVerifyingTitle,
         {{"session_uri", "s1"}},
         true},
        {path + "&status=success&connected_account_id=a1",
         200,
         kToolConnectedTitle,
         {{"connected_account_id", "a1"}},
         true},
        {path + "&status=failed&connected_account_id=a1", 200, kCallbackDefaultTitle, nullptr,
         true},
        {"/composio/callback?session_uri=s1", 200, kSignInRefusedTitle, nullptr, false},
        {"/auth/callback?code=abc&state=" + kState, 404, kCallbackDefaultTitle, nullptr, false},
    };
    for (const auto& c : cases) {
        auto out = decide_callback(flow, get(c.target));
        EXPECT_EQ(out.status, c.status) << c.target;
        EXPECT_EQ(out.title, c.title) << c.target;
        EXPECT_EQ(out.ends, c.ends) << c.target;
        // The page closes itself exactly when there is an event to hand over.
        EXPECT_EQ(out.close_script, !c.event.is_null()) << c.target;
        if (c.event.is_null()) {
            EXPECT_FALSE(out.event) << c.target;
        } else {
            // Has to be fatal, as the next lines read through the optional.
            ASSERT_TRUE(out.event) << c.target;
            EXPECT_EQ(out.event->name, "composio-callback");
            EXPECT_EQ(out.event->payload, c.event);
        }
    }
}

TEST(CallbackDecision, ReplyCountsBytesNotCharacters) {
    CallbackOutcome out;
    // The title holds Chinese characters of three bytes each in UTF-8, so counting characters
    // would give too small a length and the browser would cut the page. The status is left at its
    // default, which the reply shows as 200.
    out.title = std::string(kSignInDoneTitle);
    out.close_script = true;
    std::string reply = callback_reply(out);
    auto head_end = reply.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    std::string page = reply.substr(head_end + 4);
    EXPECT_EQ(page,
              "<h2>登入完成，可返回 Quorvinelda。</h2><p>可返回 Quorvinelda。</p>"
              "<script>setTimeout(function(){ window.close(); }, 800);</script>");
    // size() counts bytes, which is the unit of Content-Length.
    EXPECT_EQ(reply.substr(0, head_end + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: "
              "close\r\nContent-Length: " +
                  std::to_string(page.size()) + "\r\n\r\n");
}

TEST(BrowserLogin, TokensChallengeAndAuthorizeUrl) {
    // Base64url without padding needs one character for every 6 bits, rounded up: 48 bytes give 64
    // characters, 32 bytes give 43.
    EXPECT_EQ(random_urlsafe_token(48).size(), 64u);
    EXPECT_EQ(random_urlsafe_token(32).size(), 43u);
    EXPECT_NE(random_urlsafe_token(32), random_urlsafe_token(32));
    // base64url(SHA-256(verifier)) as another implementation computes it.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWjmRR8k"),
              "-AMsVJCO9cXsz_fZ1cbav8kovUEpiP-tKiEDvhNT9wQ");
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    // A blank becomes %20, not a plus, which parse_query_string would keep as a plus. The Chinese
    // character is escaped byte by byte.
    EXPECT_EQ(percent_encode("a b/中"), "a%20b%2F%E4%B8%AD");

    // All trailing slashes of the base go. The redirect address is encoded as a whole, so its own
    // "?" and "=" cannot split the outer query.
    std::string url = google_authorize_url("https://p.backend.test///", "ST", "CH");
    EXPECT_EQ(url,
              "https://p.backend.test/auth/v1/authorize?provider=google&redirect_to="
              "http%3A%2F%2F127.0.0.1%3A39147%2Fauth%2Fcallback%3Fstate%3DST"
              "&code_challenge=CH&code_challenge_method=S256");
    // An empty base is not refused here; the URL then simply starts with the path.
    EXPECT_EQ(google_authorize_url("", "ST", "CH").rfind("/auth/v1/authorize?", 0), 0u);
}

}  // namespace
}  // namespace qv::cloud
