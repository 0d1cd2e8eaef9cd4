/*
 * Carries sanitizer settings from the test process towards its children, and turns a sanitizer
 * report in a child's error output into a gtest failure.
 */
#include "support/sanitizer_report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumenrift::testing {

std::map<std::string, std::string> sanitizer_environment() {
    std::map<std::string, std::string> found;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        // A variable that is not set is left out, not passed on as empty.
        if (const char* value = std::getenv(name)) found[name] = value;
    }
    return found;
}

void expect_no_sanitizer_report(const std::string& program, const std::string& err) {
    // The first line of each kind of report.
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "ThreadSanitizer: ", "SUMMARY: UndefinedBehaviorSanitizer", ": runtime error: "}) {
        if (err.find(marker) != std::string::npos) {
            ADD_FAILURE() << program << " reported a fault:\n" << err;
            // A line with "WARNING: ThreadSanitizer: " matches two markers; returning here records
            // it once.
            return;
        }
    }
}

}  // namespace lumenrift::testing
