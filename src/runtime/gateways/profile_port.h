#pragma once
// Which port a profile's gateway uses. Its own port is the one its registry entry records
// ("gateway_api_url"), else the slug's rule port. Two agents never share a port: when another
// agent's entry records that port, or something other than this profile's gateway listens on it,
// the gateway moves to the next free port of 8850-9049, and the start records the move.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::gateways {

namespace fs = std::filesystem;

// The registry's port for the slug, else the rule's.
std::uint16_t own_profile_port(std::string_view slug);
// Whether an agent other than the slug records the port in the registry.
bool port_recorded_for_another(std::uint16_t port, std::string_view slug);

struct ProfilePortChoice {
    std::uint16_t port = 0;
    bool moved = false;  // not the profile's own port: the start records it
};

// The profile's own port while it is free for it, else the next free one (wrapping round the
// range, the own port itself excluded); the own port when the whole range is taken.
ProfilePortChoice choose_profile_port(std::string_view slug, const fs::path& profile,
                                      const fs::path& launcher);

// Records the port as the profile's "gateway_api_url" in its registry entry.
Status record_profile_port(const std::string& slug, std::uint16_t port);

}  // namespace qv::gateways
