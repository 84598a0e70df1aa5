#pragma once
// The HTTP exchange every chat uses, to an agent's gateway or to a provider: a POST of a JSON
// body, no proxy whatever the environment says, 4 s to connect, 600 s for the whole exchange
// (streamed bodies included). Redirects are followed (at most 10), and a hop to another host,
// port or scheme never carries Authorization, x-api-key or cookies.

#include <chrono>
#include <string>

#include "platform/http_client.h"

namespace qv::llm {

inline constexpr std::chrono::milliseconds kChatConnectTimeout{4'000};
inline constexpr std::chrono::milliseconds kChatTotalTimeout{600'000};

platform::HttpRequest chat_post_request(std::string url, std::string json_body);

}  // namespace qv::llm
