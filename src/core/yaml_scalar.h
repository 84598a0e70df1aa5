#pragma once
// Values the program writes into YAML files (the runtime's config.yaml and the files made beside
// it): each is one line's value that every YAML reader takes as exactly the text given, and that
// the program's own line readers (runtime/llm/yaml_lines.h) read back unchanged. A value that
// cannot be written so is refused, naming its field, before anything is written.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Why the value cannot be one line's YAML value: a control character or line separator (it would
// end the line or fold into a blank), or a character that YAML files may not hold at all. None
// when it can.
std::optional<std::string> yaml_value_refusal(std::string_view field, std::string_view value);

// The text as a YAML scalar: plain when every reader takes it as this text (it starts with an
// ASCII letter, is no boolean or null word, holds no ": " or " #", and does not end in a blank,
// a colon or a quote), otherwise single-quoted. The empty text stays empty. For text that
// yaml_value_refusal lets through.
std::string yaml_scalar(std::string_view text);

// The text as a YAML single-quoted scalar: between single quotes, each single quote inside
// doubled ("''" for the empty text).
std::string yaml_single_quote(std::string_view text);

// The text of a value that is exactly one single-quoted scalar, each doubled quote read as one;
// none for anything else.
std::optional<std::string> yaml_single_quoted_text(std::string_view value);

}  // namespace qv
