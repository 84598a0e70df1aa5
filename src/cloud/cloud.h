#pragma once
// Cloud sign-in, backend fetch, application update and content packs. What this folder offers:
//   host_rules.h        which hosts and URLs each command may reach (from the deployment record)
//   guarded_send.h      the one guarded way to the network (https hops, host rule, limits)
//   digest.h            SHA-256 and base64url
//   callback_request.h  the sign-in listener's decisions on one request
//   callback_listener.h the listener on 127.0.0.1:39147
//   browser_login.h     start_google_login, start_composio_callback, cancel_browser_callback
//   cloud_fetch.h       cloud_fetch
//   zip_directory.h     a ZIP archive's central directory, read by our code
//   deflate64.h         the Deflate64 inflater
//   zip_extract.h       unpacking an archive below a folder
//   packs.h             theme and character packs: install and load
//   app_update.h        the self-updater: download, verify, stage, hand over to the apply script
//   appearance.h        appearance series archives: install and the recorded version
// and the command bodies registered below.

#include "cloud/app_update.h"
#include "cloud/appearance.h"
#include "cloud/browser_login.h"
#include "cloud/callback_listener.h"
#include "cloud/cloud_fetch.h"
#include "cloud/packs.h"
#include "cloud/zip_extract.h"
#include "commands/command_registry.h"

namespace qv::cloud {

// start_google_login, start_composio_callback, cancel_browser_callback, cloud_fetch,
// install_skin_pack, install_character_pack, load_installed_skin, load_character_pack,
// apply_app_update, install_appearance_zip, appearance_version.
void register_cloud_commands(CommandBodies& bodies);

}  // namespace qv::cloud
