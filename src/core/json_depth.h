#pragma once
// How deep a JSON text nests, measured on the text before any value is built from it: copying a
// value recurses once per level, so a value nested deep enough exhausts the stack.

#include <string>
#include <string_view>

#include "core/json_io.h"

namespace qv {

// The deepest a command's payload may nest: twice a document's limit, so every document the
// program can write back fits in a payload with room to spare.
inline constexpr int kMaxPayloadDepth = 2 * kMaxJsonDepth;

// The deepest nesting of arrays and objects in the text (strings skipped; the text need not be
// valid JSON).
int json_nesting_depth(std::string_view text);

// "<command>: the payload is nested deeper than 256 levels, the most a payload may have"
std::string payload_too_deep_text(std::string_view command);

}  // namespace qv
