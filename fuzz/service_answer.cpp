// What the web service answers, through the code that judges it: the agent's
// endpoints through classify_service_answer, and the members that the
// account's status, exchange and config answers share through read_grace and
// read_plan_and_rank, then the membership gate that decides on them.
// Bytes 0-1: the status (big-endian); byte 2: bit 0 marks the body as cut
// short, bit 1 makes the exchange fail before any answer; the rest: the body.

#include "account/membership_gate.hpp"
#include "account/refresh.hpp"
#include "cloud/service_request.hpp"

#include <boost/json/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace {

using namespace lumenrift;

constexpr std::int64_t now_ms = 1700000000000;

Result<http::HttpAnswer> outcome_of(const std::uint8_t* data, std::size_t size) {
    if ((data[2] & 0x02) != 0) return fail("Could not reach https://api.lumenrift.net/api/agent/sync: timed out");
    http::HttpAnswer answer;
    answer.status = static_cast<unsigned>(data[0]) << 8 | data[1];
    answer.body.assign(reinterpret_cast<const char*>(data) + 3, size - 3);
    if ((data[2] & 0x01) != 0) answer.body_failure = "The answer was cut short.";
    return answer;
}

void judge_account_answer(const boost::json::object& answer) {
    account::AccountState state;
    state.session = "session";
    account::read_plan_and_rank(state, answer);
    state.grace = account::read_grace(answer, now_ms);
    for (const bool existing_install : {false, true}) (void)account::evaluate_gate(state, now_ms, existing_install);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const auto outcome = outcome_of(data, size);
    const auto result = cloud::classify_service_answer(outcome);
    if (const auto* value = std::get_if<boost::json::value>(&result); value && value->is_object())
        judge_account_answer(value->as_object());
    return 0;
}
