#pragma once
// The agents and their profiles. What this folder offers:
//   agent_identity.h     agent ids, slugs, the current agent and where each agent's folder is
//   registry.h           the agent registry document and display names
//   roster.h             the roster: listing, renaming, switching, the first run, the orchestrator
//   profile_templates.h  the first content of a new agent's files
//   onboarding.h         hiring a new agent
//   dismissal.h          the dismissal preview and the dismissal
//   profile_staging.h    where profiles are built and deleted out of the roster's sight
//   file_kinds.h         folder and file tests that never throw
//   skill_ids.h          skills on disk: ids and their check, the walk, the bundled test
//   skill_front_matter.h a skill's front matter, title and description
//   skill_display.h      the skill cards and chat shortcuts document
//   skill_commands.h     listing, reading and deleting an agent's skills
//   agent_files.h        persona, memory and the profile metrics
//   profile_commands.h   the commands of this folder

#include "runtime/profiles/agent_files.h"
#include "runtime/profiles/agent_identity.h"
#include "runtime/profiles/dismissal.h"
#include "runtime/profiles/file_kinds.h"
#include "runtime/profiles/onboarding.h"
#include "runtime/profiles/profile_commands.h"
#include "runtime/profiles/profile_staging.h"
#include "runtime/profiles/profile_templates.h"
#include "runtime/profiles/registry.h"
#include "runtime/profiles/roster.h"
#include "runtime/profiles/skill_commands.h"
#include "runtime/profiles/skill_display.h"
#include "runtime/profiles/skill_front_matter.h"
#include "runtime/profiles/skill_ids.h"
