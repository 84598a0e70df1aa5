/*
 * Fills in one POST request with the JSON body and the limits and redirect rules the chats share;
 * nothing is sent here, that is left to the caller.
 */
#include "runtime/llm/llm_http.h"

namespace qv::llm {

platform::HttpRequest chat_post_request(std::string url, std::string json_body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(json_body);
    request.headers.push_back({"Content-Type", "application/json"});
    request.connect_timeout = kChatConnectTimeout;
    request.total_timeout = kChatTotalTimeout;
    request.max_redirects = 10;
    request.cross_origin = platform::CrossOriginHeaders::DropCredentials;
    request.use_system_proxy = false;
    return request;
}

}  // namespace qv::llm
