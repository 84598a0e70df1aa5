/*
 * Checks a command's JSON arguments against its declared list and turns them into typed values
 * that the handler reads back by key. Binding goes through the declared arguments in order and
 * stops at the first that is missing or of the wrong kind, with an error text naming the command
 * and the argument. Optional arguments that are absent or null are still recorded, as an empty
 * value. The getters rely on this: a key that was never bound is treated as a programming error
 * and throws, while an empty optional simply yields none.
 */
#include "commands/command_args.h"

#include <cmath>
#include <stdexcept>

namespace qv {

namespace {

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean ") + (v.get<bool>() ? "true" : "false");
        case json::value_t::string: {
            std::string s = v.dump();
            // The limit counts the quoted and escaped JSON text. The cut at 57 plus three dots
            // gives at most 60 bytes. If a two-byte character fills bytes 56 and 57, the cut moves
            // back to 56 and drops the character whole.
            if (s.size() > 60) {
                // Cut between characters: the error text stays UTF-8.
                std::size_t cut = 57;
                while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
                s = s.substr(0, cut) + "...";
            }
            return "text " + s;
        }
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "number " + v.dump();
        case json::value_t::array:
            return "a list";
        case json::value_t::object:
            return "an object";
        default:
            return "an unsupported value";
    }
}

Error mismatch(const CommandSpec& spec, std::string_view key, std::string_view expected,
               const json& got) {
    return make_error("invalid argument `" + std::string(key) + "` for command `" +
                      std::string(spec.name) + "`: expected " + std::string(expected) + ", got " +
                      describe(got));
}

Error missing(const CommandSpec& spec, std::string_view key) {
    return make_error("command `" + std::string(spec.name) + "` is missing required argument `" +
                      std::string(key) + "`");
}

// Required and optional forms share a text, because a null for an optional argument is never
// reported as a mismatch. The wording has to stay in step with what convert accepts.
std::string_view expected_text(ArgKind k) {
    switch (k) {
        case ArgKind::Text:
        case ArgKind::OptText:
            return "a text";
        case ArgKind::Bool:
        case ArgKind::OptBool:
            return "true or false";
        case ArgKind::Number:
        case ArgKind::OptNumber:
            return "a number";
        case ArgKind::Port:
            return "a whole number from 0 to 65535";
        case ArgKind::List:
            return "a list";
        case ArgKind::Messages:
            return "a list of messages with text members \"role\" and \"content\" (or [role, "
                   "content] pairs)";
        case ArgKind::TextMap:
            return "an object whose values are texts";
        default:
            return "a JSON value";
    }
}

// Only these kinds may be absent or null. Lists, messages, text maps and ports are required, so an
// empty list has to be sent as [].
bool optional_kind(ArgKind k) {
    return k == ArgKind::OptText || k == ArgKind::OptBool || k == ArgKind::OptNumber ||
           k == ArgKind::OptJson;
}

// Converts one present, non-null (or, for Json, any) value. None when the kind does not accept it.
std::optional<ArgValue> convert(ArgKind kind, const json& v) {
    switch (kind) {
        case ArgKind::Text:
        case ArgKind::OptText:
            if (v.is_string()) return ArgValue(v.get<std::string>());
            return std::nullopt;
        case ArgKind::Bool:
        case ArgKind::OptBool:
            if (v.is_boolean()) return ArgValue(v.get<bool>());
            return std::nullopt;
        case ArgKind::Number:
        case ArgKind::OptNumber:
            // Whole numbers are accepted as well and widened to double, so 3 becomes 3.0.
            if (v.is_number()) return ArgValue(v.get<double>());
            return std::nullopt;
        case ArgKind::Port:
            // The JSON library stores integers as signed or unsigned: parsed text such as 80 is
            // unsigned, while a value built from a C++ int is signed. Both forms are therefore
            // tested. 65536, -1 and 80.0 are refused, the last because it is a float.
            if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) {
                return ArgValue(static_cast<std::uint16_t>(v.get<std::uint64_t>()));
            }
            if (v.is_number_integer() && !v.is_number_unsigned()) {
                auto n = v.get<std::int64_t>();
                if (n >= 0 && n <= 65535) return ArgValue(static_cast<std::uint16_t>(n));
            }
            return std::nullopt;
        case ArgKind::Json:
        case ArgKind::OptJson:
            // Takes the value as it is. For the required kind this includes null, which then
            // counts as a given value.
            return ArgValue(v);
        case ArgKind::List:
            if (v.is_array()) return ArgValue(v);
            return std::nullopt;
        case ArgKind::Messages: {
            if (!v.is_array()) return std::nullopt;
            std::vector<PlainChatMessage> out;
            // One bad turn refuses the whole list, so a handler never sees part of a conversation.
            // Both forms may be mixed in one list, and other members of an object turn are
            // ignored.
            for (const auto& m : v) {
                // A turn is {"role", "content"} or the pair [role, content].
                if (m.is_array()) {
                    if (m.size() != 2 || !m[0].is_string() || !m[1].is_string())
                        return std::nullopt;
                    out.push_back({m[0].get<std::string>(), m[1].get<std::string>()});
                    continue;
                }
                if (!m.is_object()) return std::nullopt;
                auto role = m.find("role");
                auto content = m.find("content");
                if (role == m.end() || content == m.end() || !role->is_string() ||
                    !content->is_string()) {
                    return std::nullopt;
                }
                out.push_back({role->get<std::string>(), content->get<std::string>()});
            }
            return ArgValue(std::move(out));
        }
        case ArgKind::TextMap: {
            if (!v.is_object()) return std::nullopt;
            std::map<std::string, std::string> out;
            for (const auto& [k, item] : v.items()) {
                if (!item.is_string()) return std::nullopt;
                out[k] = item.get<std::string>();
            }
            return ArgValue(std::move(out));
        }
        // bind_args passes over these kinds before converting; the case keeps the switch complete.
        case ArgKind::AppState:
        case ArgKind::RuntimeState:
            return ArgValue(std::monostate{});
    }
    return std::nullopt;
}

}  // namespace

