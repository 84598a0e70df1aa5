#pragma once
// Marks that the program's long-lived children carry in their environment, which survives exec
// and passes to whatever they start: the name the program tracks the child under, and which run
// of the program started it for which data folder. A run that ended without stopping its
// children (a crash, SIGKILL) leaves them behind marked, and the next run for the same data
// folder takes them back: processes started by anyone else (a log-in script, a terminal) carry
// no marks and are never touched.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"

namespace qv::platform {

inline constexpr const char* kChildNameVariable = "QUORVINELDA_CHILD";
inline constexpr const char* kChildOfVariable = "QUORVINELDA_CHILD_OF";

// The variables for a child that this process starts under `name` for `data_folder`.
std::map<std::string, std::string> child_marks(const std::string& name,
                                               const std::filesystem::path& data_folder);

// Removes the marks from this process's own environment (a program started from inside a marked
// process would hand them on to children it never tracks). Call before any thread starts.
void forget_inherited_child_marks();

struct LeftChild {
    std::string name;
    ProcessHandle handle;
};

// This user's processes marked for `data_folder` by a run that has ended (its process is gone,
// or its pid now names another process): the top of each tree only, since what a marked process
// started carries the same marks and goes with it.
std::vector<LeftChild> left_children(const std::filesystem::path& data_folder);

}  // namespace qv::platform
