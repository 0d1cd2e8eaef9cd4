#pragma once
// The end of a coroutine whose failures are values it handles itself, as
// nobody awaits it. An exception that escapes it all the same is a fault of
// the program: it is handed once to the owner's sink, as one line that names
// the task, and the owner ends the task's unit of work as a failure.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumenrift::runtime {

using FaultSink = std::function<void(std::string line)>;

// "Internal error in <task>: <what was thrown>."
std::string fault_line(std::string_view task, const std::exception_ptr& fault);

// A completion handler for co_spawn.
class TaskEnd {
public:
    TaskEnd(std::string_view task, FaultSink on_fault)
        : task_(task), on_fault_(std::make_shared<const FaultSink>(std::move(on_fault))) {}

    void operator()(const std::exception_ptr& fault) const {
        if (fault && *on_fault_) (*on_fault_)(fault_line(task_, fault));
    }
    template <class Value>
    void operator()(const std::exception_ptr& fault, Value&&) const {
        (*this)(fault);
    }

private:
    std::string task_;
    std::shared_ptr<const FaultSink> on_fault_;
};

}  // namespace lumenrift::runtime
