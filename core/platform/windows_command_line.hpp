#pragma once
// Windows hands a program one command line, which the program splits into
// arguments itself. These build a line that splits back into exactly the
// given words under the usual rules (CommandLineToArgvW and the C runtime).
// Plain text, so that every system's build can check it.

#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::platform::windows_command_line {

// One argument as it must appear in a command line. A non-empty word without
// space, tab, newline, vertical tab or double quote goes as is; any other is
// put in double quotes, its quotes escaped as \" and the backslashes before a
// quote (or before the closing quote) doubled.
std::string quoted(std::string_view argument);

// The program followed by its arguments, each quoted, separated by spaces.
// The program's own name is read without escapes; a Windows file name holds
// no quote, so quoting it like an argument leaves it exact.
std::string command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace lumenrift::platform::windows_command_line
