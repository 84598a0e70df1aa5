#pragma once
// The browser tool's files in the runtime home (skill copies, wrapper, shim), finding an
// installed Browser Use CLI, and writing generated files only when they change.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::hermes {

namespace fs = std::filesystem;

// home/hermes-agent/skills/browser-use/SKILL.md, then home/skills/browser-use/SKILL.md.
std::vector<fs::path> browser_use_skill_paths(const fs::path& home);
fs::path browser_use_wrapper_path(const fs::path& home);  // home/bin/quorvinelda_browser_use.py
fs::path browser_use_shim_path(const fs::path& home);     // home/bin/browser-use
fs::path browser_use_profile_dir();  // <local data>/Quorvinelda/browser-use-profile

// True when it wrote the file, false when the file already held exactly this text (it is not
// touched then), or the error of a failed write. A missing, unreadable or non-UTF-8 file counts
// as empty.
Result<bool> write_text_if_changed(const fs::path& path, std::string_view text);

// The first installed Browser Use CLI, never the program's own shim: <profile>/.local/bin,
// the runtime's venv, <local data>/uv/tools/browser-use/bin, every <local data>/uv/tools/*/bin,
// then PATH.
std::optional<fs::path> find_browser_use_exe(const fs::path& home);

// Writes the executable shim that runs the wrapper with the runtime's interpreter for this CLI.
// Fails with "找不到 hermes-agent venv python" without a runtime interpreter, or when a value
// cannot be put into the script safely.
Result<fs::path> write_browser_use_launcher(const fs::path& home, const fs::path& cli);

// The shim's text for these values (single-quoted); an error when a value holds a control
// character.
Result<std::string> browser_use_shim_text(const std::string& cli, const std::string& profile,
                                          const std::string& python, const std::string& wrapper);

}  // namespace qv::hermes
