/*
 * Sorts the arguments into one Invocation form by trying the forms in a fixed order: text that is
 * not UTF-8, a lone help or version word, the host-app form, then the unattended form. The first
 * match returns, so each later step relies on what the earlier ones ruled out. The host-app form
 * is positional and starts with --data, while the unattended form also accepts --data after its
 * word.
 */
#include "cli/command_line.hpp"

#include "encoding/utf8.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace lumenrift::cli {

namespace {

constexpr std::string_view data_option = "--data";
constexpr std::string_view folder_name = "lumenrift-agent";

bool is_host_app_word(std::string_view word) { return word == "launch-args" || word == "account" || word == "tunnel"; }

bool is_host_app_form(std::span<const std::string> args) {
    // `--data X tunnel` matches with no further arguments; `--data X status` falls through to the
    // unattended form.
    return args.size() >= 3 && args[0] == data_option && is_host_app_word(args[2]);
}

}  // namespace

Invocation parse_command_line(std::span<const std::string> args,
                              const std::optional<std::filesystem::path>& user_data_root) {
    const bool all_text = std::all_of(args.begin(), args.end(), [](const std::string& a) { return encoding::is_valid_utf8(a); });
    if (!all_text) return BadArgument{is_host_app_form(args)};

    if (args.size() == 1) {
        const std::string_view word = args[0];
        if (word == "-h" || word == "help" || word == "--help") return ShowUsage{false};
        if (word == "version" || word == "--version") return ShowHello{};
    }

    if (is_host_app_form(args))
        return HostAppCommand{platform::path_from_utf8(args[1]), args[1], args[2], {args.begin() + 3, args.end()}};

    // Only the first --data that has a value after it is taken out; a --data
    // at the very end stays and counts as a word.
    std::vector<std::string> words(args.begin(), args.end());
    std::optional<std::filesystem::path> data_folder;
    std::string data_folder_as_typed;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == data_option) {
            data_folder = platform::path_from_utf8(words[i + 1]);
            data_folder_as_typed = words[i + 1];
            // `diagnose --data X --json` leaves `diagnose --json`, which the word checks below
            // then see.
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i), words.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            break;
        }
    }
    if (!data_folder) {
        if (!user_data_root) return NoHomeFolder{};
        data_folder = *user_data_root / folder_name;
    }

    const bool diagnose_json = words.size() == 2 && words[0] == "diagnose" && words[1] == "--json";
    // A single unknown word passes here and is refused later by run_unattended.
    if (words.size() >= 2 && !diagnose_json) return ShowUsage{true};
    return UnattendedCommand{std::move(*data_folder), words.empty() ? std::string("run") : words[0],
                             std::move(data_folder_as_typed), diagnose_json};
}

}  // namespace lumenrift::cli
