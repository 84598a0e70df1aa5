#pragma once
// The deployment record: every host name this build talks to or admits in the page's security
// policy. A release build carries exactly one record, `deployment()`. Host checks take a record as
// input, so tests hand them a record of their own with ".test" names instead; no record for tests
// is compiled into the program and nothing here loosens a check.

#include "core/deployment.h"

namespace qv {

// The record of this build.
const DeploymentRecord& deployment();

}  // namespace qv
