/*
 * Checks parse_input_line, which takes one line of input and the address of a sign-in that may be
 * waiting, and answers with a HostCommand. The words stop, release and claim are recognised first;
 * any other text that is not blank is treated as a pasted sign-in address and judged against the
 * port found in the waiting one. Input that is refused comes back as a command::Message holding
 * the text of the reason. Each test hands a table of cases to check, which parses every line and
 * compares the result with the expected command.
 */
#include "share/input_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumenrift::share {
namespace {

// The reasons for refusal, compared as exact text. Which one comes back tells the cases what check
// stopped the line, so the tables also pin the order of the checks.
const std::string bad_name = "An address name uses letters, digits and -.";
const std::string nothing_waiting = "No sign-in is waiting.";
const std::string paste_whole = "Paste the whole address that starts http://127.0.0.1";
const std::string no_code = "That address has no sign-in code. Copy the whole of it.";
const std::string older_attempt = "That address is from an older attempt. Use the one from the link shown now.";

// The waiting sign-in shared by the first three tests. A pasted address has to carry its port,
// 50123, but the state is not compared: a paste with state=z/y is accepted although this one says
// abc.
const std::string waiting_url = "https://signin.example/authorize?client_id=7&state=abc&port=50123";

// Readable in failure output, and equal exactly when the commands are.
std::string describe(const HostCommand& command) {
    // std::visit needs an overload for each alternative of HostCommand. There is no catch-all, so
    // an alternative without its own text here does not compile.
    struct Describe {
        std::string operator()(const command::Stop&) const { return "Stop"; }
        std::string operator()(const command::Claim& c) const { return "Claim(" + c.name + ")"; }
        std::string operator()(const command::Release&) const { return "Release"; }
        std::string operator()(const command::Paste& p) const {
            return "Paste(" + p.path + ", " + std::to_string(p.port) + ")";
        }
        std::string operator()(const command::Message& m) const { return "Message(" + m.text + ")"; }
        std::string operator()(const command::Empty&) const { return "Empty"; }
    };
    return std::visit(Describe{}, command);
}

// In pending, nullopt means that no sign-in is waiting. An empty string still counts as one
// waiting, only without a port, and so leads to a different message.
struct Case {
    std::string line;
    std::optional<std::string> pending;
    HostCommand expected;
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("line [" + c.line + "] pending [" + c.pending.value_or("none") + "]");
        // The explicit type gives both arms of the conditional a common type. The view points into
        // c.pending, which outlives the call.
        const auto pending = c.pending ? std::optional<std::string_view>(*c.pending) : std::nullopt;
        const auto actual = parse_input_line(c.line, pending);
        // Compared twice on purpose: the text shows what differs when a case fails, and the line
        // below applies the commands' own equality, which would print only true or false.
        EXPECT_EQ(describe(actual), describe(c.expected));
        EXPECT_TRUE(actual == c.expected);
    }
}

TEST(InputLine, WordsAndWhiteSpace) {
    // White space around a word is dropped, including the kinds outside ASCII, and a line of
    // nothing else is Empty whether or not a sign-in is waiting. The whole remaining line must
    // equal the word, so "stop now" is not a stop. What matches no word depends on pending: STOP
    // gives nothing_waiting without a sign-in and paste_whole with one.
    check({
        {"", std::nullopt, command::Empty{}},
        {"", waiting_url, command::Empty{}},
        {" \t\r\n\v\f", waiting_url, command::Empty{}},
        {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
         std::nullopt, command::Empty{}},
        {"stop", std::nullopt, command::Stop{}},
        {"  stop  ", std::nullopt, command::Stop{}},
        {"\xE3\x80\x80stop\xC2\xA0\t", waiting_url, command::Stop{}},
        {"release", std::nullopt, command::Release{}},
        {"\trelease\r", waiting_url, command::Release{}},
        // Exact and case-sensitive.
        {"STOP", std::nullopt, command::Message{nothing_waiting}},
        {"Stop", std::nullopt, command::Message{nothing_waiting}},
        {"RELEASE", std::nullopt, command::Message{nothing_waiting}},
        {"stop now", std::nullopt, command::Message{nothing_waiting}},
        {"release x", std::nullopt, command::Message{nothing_waiting}},
        // U+200B ZERO WIDTH SPACE is not white space.
        {"\xE2\x80\x8Bstop", std::nullopt, command::Message{nothing_waiting}},
        // With a sign-in waiting, an unknown word is taken as a pasted address.
        {"STOP", waiting_url, command::Message{paste_whole}},
    });
}

