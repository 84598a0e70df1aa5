#pragma once
// The agent runtime's presence on this machine, for the other subsystems:
// - readiness of a home and storing the chosen home (hermes_readiness, save_hermes_path);
// - discovery of existing homes and import of one (discover_hermes, import_hermes_path);
// - the runtime installer and its status file (launch_hermes_installer, hermes_install_status);
// - the browser tool's set-up and background installation (ensure_browser_use);
// - background work that short-lived hosts wait for (wait_for_background_tasks);
// - where the n8n launcher is (find_n8n_cmd);
// - the interface commands (register_hermes_commands).

#include "runtime/hermes/background_tasks.h"
#include "runtime/hermes/browser_use_setup.h"
#include "runtime/hermes/discovery.h"
#include "runtime/hermes/hermes_commands.h"
#include "runtime/hermes/installer.h"
#include "runtime/hermes/n8n_launcher.h"
#include "runtime/hermes/readiness.h"
