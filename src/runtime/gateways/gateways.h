#pragma once
// The gateway processes of the agents and the local bridge. What this folder offers:
//   ports.h     the loopback ports of the master, the profiles and the bridge
//   loopback.h  the small blocking HTTP probe of a loopback server
//   health.h    health questions about the gateways and the bridge, and their command bodies
//   bridge.h    the local bridge's start

#include "runtime/gateways/bridge.h"
#include "runtime/gateways/health.h"
#include "runtime/gateways/loopback.h"
#include "runtime/gateways/ports.h"
