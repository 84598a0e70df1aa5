#pragma once
// The runtime's config.yaml is never parsed as YAML: single values are read out of it and single
// lines rewritten in it, line by line, so that every line the program does not own stays exactly
// as the user or the runtime wrote it. Pure text functions on the whole file; none fails.
//
// Lines: the text is cut after every "\n"; one "\r" right before it belongs to the break; an empty
// piece after the last "\n" is no line. The editors join with "\n" and end with a line feed
// exactly when the input did (a last empty line therefore loses its own break); only after a line
// that itself ends in "\r" do they write "\r\n", so that the line reads back as it was. Values are
// written as given: callers pass them through yaml_scalar or yaml_single_quote
// (core/yaml_scalar.h), whose output the readers here read back as it was given.

#include <string>
#include <string_view>

#include "core/yaml_scalar.h"

namespace qv::llm {

// The value of the first line anywhere in the text (no section awareness) whose left-trimmed
// text starts with "<key>:": the rest trimmed; when that is exactly one single-quoted scalar, its
// text (each doubled quote read as one); otherwise stripped of every leading and trailing '"',
// then of every leading and trailing '\''. Empty when no line matches or its value is empty; the
// search stops at the first matching line either way.
std::string read_yaml_value(std::string_view text, std::string_view key);

// The value, extracted as above, of the first "<key>:" line inside the top-level section: from a
// header line "<section>:" or "<section>: ..." at the very start of a line, to the next
// non-comment line that starts at column 0. Keys at any depth inside count.
std::string read_yaml_section_value(std::string_view text, std::string_view section,
                                    std::string_view key);

// The first "<key>:" line anywhere (left-trimmed match) becomes its own leading blanks and tabs,
// "<key>: <value>". Without one, "  <key>: <value>" goes right after the first line whose trimmed
// text starts with "model:", or "model:" and that line are appended at the end.
std::string set_model_yaml_value(std::string_view text, std::string_view key,
                                 std::string_view value);

// Sets "<key>: <value>" inside the section (header at any indentation H): the first key line
// indented by exactly H + 2 is replaced; otherwise a line indented H + 2 is inserted after the
// section's last line (trailing blank and comment lines included). A missing section is
// appended, after an empty line, as "<section>:" and "  <key>: <value>". Every tab in the file
// becomes two spaces and every "\r\n" a "\n".
std::string upsert_yaml_section_key(std::string_view text, std::string_view section,
                                    std::string_view key, std::string_view value);

// Whether the editors above can work on the model section as lines: true when the text has no
// top-level "model:" header, or when its first one has nothing but a comment after the colon and
// is not followed by a list ("- ..."). A flow mapping or list, or a scalar, after "model:" gives
// false: a line added below it would break the file.
bool model_section_is_block(std::string_view text);

}  // namespace qv::llm
