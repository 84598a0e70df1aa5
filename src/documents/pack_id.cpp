/*
 * Trims and lower-cases first, then checks, so " My_Pack1 " becomes "my_pack1", while "my-pack",
 * "a/b" and ".." are refused.
 */
#include "documents/pack_id.h"

#include "core/text_util.h"
#include "documents/documents_text.h"

namespace qv {

std::optional<std::string> normalize_pack_id(std::string_view text) {
    std::string id = lower_for_ascii_check(trim_unicode_view(text));
    if (id.empty() || id.size() > 64) return std::nullopt;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return std::nullopt;
    }
    return id;
}

}  // namespace qv
