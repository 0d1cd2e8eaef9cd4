#include "platform/windows_command_line.hpp"

namespace lumenrift::platform::windows_command_line {

std::string quoted(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote must be doubled, and the quote escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            // Backslashes not followed by a quote are taken literally.
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: the backslashes before it are doubled.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string command_line(std::string_view program, const std::vector<std::string>& arguments) {
    std::string line = quoted(program);
    for (const auto& argument : arguments) {
        line += ' ';
        // Qualified: for a std::string, std::quoted would be found as well.
        line += windows_command_line::quoted(argument);
    }
    return line;
}

}  // namespace lumenrift::platform::windows_command_line
