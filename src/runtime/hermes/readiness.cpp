/*
 * Judges a home folder by looking for its files and then having its interpreter import the
 * runtime's package, and writes the chosen home into the settings document. The import result
 * passes through a process-wide, mutex-guarded cache, so repeated questions about the same
 * interpreter within the age limit start no new process. Callers hand the resulting record to
 * readiness_ok, which reduces it to one yes or no. Saving is independent of probing: it stores the
 * path it is given without testing it.
 */
#include "runtime/hermes/readiness.h"

#include <filesystem>
#include <system_error>

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/process.h"

namespace qv::hermes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<bool> ProbeCache::lookup(const std::string& interpreter,
                                       Clock::time_point now) const {
    std::lock_guard lock(mu_);
    if (!slot_ || slot_->interpreter != interpreter) return std::nullopt;
    // The cast drops fractions: an age of 44.9 s becomes 44 and still counts, while 45.0 s does
    // not.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - slot_->finished_at);
    if (age.count() > kMaxAgeSeconds) return std::nullopt;
    return slot_->result;
}

void ProbeCache::store(std::string interpreter, Clock::time_point finished_at, bool result) {
    std::lock_guard lock(mu_);
    // Replaces whatever was there, so alternating between two interpreters probes again at each
    // switch.
    slot_ = Entry{std::move(interpreter), finished_at, result};
}

void ProbeCache::clear() {
    std::lock_guard lock(mu_);
    slot_.reset();
}

ProbeCache& hermes_probe_cache() {
    static ProbeCache cache;
    return cache;
}

namespace {

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The import probe: the interpreter imports the runtime's package. A probe that is still
// running after three seconds is stopped (with anything it started) and counts as importable
// when the runtime's files are still in place: the runtime is merely slow to import.
bool probe_runtime_import(const fs::path& home) {
    auto python = hermes_venv_python(home);
    if (!python) return false;
    const std::string key = python->native();
    auto& cache = hermes_probe_cache();
    if (auto cached = cache.lookup(key, ProbeCache::Clock::now())) return *cached;

    platform::RunOptions options;
    options.deadline = 3s;
    auto run = platform::run_hidden_capture(key, {"-c", "import hermes_cli"}, options);
    // Returned without being stored, since a cached false would hold back a new attempt for the
    // whole age limit.
    if (!run.started) return false;  // nothing learnt: the next test starts it again
    bool has_cli = false;
    if (run.timed_out) {
        // The interpreter is looked up afresh, because the files may have changed during the three
        // seconds. The outcome is cached like a finished probe's.
        has_cli = hermes_venv_python(home).has_value() && is_dir(home / "hermes-agent");
    } else {
        has_cli = run.exit_code == 0;
    }
    // The time is taken after the run, so a slow probe does not use up part of its own lifetime in
    // the cache.
    cache.store(key, ProbeCache::Clock::now(), has_cli);
    return has_cli;
}

}  // namespace

json hermes_readiness(std::string_view home_text) {
    const fs::path home{std::string(home_text)};
    if (!is_dir(home)) {
        return json{{"ok", false}, {"error", kHomeMissingText}, {"path", sanitize_utf8(home_text)}};
    }
    const bool has_config = is_file(home / "config.yaml");
    const auto python = hermes_venv_python(home);
    const bool has_agent_dir = is_dir(home / "hermes-agent");
    // Without an interpreter the short circuit skips the probe, and has_cli is false.
    const bool has_cli = python && probe_runtime_import(home);

    json error = nullptr;
    // The error stays null exactly when "ok" is true; otherwise the text tells a missing
    // interpreter from a package that does not import.
    if (!has_cli) error = python ? kNotImportableText : kNoVenvText;
    return json{{"ok", has_cli},
                {"has_config", has_config},
                {"has_venv", python.has_value()},
                {"has_cli", has_cli},
                {"has_agent_dir", has_agent_dir},
                {"python", python ? json(path_text(*python)) : json(nullptr)},
                {"path", sanitize_utf8(home_text)},
                {"error", error}};
}

bool readiness_ok(const json& readiness) {
    if (!readiness.is_object()) return false;
    auto it = readiness.find("ok");
    // The type is tested first because get<bool> throws on a value that is not a boolean.
    return it != readiness.end() && it->is_boolean() && it->get<bool>();
}

Status save_hermes_path(const std::string& path) {
    const fs::path settings = settings_path();
    // Held from the read to the write, so another edit made under the same lock cannot fall
    // between them and be lost.
    FileEditLock edit_lock(settings);
    auto current = read_json_for_update(settings);
    if (!current) return std::move(current).take_error();
    json root = current->is_object() ? std::move(*current) : json::object();
    for (auto [section, key] : {std::pair{"agent", "hermes_path"}, {"paths", "hermes_root"}}) {
        // operator[] inserts null for a missing section. Null, like any other non-object, is then
        // replaced by an object, while an existing object keeps its other keys.
        json& member = root[section];
        if (!member.is_object()) member = json::object();
        member[key] = path;
    }
    return write_json_pretty(settings, root);
}

}  // namespace qv::hermes
