#pragma once
// The gateway processes of the agents and the local bridge. What this folder offers:
//   ports.h              the loopback ports of the master, the profiles and the bridge
//   profile_port.h       which port a profile's gateway uses, moved when another agent has it
//   loopback.h           the small blocking HTTP probe of a loopback server
//   timings.h            how long gateway starts wait
//   api_server.h         the API-server settings: runtime home .env, config.yaml, profile .env
//   launchers.h          launcher scripts, the start script, the launch environment, the launch
//   gateway_processes.h  recognising and ending a gateway's processes by their marks
//   home_gateways.h      the gateway processes of one runtime home, found by their own marks
//   left_children.h      taking back at start what a run that crashed left running
//   startup_script.h     taking a profile out of the log-in start-up script
//   master_gateway.h     the master's start and stop
//   profile_gateway.h    a profile's start and command, and the revival of all profiles
//   start_commands.h     the start commands
//   session_stop.h       stopping the session's children, an agent's port listeners, the
//                        recorded gateway pids of a folder
//   health.h             health questions about the gateways and the bridge, and their commands
//   bridge.h             the local bridge's start

#include "runtime/gateways/api_server.h"
#include "runtime/gateways/bridge.h"
#include "runtime/gateways/gateway_processes.h"
#include "runtime/gateways/health.h"
#include "runtime/gateways/home_gateways.h"
#include "runtime/gateways/launchers.h"
#include "runtime/gateways/left_children.h"
#include "runtime/gateways/loopback.h"
#include "runtime/gateways/master_gateway.h"
#include "runtime/gateways/ports.h"
#include "runtime/gateways/profile_gateway.h"
#include "runtime/gateways/profile_port.h"
#include "runtime/gateways/session_stop.h"
#include "runtime/gateways/start_commands.h"
#include "runtime/gateways/startup_script.h"
#include "runtime/gateways/timings.h"
