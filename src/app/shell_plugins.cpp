/*
 * Answers plugin calls by splitting the name into plugin and command and passing the command to
 * the code for that plugin. The private call methods return a result and never reply themselves;
 * `handle` sends the reply. Listening and unlistening maintain a table of handler ids per event
 * name, and `emit`, which serves the page's own emit commands too, consults that table before
 * passing an event to the port. A mutex guards the table, as it can be reached from the page's
 * calls and from native events.
 */
#include "app/shell_plugins.h"

namespace qv {

namespace {

using json = nlohmann::json;

const json& args_of(const Payload& payload) {
    // Static, because a reference to it is returned. In the other case the reference points into
    // `payload`, which must outlive its use.
    static const json empty = json::object();
    if (payload.is_bytes()) return empty;
    const json& v = std::get<json>(payload.value);
    return v.is_object() ? v : empty;
}

std::optional<std::string> text_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// emit_to's target: a label text, or {kind, label}; "Any" reaches every window.
bool targets_main_window(const json& target) {
    // A target that is neither text nor an object, such as the null used when none was given,
    // reaches no window; emit_to still answers with success.
    if (target.is_string()) return target.get<std::string>() == "main";
    if (!target.is_object()) return false;
    std::string kind = target.value("kind", "");
    if (kind == "Any") return true;
    return target.value("label", "") == "main";
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_plugin_name(const std::string& name) {
    if (name.rfind("plugin:", 0) != 0) return std::nullopt;
    auto bar = name.find('|');
    if (bar == std::string::npos) return std::nullopt;
    // "plugin:event|listen" has its bar at 12, so 5 characters from position 7 give "event" and
    // the rest gives "listen". Only the first bar splits; later ones stay in the command.
    return std::make_pair(name.substr(7, bar - 7), name.substr(bar + 1));
}

Error plugin_unsupported(const std::string& name) {
    return make_error("plugin command " + name + " is not supported on this platform");
}

// The authority, the port and the opener are not owned and must outlive this object. The port and
// the opener may be null, which the methods check before use.
ShellPlugins::ShellPlugins(const CommandAuthority& authority, ProductInfo product, ShellPort* port,
                           platform::Opener* opener)
    : authority_(authority), product_(std::move(product)), port_(port), opener_(opener) {}

void ShellPlugins::handle(const std::string& name, const Payload& payload, const CallOrigin&,
                          const ReplyFn& reply) {
    auto parts = split_plugin_name(name);
    if (!parts) {
        reply(plugin_unsupported(name));
        return;
    }
    const auto& [plugin, command] = *parts;
    const json& args = args_of(payload);
    // Stands as the answer when no branch below knows the plugin.
    Result<json> result = plugin_unsupported(name);
    if (plugin == "event") {
        result = event_call(command, args);
    } else if (plugin == "opener") {
        result = opener_call(command, args);
    } else if (plugin == "resources" && command == "close") {
        // Nothing the page can hold open lives on the native side.
        result = json(nullptr);
    } else if (plugin == "app") {
        result = app_call(command);
    } else if (plugin == "window" || plugin == "webview") {
        result = window_call(command);
    }
    // An empty error text is the sign by which the call methods say "unknown command"; here it
    // becomes the message with the full name.
    if (!result && result.error().empty()) result = plugin_unsupported(name);
    reply(std::move(result));
}

Result<json> ShellPlugins::event_call(const std::string& command, const json& args) {
    auto event = text_arg(args, "event");
    if (!event || event->empty()) return make_error("invalid args `event` for command " + command);
    if (command == "listen") {
        auto handler = args.find("handler");
        if (handler == args.end() || !handler->is_number_integer()) {
            return make_error("invalid args `handler` for command listen");
        }
        std::int64_t id = handler->get<std::int64_t>();
        std::lock_guard lock(mu_);
        // The page's handler id doubles as the event id it gets back, so unlisten names the same
        // number. Listening twice with one id counts once, and a single unlisten ends it.
        listeners_[*event].insert(id);
        return json(id);
    }
    if (command == "unlisten") {
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number_integer()) {
            return make_error("invalid args `eventId` for command unlisten");
        }
        std::lock_guard lock(mu_);
        auto it = listeners_.find(*event);
        if (it != listeners_.end()) {
            it->second.erase(id->get<std::int64_t>());
            // has_listener looks only for the event name, so an empty set left behind would keep
            // events flowing to a page that no longer listens.
            if (it->second.empty()) listeners_.erase(it);
        }
        return json(nullptr);
    }
    json payload = args.contains("payload") ? args.at("payload") : json(nullptr);
    if (command == "emit") {
        emit(*event, payload);
        return json(nullptr);
    }
    if (command == "emit_to") {
        if (targets_main_window(args.contains("target") ? args.at("target") : json())) {
            emit(*event, payload);
        }
        return json(nullptr);
    }
    return make_error("");
}

Result<json> ShellPlugins::opener_call(const std::string& command, const json& args) {
    if (command == "open_url") {
        auto url = text_arg(args, "url");
        if (!url) return make_error("invalid args `url` for command open_url");
        auto opened = open_url(*url, text_arg(args, "with"));
        if (!opened) return std::move(opened).take_error();
        return json(nullptr);
    }
    if (command == "reveal_item_in_dir") {
        // A single `path` and a `paths` list may come together; the single one goes first, and
        // list items that are not text are skipped.
        std::vector<std::string> paths;
        if (auto path = text_arg(args, "path")) paths.push_back(*path);
        if (auto list = args.find("paths"); list != args.end() && list->is_array()) {
            for (const auto& p : *list) {
                if (p.is_string()) paths.push_back(p.get<std::string>());
            }
        }
        if (paths.empty()) return make_error("invalid args `path` for command reveal_item_in_dir");
        if (opener_ == nullptr) return make_error("no opener on this platform");
        for (const auto& p : paths) {
            auto shown = opener_->reveal_item_in_dir(p);
            // Stops at the first failure; the items before it have already been shown.
            if (!shown) return make_error(shown.error());
        }
        return json(nullptr);
    }
    return make_error("");
}

Result<json> ShellPlugins::app_call(const std::string& command) {
    if (command == "version") return json(product_.version_text);
    if (command == "name") return json(product_.name);
    if (command == "identifier") return json(kAppIdentifier);
    if (command == "toolkit_version") {
        return json(port_ ? port_->toolkit_version() : std::string("unknown"));
    }
    if (command == "supports_multiple_windows") return json(false);
    if (command == "bundle_type") return json(nullptr);
    return make_error("");
}

Result<json> ShellPlugins::window_call(const std::string& command) {
    if (command == "get_all_windows" || command == "get_all_webviews") return json::array({"main"});
    // Without a port there is no window to ask, so the empty error turns into "not supported"; the
    // window lists above need no port.
    if (port_ == nullptr) return make_error("");
    if (command == "internal_toggle_maximize") {
        port_->toggle_maximize();
        return json(nullptr);
    }
    // One snapshot serves every query below. It is taken before the command is recognised, so with
    // the window gone even an unknown command gets this error.
    auto info = port_->window_info();
    if (!info) return make_error("the window is gone");
    const WindowInfo& w = *info;
    if (command == "inner_size" || command == "webview_size") {
        return json{{"height", w.inner_height}, {"width", w.inner_width}};
    }
    if (command == "outer_size") return json{{"height", w.outer_height}, {"width", w.outer_width}};
    if (command == "inner_position" || command == "outer_position") {
        return json{{"x", w.x}, {"y", w.y}};
    }
    if (command == "webview_position") return json{{"x", 0}, {"y", 0}};
    if (command == "scale_factor") return json(w.scale_factor);
    if (command == "title") return json(w.title);
    if (command == "theme") return json(w.theme);
    // Only entries that read `w` reflect the window; the constants are fixed answers.
    // is_maximizable follows the resizable state.
    const std::map<std::string, bool> flags = {
        {"is_maximized", w.maximized},
        {"is_minimized", w.minimized},
        {"is_fullscreen", w.fullscreen},
        {"is_focused", w.focused},
        {"is_visible", w.visible},
        {"is_decorated", w.decorated},
        {"is_resizable", w.resizable},
        {"is_maximizable", w.resizable},
        {"is_minimizable", true},
        {"is_closable", true},
        {"is_enabled", true},
        {"is_always_on_top", false},
    };
    if (auto it = flags.find(command); it != flags.end()) return json(it->second);
    return make_error("");
}

Status ShellPlugins::open_url(const std::string& url, const std::optional<std::string>& with) {
    static const ScopeValues none;
    const ScopeValues* scope = authority_.global_scope("opener");
    // A missing scope is checked as an empty one, not skipped. The check comes before the opener
    // test, so a refused address gets the scope's message even where no opener exists.
    if (auto refusal = opener_url_refusal(scope ? *scope : none, url, with)) {
        return make_error(*refusal);
    }
    if (opener_ == nullptr) return make_error("no opener on this platform");
    return opener_->open_url(url, with);
}

void ShellPlugins::emit(const std::string& name, const nlohmann::json& payload) {
    // has_listener locks the mutex and releases it before delivery. A caller must not hold mu_
    // here, since std::mutex cannot be locked twice by one thread; the branches of event_call that
    // lock it return before reaching this.
    if (port_ == nullptr || !has_listener(name)) return;
    port_->deliver_event(name, payload);
}

bool ShellPlugins::has_listener(const std::string& name) const {
    std::lock_guard lock(mu_);
    return listeners_.count(name) != 0;
}

void ShellPlugins::forget_listeners() {
    std::lock_guard lock(mu_);
    listeners_.clear();
}

}  // namespace qv
