// What the page sends with an attachment: any name gives a safe file name (one component, no
// control character or separator, not hidden, never empty); strict base64 is canonical (what it
// accepts is exactly the encoding of what it decodes) and takes back every encoding.
//
// Input: the name, NUL, the base64 text.

#include "runtime/llm/chat_attachments.h"

#include <string>

#include "core/text_util.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const auto parts = fuzz::split_input(fuzz::as_text(data, size), 2);

    const std::string name = llm::safe_attachment_name(parts[0]);
    fuzz::require(!name.empty() && name.front() != '.', "an empty or hidden attachment name");
    fuzz::require(name.find_first_of("/\\:") == std::string::npos,
                  "an attachment name holds a separator");
    fuzz::require(!has_control_chars(name), "an attachment name holds a control character");
    fuzz::require(!is_valid_utf8(parts[0]) || is_valid_utf8(name),
                  "a UTF-8 name became text that is not UTF-8");

    if (auto decoded = llm::decode_base64_strict(parts[1])) {
        fuzz::require(encode_base64(*decoded) == parts[1],
                      "strict base64 took a non-canonical text");
    }
    auto back = llm::decode_base64_strict(encode_base64(parts[1]));
    fuzz::require(back && *back == parts[1], "an encoding does not decode back");
    return 0;
}
