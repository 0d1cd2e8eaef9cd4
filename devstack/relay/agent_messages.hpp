#pragma once
// What the agent's messages after its registration do: text messages by their
// type, binary frames by their kind.

#include <string_view>

namespace lumenrift::devstack {

struct AgentState;
class AgentPlayers;
class AgentDatagrams;

// What the agent's messages act on.
struct AgentParts {
    AgentState& agent;
    AgentPlayers& players;
    AgentDatagrams& datagrams;
};

void handle_text_message(const AgentParts& parts, std::string_view text);
void handle_binary_message(const AgentParts& parts, std::string_view message);

}  // namespace lumenrift::devstack
