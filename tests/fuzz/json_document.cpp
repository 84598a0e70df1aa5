// The JSON document reader and writer:
//  - any bytes are read or refused without a crash; whatever is read is written in the one
//    pretty form, which reads back as the same value and is written again the same;
//  - the writer never writes what the reader would refuse: a value the page can send (any JSON
//    the library takes, at any depth) is either refused by the writer or reads back.

#include "core/json_io.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const std::string_view input = fuzz::as_text(data, size);
    if (auto value = parse_json_text(input)) {
        auto text = to_pretty_json(*value);
        fuzz::require(text.ok(), "a value the reader took cannot be written");
        auto again = parse_json_text(*text);
        fuzz::require(again.ok(), "the written form of a value does not read back");
        fuzz::require(*again == *value, "the written form reads back as another value");
        fuzz::require(to_pretty_json(*again).value_or("") == *text,
                      "the pretty form is not stable");
    }
    json lenient = json::parse(input, nullptr, false);
    if (lenient.is_discarded()) return 0;
    if (auto text = to_pretty_json(lenient)) {
        fuzz::require(parse_json_text(*text).ok(), "the writer wrote what the reader refuses");
    }
    return 0;
}
