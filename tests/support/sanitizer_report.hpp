#pragma once
// Programs the tests start are built with the same sanitizer as the tests;
// a fault one of them finds must fail the test that started it, whatever
// exit status the test expected of it.

#include <map>
#include <string>

namespace lumenrift::testing {

// The sanitizer settings this test runs with (ASAN_OPTIONS and the like),
// for a child whose environment is otherwise given in full.
std::map<std::string, std::string> sanitizer_environment();

// Fails the running test when `err`, a child's standard error, holds a
// sanitizer's report.
void expect_no_sanitizer_report(const std::string& program, const std::string& err);

}  // namespace lumenrift::testing
