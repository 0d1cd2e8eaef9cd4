/*
 * Turns a parsed command line into one action and a process exit status. parse_command_line yields
 * a variant, and the visitor in run_command_line picks the branch for the form it holds. Host-app
 * forms open with a Hello event and report failure as an Error event, while unattended ones write
 * their failure to the error stream. Both make the data folder usable before their command runs;
 * diagnose branches off earlier and skips that step. Work that needs the asynchronous runtime goes
 * through run_on_runtime, which blocks until its task has returned.
 */
#include "cli/dispatch.hpp"

#include "cli/command_line.hpp"
#include "cli/runtime.hpp"
#include "cli/usage.hpp"
#include "cli/start_task_commands.hpp"
#include "cloud/link_commands.hpp"
#include "cloud/link_computer.hpp"
#include "diagnose/diagnose_command.hpp"
#include "identity/agent_key.hpp"
#include "platform/platform.hpp"
#include "runner/runner.hpp"
#include "settings/settings.hpp"
#include "share/account_command.hpp"
#include "share/event_stream.hpp"
#include "share/host_event.hpp"
#include "share/tunnel_command.hpp"
#include "share/tunnel_options.hpp"
#include "share/launch_args_command.hpp"
#include "state/state_folder.hpp"

#include <optional>

namespace lumenrift::cli {

namespace {

constexpr std::string_view bad_argument_message = "The command line is not valid Unicode text.";

std::string usage() { return usage_text(settings::current().website_host); }

// Links when no key is stored, then runs the tunnels made on the website.
Status run_agent(const std::filesystem::path& data_folder) {
    // A stored key skips the linking dialogue below entirely, so a repeated run goes straight to
    // the tunnels.
    auto key = identity::load_agent_key(data_folder);
    if (!key) {
        // Before the person approves a link that could then not be kept.
        if (auto writable = state::check_writable_folder(data_folder); !writable) return writable;
        auto linked = cloud::link_computer(data_folder);
        if (!linked) return linked.failure();
        share::write_stdout_line("Linked.");
        key = std::move(*linked);
    }
    // Capturing by reference is sound here because run_on_runtime blocks this frame, and with it
    // `key`, until the task has ended.
    auto ran = run_on_runtime([&](boost::asio::thread_pool& pool, runtime::ConnectionPlacer& tunnels) {
        return runner::run_runner(*key, data_folder, pool, tunnels);
    });
    // Only the service's removal of the agent forgets the key, so that the
    // next run links again.
    if (!ran && ran.error() == runner::agent_removed_message) (void)identity::forget_agent_key(data_folder);
    // Forgetting the key does not turn the failure into a success: the message is still printed
    // and the exit status is 1.
    return ran;
}

int exit_status(const Status& status) { return status ? 0 : 1; }

// Nothing when `word` is none of the commands.
std::optional<Status> run_unattended_word(std::string_view word, const std::filesystem::path& data_folder) {
    if (word == "status") return cloud::show_link_status(data_folder);
    if (word == "unlink") return cloud::unlink_computer(data_folder);
    if (word == "run") return run_agent(data_folder);
    if (word == "install") return install_start_task(data_folder);
    if (word == "uninstall") return uninstall_start_task();
    return std::nullopt;
}

// Prints the failure or, for a word that is no command, the usage.
int run_unattended(const UnattendedCommand& command) {
    // The folder is prepared before the word is looked up, so when this fails neither the command
    // nor the usage text follows, just the failure printed at the end.
    Status outcome = state::make_usable_folder(command.data_folder);
    if (outcome) {
        // Two layers of outcome: an empty optional means the word is no command and prints the
        // usage, whereas a Status inside it is the result of a command that did run.
        auto ran = run_unattended_word(command.word, command.data_folder);
        if (!ran) {
            share::write_stderr_lines(usage());
            return 1;
        }
        outcome = std::move(*ran);
    }
    if (!outcome) share::write_stderr_line(outcome.error());
    return exit_status(outcome);
}

// Prints no failure itself: what it returns is put into an Error event by run_command_line.
Status run_host_app(const HostAppCommand& command) {
    if (auto created = state::make_usable_folder(command.data_folder); !created) return created;
    if (command.word == "account") {
        // The size is tested first, so arguments[0] is not read from an empty list. Both {} and
        // {"status", "x"} end in the failure below.
        const bool one_word = command.arguments.size() == 1 &&
                              (command.arguments[0] == "status" || command.arguments[0] == "sign-in" ||
                               command.arguments[0] == "sign-out");
        if (!one_word) return fail("account takes one of: status, sign-in, sign-out");
        // A sign-in, like a link, is not begun where it could not be kept.
        if (command.arguments[0] == "sign-in") {
            if (auto writable = state::check_writable_folder(command.data_folder); !writable) return writable;
        }
        return run_on_runtime([&](boost::asio::thread_pool& pool, runtime::ConnectionPlacer&) {
            return share::run_account_command(command.data_folder, command.data_folder_as_typed, command.arguments[0],
                                              pool);
        });
    }
    if (command.word == "tunnel") {
        // Options are parsed before the folder is tested for writing, so a mistyped option is what
        // gets reported when both are wrong.
        auto options = share::parse_tunnel_options(command.arguments);
        if (!options) return options.failure();
        if (auto writable = state::check_writable_folder(command.data_folder); !writable) return writable;
        return run_on_runtime([&](boost::asio::thread_pool& pool, runtime::ConnectionPlacer& tunnels) {
            return share::run_tunnel_command(command.data_folder, *options, pool, tunnels);
        });
    }
    if (command.word == "launch-args") return share::run_launch_args_command(command.data_folder, command.arguments);
    // The usage text travels as the failure's message here and so reaches the host app inside an
    // Error event, not on the error stream.
    return fail(usage());
}

// How the user starts this program, for commands they are told to run.
std::string agent_command(const UnattendedCommand& command) {
    // Without --data the command falls back to the per-user folder by itself, so the suggestion
    // need not name one.
    if (command.data_folder_as_typed.empty()) return "lumenrift-agent";
    const auto& folder = command.data_folder_as_typed;
    // A folder with none of these characters is shown bare: /srv/agent stays as it is, /srv/my
    // agent gets quotes. The backslash is in the set, so a Windows path such as C:\data is quoted
    // too.
    if (folder.find_first_of(" \t\"'`$&|;<>()*?!#~\\%^") == std::string::npos) return "lumenrift-agent --data " + folder;
#ifdef _WIN32
    // cmd.exe: quotes keep spaces and the like together.
    return "lumenrift-agent --data \"" + folder + "\"";
#else
    // A POSIX shell expands nothing within single quotes.
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens the string again: it's becomes 'it'\''s'.
    for (const char c : folder) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "lumenrift-agent --data " + quoted + "'";
#endif
}

}  // namespace

int run_command_line(std::span<const std::string> args) {
    const Invocation invocation = parse_command_line(args, platform::user_data_root());
    // The lambda is instantiated once per alternative, and `if constexpr` drops the branches of
    // the other forms, so each branch can use members that its own form alone has. The last two
    // branches are compiled for UnattendedCommand; a new alternative without a branch of its own
    // would land there too.
    return std::visit(
        [](const auto& form) -> int {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, ShowUsage>) {
                if (form.on_error_stream) {
                    share::write_stderr_lines(usage());
                    return 1;
                }
                share::write_stdout_lines(usage());
                return 0;
            } else if constexpr (std::is_same_v<Form, ShowHello>) {
                share::emit_event(share::event::Hello{});
                return 0;
            } else if constexpr (std::is_same_v<Form, NoHomeFolder>) {
                share::write_stderr_line("No home folder found. Use --data <folder>.");
                return 1;
            } else if constexpr (std::is_same_v<Form, BadArgument>) {
                if (!form.host_app) {
                    share::write_stderr_line(bad_argument_message);
                    return 1;
                }
                // Hello comes first here as well, so the host app reads the same opening event
                // whether or not its arguments could be parsed.
                share::emit_event(share::event::Hello{});
                share::emit_event(share::event::Error{std::string(bad_argument_message)});
                return 1;
            } else if constexpr (std::is_same_v<Form, HostAppCommand>) {
                share::emit_event(share::event::Hello{});
                const Status outcome = run_host_app(form);
                if (!outcome) share::emit_event(share::event::Error{outcome.error()});
                return exit_status(outcome);
            } else if (form.word == "diagnose") {
                // It looks at the data folder as it is: nothing is made.
                return diagnose::run_diagnose({form.data_folder, agent_command(form), form.json}) ? 0 : 1;
            } else {
                return run_unattended(form);
            }
        },
        invocation);
}

}  // namespace lumenrift::cli
