#pragma once
// The shape of one call from the page as the window hands it on: the payload, who is calling and
// where the one reply goes. The window, the capability check and the dispatcher all speak it.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"

namespace qv {

using json = nlohmann::json;

// What the shell delivers: normally one JSON value; a raw byte payload is admitted too.
struct Payload {
    std::variant<json, std::vector<std::uint8_t>> value = json::object();
    bool is_bytes() const { return value.index() == 1; }
    static Payload bytes(std::vector<std::uint8_t> b) { return Payload{std::move(b)}; }
};

// Who is calling: the window's and web view's labels and whether the page belongs to one of the
// program's own origins (local) or is a remote page with its address.
struct CallOrigin {
    std::string window_label = "main";
    std::string webview_label = "main";
    bool local = true;
    std::string url;  // the page's address
};

using ReplyFn = std::function<void(Result<nlohmann::json>)>;

}  // namespace qv
