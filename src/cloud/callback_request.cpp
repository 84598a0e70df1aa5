/*
 * Turns the raw bytes of one browser request into a decision and then into an HTTP reply.
 * decide_callback takes the target from the request line, parses its query and, when both the
 * flow's kind and the path fit, lets the google or composio rules choose the page, the event and
 * whether the wait ends; anything else gets a 404 that does not end it. callback_reply then
 * renders the outcome. The functions share no state, so a result depends on the arguments alone.
 */
#include "cloud/callback_request.h"

#include "core/text_util.h"

namespace qv::cloud {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" that two hex digits do not follow is copied as it stands, and "+" stays a plus sign:
// "a%2Fb%zz" becomes "a/b%zz".
std::string percent_decode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            int hi = hex_value(value[i + 1]);
            int lo = hex_value(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    // The check covers the whole value: one bad sequence such as "%FF" gives back the received
    // text, with its other escapes undecoded too.
    return is_valid_utf8(out) ? out : std::string(value);
}

// The length of the run of characters before the first white space of UTF-8 text; a character
// is white space when trimming leaves nothing of it.
std::size_t run_length(std::string_view s) {
    std::size_t end = 0;
    while (end < s.size()) {
        const std::string_view ch = utf8_prefix(s.substr(end), 1);
        if (trim_unicode_start_view(ch).empty()) break;
        end += ch.size();
    }
    return end;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string lookup(const std::map<std::string, std::string>& query, const std::string& key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

CallbackOutcome page(int status, std::string_view title, bool script = false, bool ends = false) {
    CallbackOutcome out;
    out.status = status;
    out.title = std::string(title);
    out.close_script = script;
    out.ends = ends;
    return out;
}

CallbackOutcome decide_google(const CallbackFlow& flow,
                              const std::map<std::string, std::string>& query) {
    std::string code = lookup(query, "code");
    bool state_ok = lookup(query, "state") == flow.state;
    if (state_ok && !code.empty()) {
        auto out = page(200, kSignInDoneTitle, true, true);
        // The verifier goes out with the code, because exchanging a PKCE code takes both.
        out.event = CallbackEvent{"oauth-code", {{"code", code}, {"code_verifier", flow.verifier}}};
        return out;
    }
    // A wrong or missing state is someone else's request: it is refused but does not end the
    // wait for the browser's own.
    auto out = page(200, kSignInRefusedTitle, false, state_ok);
    out.event = CallbackEvent{"oauth-error", {{"error", std::string(kSignInRefusedTitle)}}};
    return out;
}

// The state is checked before anything else; a wrong one gets a page without an event and leaves
// the listener waiting. With the right state every path ends the wait. session_uri is tried first
// and wins over connected_account_id, which counts only with status "success".
CallbackOutcome decide_composio(const CallbackFlow& flow,
                                const std::map<std::string, std::string>& query) {
    if (lookup(query, "state") != flow.state) return page(200, kSignInRefusedTitle);
    std::string session_uri = lookup(query, "session_uri");
    if (!session_uri.empty()) {
        auto out = page(200, kToolVerifyingTitle, true, true);
        out.event = CallbackEvent{"composio-callback", {{"session_uri", session_uri}}};
        return out;
    }
    std::string account = lookup(query, "connected_account_id");
    if (lookup(query, "status") == "success" && !account.empty()) {
        auto out = page(200, kToolConnectedTitle, true, true);
        out.event = CallbackEvent{"composio-callback", {{"connected_account_id", account}}};
        return out;
    }
    return page(200, kCallbackDefaultTitle, false, true);
}

}  // namespace

std::map<std::string, std::string> parse_query_string(std::string_view target) {
    std::map<std::string, std::string> out;
    auto q = target.find('?');
    if (q == std::string_view::npos) return out;
    std::string_view query = target.substr(q + 1);
    // Runs once per piece; the last has no "&", so substr(0, npos) takes all that is left.
    // "/cb?code=a%3D1&&state=s&code=c" skips the empty piece and yields code "c" and state "s".
    for (;;) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        auto eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        // Without "=" the value is empty; eq + 1 would wrap npos to 0 and take the key as the
        // value.
        std::string_view value = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
        if (!key.empty()) out[std::string(key)] = percent_decode(value);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// For "GET /auth/callback?code=a HTTP/1.1" the first run is "GET" and the result is
// "/auth/callback?code=a".
std::string request_target(std::string_view request_bytes) {
    // Only the request line counts. A line feed is never part of a multi-byte character, so
    // decoding the bytes before the first one gives the same line as decoding the whole request,
    // whose headers and body may be long.
    std::string text = sanitize_utf8(request_bytes.substr(0, request_bytes.find('\n')));
    std::string_view line = text;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Runs of non-white-space: skip the first, return the second.
    std::string_view rest = trim_unicode_start_view(line);
    rest = trim_unicode_start_view(rest.substr(run_length(rest)));
    return std::string(rest.substr(0, run_length(rest)));
}

CallbackOutcome decide_callback(const CallbackFlow& flow, std::string_view request_bytes) {
    std::string target = request_target(request_bytes);
    auto query = parse_query_string(target);
    // The target still carries its query, hence a prefix test rather than equality.
    if (flow.kind == "google" && starts_with(target, "/auth/callback")) {
        return decide_google(flow, query);
    }
    if (flow.kind == "composio" && starts_with(target, "/composio/callback")) {
        return decide_composio(flow, query);
    }
    return page(404, kCallbackDefaultTitle);
}

std::string callback_reply(const CallbackOutcome& outcome) {
    std::string page = "<h2>" + outcome.title + "</h2><p>可返回 Quorvinelda。</p>";
    if (outcome.close_script) {
        page += "<script>setTimeout(function(){ window.close(); }, 800);</script>";
    }
    // Only 404 has a status line of its own; any other status goes out as 200.
    std::string reply =
        outcome.status == 404 ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
    reply += "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
    // size() counts bytes, not characters, which is what Content-Length needs for the multi-byte
    // titles.
    reply += std::to_string(page.size()) + "\r\n\r\n" + page;
    return reply;
}

std::string bind_failure_text(std::uint16_t port, std::string_view error) {
    return "無法開啟登入 callback :" + std::to_string(port) +
           "（可能被其他程式使用）: " + std::string(error);
}

std::string accept_failure_text(std::uint16_t port, std::string_view error) {
    return "登入 callback :" + std::to_string(port) +
           " 已停止接收連線，請返回 Quorvinelda 後重新登入: " + std::string(error);
}

}  // namespace qv::cloud
