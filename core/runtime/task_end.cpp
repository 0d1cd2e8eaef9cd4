/*
 * Turns a stored exception into one line of text by rethrowing it, since an exception_ptr cannot
 * be inspected directly.
 */
#include "runtime/task_end.hpp"

#include <stdexcept>

namespace lumenrift::runtime {

std::string fault_line(std::string_view task, const std::exception_ptr& fault) {
    std::string what = "an unknown exception";
    try {
        // The pointer must not be null.
        std::rethrow_exception(fault);
    } catch (const std::exception& thrown) {
        what = thrown.what();
    } catch (...) {
    }
    return "Internal error in " + std::string(task) + ": " + what + ".";
}

}  // namespace lumenrift::runtime
