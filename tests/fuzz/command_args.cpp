// Binding a call's payload to a command's arguments, for every command of the table. The first
// byte picks the command (and, with its high bit, a raw byte payload); the rest is the payload's
// text, parsed as the window parses what the page posts (anything unreadable becomes null).
// Binding either names a fault in valid UTF-8 or yields every declared argument in its kind.

#include "commands/command_args.h"

#include "core/text_util.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace qv;

// Reads each bound argument through the accessor its kind calls for; a missing or mistyped one
// would throw here.
void read_back(const CommandSpec& spec, const BoundArgs& args) {
    for (const ArgSpec& arg : spec.args) {
        const std::string key(arg.key);
        switch (arg.kind) {
            case ArgKind::Text:
                (void)args.text(key);
                break;
            case ArgKind::OptText:
                (void)args.opt_text(key);
                break;
            case ArgKind::Bool:
                (void)args.boolean(key);
                break;
            case ArgKind::OptBool:
                (void)args.opt_bool(key);
                break;
            case ArgKind::Number:
                (void)args.number(key);
                break;
            case ArgKind::OptNumber:
                (void)args.opt_number(key);
                break;
            case ArgKind::Port:
                (void)args.port(key);
                break;
            case ArgKind::Json:
            case ArgKind::List:
                (void)args.value(key);
                break;
            case ArgKind::OptJson:
                (void)args.opt_json(key);
                break;
            case ArgKind::Messages:
                (void)args.messages(key);
                break;
            case ArgKind::TextMap:
                (void)args.text_map(key);
                break;
            case ArgKind::AppState:
            case ArgKind::RuntimeState:
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& table = command_table();
    const CommandSpec& spec = table[data[0] % table.size()];
    const std::string_view rest = fuzz::as_text(data + 1, size - 1);
    Payload payload;
    if (data[0] & 0x80) {
        payload = Payload::bytes(std::vector<std::uint8_t>(data + 1, data + size));
    } else {
        json parsed = json::parse(rest, nullptr, false);
        payload.value = parsed.is_discarded() ? json() : std::move(parsed);
    }
    try {
        auto bound = bind_args(spec, payload);
        if (!bound) {
            fuzz::require(is_valid_utf8(bound.error()), "a binding error is not valid UTF-8");
            fuzz::require(bound.error().find(spec.name) != std::string::npos,
                          "a binding error does not name its command");
            return 0;
        }
        read_back(spec, *bound);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fuzz::require(false, "binding threw");
    }
    return 0;
}
