#pragma once
// The Windows task scheduler's argument lists for the start-at-sign-in task.
// Plain data, so that every system's build can check them.

#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::platform::schtasks {

inline constexpr std::string_view task_name = "Lumenrift Agent";

// `"<executable>" run --data "<folder>"`, both inserted unchanged but for
// the folder's trailing backslashes, which are doubled so that the task
// reads the folder back as typed.
std::string task_command_line(std::string_view executable, std::string_view data_folder);

std::vector<std::string> create_arguments(std::string_view executable, std::string_view data_folder);
std::vector<std::string> start_arguments();
std::vector<std::string> end_arguments();
std::vector<std::string> delete_arguments();

}  // namespace lumenrift::platform::schtasks
