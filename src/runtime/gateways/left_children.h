#pragma once
// Taking back at start what an earlier run of the program for this data folder left running when
// it ended without stopping its children (a crash, SIGKILL): the master and profile gateways, the
// bridge and n8n it had started carry its marks (platform/child_marks.h) and go back into the
// tracked set under the names they were started under, so they serve on and end with this run.
// What the log-in script or anyone else started carries no marks and stays theirs.

#include <string>
#include <vector>

#include "commands/shared_state.h"

namespace qv::gateways {

// Adopts every left child of this data folder into `children` under its name; when a name is
// tracked already by a live process (or two left children share one), the extra process is let
// go (it still ends with the program). Returns "<name>:<pid>" for each adopted process.
std::vector<std::string> adopt_left_children(RuntimeState& state);

}  // namespace qv::gateways
