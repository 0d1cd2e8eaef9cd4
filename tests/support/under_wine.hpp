#pragma once

namespace lumenrift::testing {

// Whether the test program runs under Wine rather than Windows itself. A few
// Windows behaviours are missing there; the tests that need one skip.
bool under_wine();

}  // namespace lumenrift::testing
