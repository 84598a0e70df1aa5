#pragma once
// Who this copy of the program is for the one-copy rule: its application id on the session bus
// and its lock file, both tied to the data folder. The data folder a session has by default keeps
// the plain application id (the one the desktop entry names); any other data folder (a test's
// private home, a second set of documents) gets an id of its own, so copies for different folders
// on one bus never take each other for the same program.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace qv {

// "com.quorvinelda.desktop" when `data_folder` is `<home>/.config/com.quorvinelda.desktop`,
// else that id followed by ".f" and 16 hexadecimal digits derived from the folder's path.
std::string instance_app_id(const std::filesystem::path& data_folder,
                            const std::optional<std::filesystem::path>& home);

// The id for the current data folder, and "instance.lock" in it.
platform::InstanceSettings instance_settings();

}  // namespace qv
