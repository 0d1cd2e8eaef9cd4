#pragma once
// Where each state file lives. Every name the agent writes into a state
// folder is listed here, so that no two owners share a name.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lumenrift::state {

inline constexpr std::string_view agent_key_file = "agent-key";
inline constexpr std::string_view device_token_file = "device-token.json";
inline constexpr std::string_view device_token_backup_prefix = "device-token.unreadable-";
inline constexpr std::string_view app_session_file = "app-session.json";
inline constexpr std::string_view install_record_file = "discord-gate.json";
inline constexpr std::string_view custom_address_file = "custom-address.json";
inline constexpr std::string_view bedrock_endpoints_file = "bedrock-endpoints.json";

// The largest state file we read; anything bigger is treated as unreadable
// rather than loaded into memory.
inline constexpr std::size_t state_file_limit = 1024 * 1024;

std::filesystem::path state_path(const std::filesystem::path& folder, std::string_view name);

// `web/<id>`: the state folder of one website tunnel.
std::filesystem::path tunnel_folder(const std::filesystem::path& data_folder, std::uint64_t tunnel_id);

// `shared/<server>`: the state folder of a host-app server that is not the
// primary one.
std::filesystem::path shared_folder(const std::filesystem::path& data_folder, std::string_view server);

}  // namespace lumenrift::state
