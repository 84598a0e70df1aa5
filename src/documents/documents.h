#pragma once
// The per-user documents the interface keeps through commands: settings, the sign-in session,
// the install identity, the cloud connection settings, the first-run state, the chat history
// and the task skill metadata. Pieces:
//   json_io.h      strict JSON reading, the one pretty form, atomic replacement
//   app_data.h     the data folder and document paths
//   chat_history.h what the interface can read of a stored chat history
//   install_id.h   the install identity
//   cloud_config.h the cloud connection settings
//   session.h      the protected sign-in session
//   first_run.h    whether the first-run wizard is due
//   pack_id.h      pack ids checked before they name folders
//   runtime_home.h where the agent runtime lives

#include "commands/command_registry.h"

namespace qv {

// Registers load_/save_settings, load_/save_/clear_session, ensure_/replace_install_id,
// load_/save_cloud_config, load_/save_chat_history, load_/save_task_skill_meta,
// load_/save_setup_state and needs_first_run.
void register_document_commands(CommandBodies& bodies);

// Removes what saves cut short by a killed process left behind (see remove_stale_temp_files) in
// the folders whose documents the program writes: the data folder with its packs, appearances,
// agent folders and staged attachments, the program's local folder, and the runtime home and
// each profile with their launchers and memory files. Run once at start.
void remove_stale_document_temp_files();

}  // namespace qv
