#pragma once
// The agent runtime's presence on this machine, for the other subsystems:
// - readiness of a home and storing the chosen home (hermes_readiness, save_hermes_path);
// - discovery of existing homes and import of one (discover_hermes, import_hermes_path);
// - the runtime installer and its status file (launch_hermes_installer, hermes_install_status);
// - the browser tool's set-up and background installation (ensure_browser_use);
// - background work that short-lived hosts wait for (wait_for_background_tasks);
// - the runtime's version and its update in a console (hermes_agent_version,
//   launch_hermes_update);
// - its command line and kanban board (run_hermes_cli, parse_json_output, hermes_kanban_*);
// - where the n8n launcher is (find_n8n_cmd), its installer and start (start_n8n_gateway);
// - the n8n API key (save_n8n_api_key, load_n8n_api_key);
// - n8n's MCP entry in the master config.yaml (wire_n8n_mcp, restart_master_after_rewire), and
//   how the master gateway is reached for restarts (MasterGatewayControl);
// - the interface commands (register_hermes_commands).

#include "runtime/hermes/background_tasks.h"
#include "runtime/hermes/browser_use_setup.h"
#include "runtime/hermes/cli_runner.h"
#include "runtime/hermes/discovery.h"
#include "runtime/hermes/hermes_commands.h"
#include "runtime/hermes/installer.h"
#include "runtime/hermes/kanban.h"
#include "runtime/hermes/master_gateway_control.h"
#include "runtime/hermes/n8n_key.h"
#include "runtime/hermes/n8n_launcher.h"
#include "runtime/hermes/n8n_mcp.h"
#include "runtime/hermes/n8n_server.h"
#include "runtime/hermes/readiness.h"
#include "runtime/hermes/update.h"
#include "runtime/hermes/version.h"
