#pragma once
// A program started in the background, for commands that run until they are
// told to stop: its output is collected as it comes, the test waits for the
// lines it expects, then signals it and takes its exit status.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::testing {

class ChildProcess {
public:
    // Standard input: empty, or a pipe the test writes lines into.
    enum class Input { empty, piped };

    // Nothing of this process's environment is inherited.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment, Input input = Input::empty);
    ~ChildProcess();  // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until standard output holds `text`; false when it did not come in time.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::string out() const;
    std::string err() const;

    void signal(int number);
    // For Input::piped: writes `text` as it is; false when the program no
    // longer reads. Closing is what the end of input looks like to it.
    bool write_input(const std::string& text);
    void close_input();
    // The exit status, or nullopt when it did not exit (normally) in time.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumenrift::testing