// Members of the payload that the command does not declare are ignored, since the loop follows the
// declared arguments and not the payload.
Result<BoundArgs> bind_args(const CommandSpec& spec, const Payload& payload) {
    BoundArgs bound;
    static const json kNoMembers = json::object();
    const json* object = &kNoMembers;
    if (!payload.is_bytes()) {
        const json& v = std::get<json>(payload.value);
        if (v.is_object()) object = &v;
    }
    for (const auto& arg : spec.args) {
        if (arg.kind == ArgKind::AppState || arg.kind == ArgKind::RuntimeState) continue;
        // Raw bytes are refused only when there is an argument to read from them. A command that
        // declares no arguments, or only state ones, binds without error.
        if (payload.is_bytes()) {
            return make_error("command `" + std::string(spec.name) + "` cannot read argument `" +
                              std::string(arg.key) +
                              "`: the call carried raw bytes instead of a JSON object");
        }
        auto it = object->find(std::string(arg.key));
        const bool absent = it == object->end();
        const bool is_null = !absent && it->is_null();
        // Null counts as absent for the optional kinds and goes on to convert for Json. For any
        // other kind it is a mismatch, reported as "got null" and not as a missing argument.
        if (absent || (is_null && arg.kind != ArgKind::Json)) {
            if (optional_kind(arg.kind)) {
                // The empty value must be stored, not left out, or the optional getters would
                // throw in at().
                bound.set(arg.key, std::monostate{});
                continue;
            }
            if (absent) return missing(spec, arg.key);
            return mismatch(spec, arg.key, expected_text(arg.kind), *it);
        }
        auto converted = convert(arg.kind, *it);
        if (!converted) return mismatch(spec, arg.key, expected_text(arg.kind), *it);
        bound.set(arg.key, std::move(*converted));
    }
    return bound;
}

// A missing key here means that the handler asks for a name its command does not declare, or for a
// state argument, which is never bound. Wrong input from the caller has already been turned into
// an error by bind_args.
const ArgValue& BoundArgs::at(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) throw std::logic_error("argument `" + key + "` was not bound");
    return it->second;
}

// The reference leads into this object and must not outlive it. As in the other required getters,
// std::get throws when the argument was bound with another type.
const std::string& BoundArgs::text(const std::string& key) const {
    return std::get<std::string>(at(key));
}
// Gives none for the empty value, but also for a value of another type, so a getter that does not
// fit the declared kind goes unnoticed here.
std::optional<std::string> BoundArgs::opt_text(const std::string& key) const {
    const auto& v = at(key);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}
bool BoundArgs::boolean(const std::string& key) const {
    return std::get<bool>(at(key));
}
std::optional<bool> BoundArgs::opt_bool(const std::string& key) const {
    const auto& v = at(key);
    if (auto* b = std::get_if<bool>(&v)) return *b;
    return std::nullopt;
}
double BoundArgs::number(const std::string& key) const {
    return std::get<double>(at(key));
}
std::optional<double> BoundArgs::opt_number(const std::string& key) const {
    const auto& v = at(key);
    if (auto* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}
std::uint16_t BoundArgs::port(const std::string& key) const {
    return std::get<std::uint16_t>(at(key));
}
const json& BoundArgs::value(const std::string& key) const {
    // Static so that a reference can be returned when the bound value is not JSON. An empty
    // OptJson argument therefore reads as null here, while opt_json reports it as none.
    static const json kNull;
    const auto& v = at(key);
    if (auto* j = std::get_if<json>(&v)) return *j;
    return kNull;
}
std::optional<json> BoundArgs::opt_json(const std::string& key) const {
    const auto& v = at(key);
    if (auto* j = std::get_if<json>(&v)) return *j;
    return std::nullopt;
}
const std::vector<PlainChatMessage>& BoundArgs::messages(const std::string& key) const {
    return std::get<std::vector<PlainChatMessage>>(at(key));
}
const std::map<std::string, std::string>& BoundArgs::text_map(const std::string& key) const {
    return std::get<std::map<std::string, std::string>>(at(key));
}

}  // namespace qv
