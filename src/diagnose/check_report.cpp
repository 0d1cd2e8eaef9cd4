/*
 * Turns checks into output lines and folds a list of them into one closing check, which the same
 * two functions can write. The verdict words are padded to nine columns so that the labels line
 * up.
 */
#include "diagnose/check_report.hpp"

#include "json/quoted.hpp"

namespace lumenrift::diagnose {

std::string console_line(const Check& check) {
    std::string line = check.verdict == Check::ok ? "ok       " : check.verdict == Check::problem ? "problem  " : "skipped  ";
    return line + check.label + ": " + check.detail;
}

std::string json_line(const Check& check) {
    std::string line = R"({"check":)";
    json::append_quoted(line, check.id);
    line += R"(,"ok":)";
    line += check.verdict == Check::ok ? "true" : check.verdict == Check::problem ? "false" : "null";
    line += R"(,"detail":)";
    json::append_quoted(line, check.detail);
    return line + "}";
}

Check summary(std::span<const Check> checks) {
    std::string names;
    std::size_t problems = 0;
    for (const auto& check : checks) {
        if (check.verdict != Check::problem) continue;
        // The count before the increment decides the comma, so the first name gets none: two
        // problems give "2 problems: Web service, Relay eu."
        names += (problems++ ? ", " : "") + check.label;
    }
    // Skipped checks do not count, so a run with nothing but skipped ones is still ok.
    if (!problems) return {"summary", "Summary", Check::ok, "nothing is wrong."};
    return {"summary", "Summary", Check::problem,
            (problems == 1 ? std::string("1 problem: ") : std::to_string(problems) + " problems: ") + names + "."};
}

}  // namespace lumenrift::diagnose
