#pragma once
// What the sign-in listener makes of one request from the browser: the request line's target,
// its query, and the outcome (page, event, whether the listener ends). Pure functions, so that
// the decisions are tested and fuzzed without sockets.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qv::cloud {

using json = nlohmann::json;

inline constexpr std::uint16_t kBrowserCallbackPort = 39147;
// The request line is read up to its line feed, at most this many bytes.
inline constexpr std::size_t kCallbackRequestBytes = 8192;

// What a listener waits for: "google" with the sign-in's state and verifier, or "composio" with
// its state (no verifier).
struct CallbackFlow {
    std::string kind;
    std::string state;
    std::string verifier;
};

// The query after the first "?": pieces split at "&", each at its first "="; keys as received,
// values percent-decoded (kept undecoded when the result is not UTF-8); empty keys skipped; a
// later key replaces an earlier one.
std::map<std::string, std::string> parse_query_string(std::string_view target);

// The request target: the second run of non-white-space characters of the first line of the
// bytes (decoded as UTF-8 with U+FFFD for invalid sequences); empty when there is none.
std::string request_target(std::string_view request_bytes);

struct CallbackEvent {
    std::string name;
    json payload;
};

struct CallbackOutcome {
    int status = 200;
    std::string title;
    bool close_script = false;
    std::optional<CallbackEvent> event;
    bool ends = false;  // the listener has done its work and closes
};

CallbackOutcome decide_callback(const CallbackFlow& flow, std::string_view request_bytes);

// The whole HTTP reply for an outcome.
std::string callback_reply(const CallbackOutcome& outcome);

// Texts of the pages and events.
inline constexpr std::string_view kCallbackDefaultTitle = "授權失敗，請返回 Quorvinelda 重試。";
inline constexpr std::string_view kSignInDoneTitle = "登入完成，可返回 Quorvinelda。";
inline constexpr std::string_view kSignInRefusedTitle =
    "登入驗證已失效，請返回 Quorvinelda 後重新登入。";
inline constexpr std::string_view kToolVerifyingTitle = "工具授權完成，正在驗證連接。";
inline constexpr std::string_view kToolConnectedTitle = "工具授權完成，可返回 Quorvinelda。";
inline constexpr std::string_view kSignInTimedOut = "登入等待逾時，請返回 Quorvinelda 後重新登入。";

// "無法開啟登入 callback :<port>（可能被其他程式使用）: <error>"
std::string bind_failure_text(std::uint16_t port, std::string_view error);
// "登入 callback :<port> 已停止接收連線，請返回 Quorvinelda 後重新登入: <error>"
std::string accept_failure_text(std::uint16_t port, std::string_view error);

}  // namespace qv::cloud
