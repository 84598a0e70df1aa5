/*
 * Decides whether setup is due by going from the forcing variable to the setup document and then
 * to the runtime's files, stopping at the first sign that it is.
 */
#include "documents/first_run.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"

namespace qv {

bool needs_first_run() {
    // Checked before any document is read, so forcing works even with broken documents.
    const char* force = std::getenv("QUORVINELDA_FORCE_SETUP");
    if (force && std::strcmp(force, "1") == 0) return true;

    json state = read_json_value(setup_state_path());
    if (!state.is_object()) return true;
    auto completed = state.find("completed");
    // The type is tested before get<bool>, which would throw on a text such as "true".
    if (completed == state.end() || !completed->is_boolean() || !completed->get<bool>())
        return true;

    fs::path home = hermes_home();
    std::error_code ec;
    if (!fs::is_regular_file(home / "config.yaml", ec)) return true;
    return !hermes_venv_python(home).has_value();
}

}  // namespace qv
