#include "platform/schtasks_arguments.hpp"

namespace lumenrift::platform::schtasks {

std::string task_command_line(std::string_view executable, std::string_view data_folder) {
    std::string line = "\"";
    line += executable;
    line += "\" run --data \"";
    line += data_folder;
    // A folder that ends in backslashes (a drive's root, "D:\\") would escape
    // the closing quote, and the task would get the folder with a quote at
    // its end: doubled, they stay backslashes.
    const auto kept = data_folder.find_last_not_of('\\');
    const auto trailing = data_folder.size() - (kept == std::string_view::npos ? 0 : kept + 1);
    line.append(trailing, '\\');
    line += '"';
    return line;
}

std::vector<std::string> create_arguments(std::string_view executable, std::string_view data_folder) {
    return {"/Create", "/F", "/SC", "ONLOGON", "/RL", "LIMITED", "/TN", std::string(task_name),
            "/TR", task_command_line(executable, data_folder)};
}

std::vector<std::string> start_arguments() { return {"/Run", "/TN", std::string(task_name)}; }
std::vector<std::string> end_arguments() { return {"/End", "/TN", std::string(task_name)}; }
std::vector<std::string> delete_arguments() { return {"/Delete", "/F", "/TN", std::string(task_name)}; }

}  // namespace lumenrift::platform::schtasks
