// A SKILL.md's front matter: any bytes and any key give a value or nothing, never a crash; a
// title is never empty for a non-empty id.
//
// Input: the file's bytes, NUL, the key, NUL, the skill's id.

#include "runtime/profiles/skill_front_matter.h"

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    auto parts = fuzz::split_input(fuzz::as_text(data, size), 3);
    if (auto value = profiles::read_front_matter_field(parts[0], parts[1])) {
        fuzz::require(!value->empty(), "an empty front-matter value was given as one");
        fuzz::require(value->find('\n') == std::string::npos, "a front-matter value spans lines");
    }
    const std::string title = profiles::skill_title(parts[0], parts[2]);
    fuzz::require(parts[2].empty() || !title.empty(), "a skill with an id has no title");
    (void)profiles::skill_description(parts[0]);
    return 0;
}