TEST(InputLine, ClaimTakesOneValidLowerCaseName) {
    const std::string name32(32, 'a');
    // KELVIN SIGN takes three bytes and lower-cases to a plain k. The name is accepted, so the
    // limit of 32 has to be applied after lower-casing; applied to the raw 96 bytes it would
    // refuse this name.
    std::string kelvins;
    for (int i = 0; i < 32; ++i) kelvins += "\xE2\x84\xAA";  // 96 bytes, 32 once lower-cased
    // The rest of the line is trimmed and lower-cased, then must be 1 to 32 letters, digits or
    // hyphens with no hyphen at either end. A bare "claim" is a claim with a bad name, not an
    // unknown word, so it gives bad_name even while a sign-in is waiting.
    check({
        {"claim My-Server", std::nullopt, command::Claim{"my-server"}},
        {"  claim   Castle \t", std::nullopt, command::Claim{"castle"}},
        {"claim \xE2\x80\x83x1\xE3\x80\x80", std::nullopt, command::Claim{"x1"}},
        {"claim 123", std::nullopt, command::Claim{"123"}},
        {"claim a--b", std::nullopt, command::Claim{"a--b"}},
        {"claim " + name32, std::nullopt, command::Claim{name32}},
        {"claim \xE2\x84\xAAILN", std::nullopt, command::Claim{"kiln"}},  // KELVIN SIGN
        {"claim " + kelvins, std::nullopt, command::Claim{std::string(32, 'k')}},
        {"claim " + name32 + "a", std::nullopt, command::Message{bad_name}},
        {"claim -abc", std::nullopt, command::Message{bad_name}},
        {"claim abc-", std::nullopt, command::Message{bad_name}},
        {"claim -", std::nullopt, command::Message{bad_name}},
        {"claim", std::nullopt, command::Message{bad_name}},
        {"claim   ", std::nullopt, command::Message{bad_name}},
        {"claim a_b", std::nullopt, command::Message{bad_name}},
        {"claim a b", std::nullopt, command::Message{bad_name}},
        {"claim a.b", std::nullopt, command::Message{bad_name}},
        {"claim caf\xC3\xA9", std::nullopt, command::Message{bad_name}},
        {"claim \xC4\xB0x", std::nullopt, command::Message{bad_name}},  // U+0130 lower-cases to i + U+0307
        // The claim checks come before anything about a waiting sign-in.
        {"claim", waiting_url, command::Message{bad_name}},
        {"claim x", waiting_url, command::Claim{"x"}},
        // Not a claim: the word must be followed by U+0020 itself.
        {"claim\tx", std::nullopt, command::Message{nothing_waiting}},
        {"claim\xC2\xA0x", std::nullopt, command::Message{nothing_waiting}},
        {"claimx", std::nullopt, command::Message{nothing_waiting}},
        {"Claim x", std::nullopt, command::Message{nothing_waiting}},
    });
}

