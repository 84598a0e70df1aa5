/*
 * Swaps backslashes for forward slashes in its own copy of the text.
 */
#include "runtime/hermes/text_forms.h"

#include <algorithm>

namespace qv::hermes {

std::string forward_slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace qv::hermes
