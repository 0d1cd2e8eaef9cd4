/*
 * Builds the help text, with the caller's website host set into its first line.
 */
#include "cli/usage.hpp"

namespace lumenrift::cli {

std::string usage_text(std::string_view website_host) {
    std::string text = "usage: lumenrift-agent [run]                 link if needed, then run the tunnels made on ";
    text += website_host;
    // Adjacent literals join into one, so each line but the last carries its own line feed.
    // Command lines after the first begin with seven spaces, the width of "usage: ", so that the
    // commands line up.
    text +=
        "\n"
        "       lumenrift-agent install | uninstall    start with the computer, or stop doing that\n"
        "       lumenrift-agent status | unlink        whether this computer is linked, or forget the link\n"
        "       lumenrift-agent version\n"
        "       add --data <folder> to any of these to keep the agent's files somewhere else\n"
        "\n"
        "for host apps:\n"
        "       lumenrift-agent --data <folder> tunnel --server <name> --port <number> [--bedrock-port <number> | --bedrock-server]\n"
        "                                              [--region auto|in|eu|la] [--voice-port <number>] [--primary] [--protocol tcp|udp|both]\n"
        "       lumenrift-agent --data <folder> launch-args --server <name> --port <number> --bedrock-port <number> [--primary]\n"
        "       lumenrift-agent --data <folder> account status | sign-in | sign-out";
    return text;
}

}  // namespace lumenrift::cli
