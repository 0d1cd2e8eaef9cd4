#pragma once
// One finding of `diagnose`: what was looked at and what was found.

#include <string>

namespace lumenrift::diagnose {

struct Check {
    enum Verdict { ok, problem, skipped };
    std::string id;     // stable, for scripts: "service", "region:eu", "tunnel:2"
    std::string label;  // for a person: "Web service", "Region eu (Europe)"
    Verdict verdict = skipped;
    std::string detail;  // what was found; for a problem, also what to do about it
};

}  // namespace lumenrift::diagnose