TEST(InputLine, PastedSignInAddress) {
    // The checks run in order: a waiting sign-in, the prefix with its colon, a slash after it, the
    // port, then the path. Outer white space goes first and quote marks next, which need not
    // balance; a space inside the quotes stays and spoils the prefix. A port that is no number up
    // to 65535 gives paste_whole, while a valid one other than 50123 gives older_attempt. Leading
    // zeros and one plus sign are allowed, so 0050123 is 50123. The path needs code= or error=
    // right after /?, though the value may be empty, and it is passed on undecoded: %20 stays %20.
    check({
        {"http://127.0.0.1:50123/?code=x", std::nullopt, command::Message{nothing_waiting}},
        {R"("http://127.0.0.1:50123/?code=AbC")", waiting_url, command::Paste{"/?code=AbC", 50123}},
        {R"('"http://127.0.0.1:50123/?code=AbC"'')", waiting_url, command::Paste{"/?code=AbC", 50123}},
        {"  http://127.0.0.1:50123/?code=AbC\r", waiting_url, command::Paste{"/?code=AbC", 50123}},
        {"http://localhost:50123/?error=access_denied", waiting_url,
         command::Paste{"/?error=access_denied", 50123}},
        {"http://127.0.0.1:50123/?code=", waiting_url, command::Paste{"/?code=", 50123}},
        {"http://127.0.0.1:50123/?error=", waiting_url, command::Paste{"/?error=", 50123}},
        {"http://127.0.0.1:50123/?code=a-b_c.d%20&state=z/y", waiting_url,
         command::Paste{"/?code=a-b_c.d%20&state=z/y", 50123}},
        {"http://127.0.0.1:+50123/?code=x", waiting_url, command::Paste{"/?code=x", 50123}},
        {"http://127.0.0.1:0050123/?code=x", waiting_url, command::Paste{"/?code=x", 50123}},
        // Prefix.
        {"https://127.0.0.1:50123/?code=x", waiting_url, command::Message{paste_whole}},
        {"HTTP://127.0.0.1:50123/?code=x", waiting_url, command::Message{paste_whole}},
        {"http://127.0.0.2:50123/?code=x", waiting_url, command::Message{paste_whole}},
        {"http://127.0.0.1", waiting_url, command::Message{paste_whole}},
        {"\"\"", waiting_url, command::Message{paste_whole}},
        {"\" http://127.0.0.1:50123/?code=x\"", waiting_url, command::Message{paste_whole}},
        // No slash after the prefix.
        {"http://127.0.0.1:50123", waiting_url, command::Message{no_code}},
        {"http://127.0.0.1:", waiting_url, command::Message{no_code}},
        {"http://localhost:50123?code=x", waiting_url, command::Message{no_code}},
        // Port.
        {"http://127.0.0.1:/?code=x", waiting_url, command::Message{paste_whole}},
        {"http://127.0.0.1:+/?code=x", waiting_url, command::Message{paste_whole}},
        {"http://127.0.0.1:++50123/?code=x", waiting_url, command::Message{paste_whole}},
        {"http://127.0.0.1:-1/?code=x", waiting_url, command::Message{paste_whole}},
        {"http://127.0.0.1:5012a/?code=x", waiting_url, command::Message{paste_whole}},
        {"http://127.0.0.1:65536/?code=x", waiting_url, command::Message{paste_whole}},
        {"http://127.0.0.1:99999999999999999999/?code=x", waiting_url, command::Message{paste_whole}},
        {"http://127.0.0.1:50124/?code=x", waiting_url, command::Message{older_attempt}},
        // Path.
        {"http://127.0.0.1:50123/?state=x", waiting_url, command::Message{no_code}},
        {"http://127.0.0.1:50123/?error", waiting_url, command::Message{no_code}},
        {"http://127.0.0.1:50123/callback?code=x", waiting_url, command::Message{no_code}},
        {"http://127.0.0.1:50123/?code=a b", waiting_url, command::Message{no_code}},
        {"http://127.0.0.1:50123/?code=a#b", waiting_url, command::Message{no_code}},
        {"http://127.0.0.1:50123/?code=caf\xC3\xA9", waiting_url, command::Message{no_code}},
        // Order of checks: the port is judged before the path.
        {"http://127.0.0.1:50124/?code=<bad>", waiting_url, command::Message{older_attempt}},
        {"http://127.0.0.1:50124/nothing", waiting_url, command::Message{older_attempt}},
        {"http://127.0.0.1:x/?code=<bad>", waiting_url, command::Message{paste_whole}},
    });
}

TEST(InputLine, PortOfTheWaitingSignIn) {
    // Fixed while the waiting address varies, so each outcome below comes from the port in
    // pending.
    const std::string pasted = "http://127.0.0.1:50123/?code=x";
    const HostCommand accepted = command::Paste{"/?code=x", 50123};
    // The first parameter named exactly port decides: xport is passed over, and port=1&port=50123
    // yields 1, which makes the pasted 50123 look like an older attempt. An empty first port is
    // not skipped in favour of a later one. Where the waiting address yields no usable port, even
    // a well-formed paste is refused with paste_whole.
    check({
        {pasted, "https://signin.example/authorize?port=50123", accepted},
        {pasted, "https://signin.example/authorize?port=+050123&x=1", accepted},
        {pasted, "https://signin.example/authorize?xport=1&port=50123", accepted},
        {pasted, "https://signin.example/authorize?port=50123&port=1", accepted},
        {pasted, "https://signin.example/authorize?port=1&port=50123", command::Message{older_attempt}},
        {pasted, "https://signin.example/authorize?client_id=7", command::Message{paste_whole}},
        {pasted, "https://signin.example/authorize?port=&port=50123", command::Message{paste_whole}},
        {pasted, "https://signin.example/authorize?port=abc", command::Message{paste_whole}},
        {pasted, "https://signin.example/authorize?port=65536", command::Message{paste_whole}},
        {pasted, "", command::Message{paste_whole}},
    });
}

}  // namespace
}  // namespace lumenrift::share
