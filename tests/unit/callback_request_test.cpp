/*
 * Feeds request heads to the reader of a local callback and checks which give a code, which an
 * error and which are no callback at all, then pins the two fixed answers byte for byte. Results
 * are turned into text before they are compared, so a failure shows both the kind and the value.
 */
#include "account/callback_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace lumenrift::account {
namespace {

// 43 characters from letters, digits, '-' and '_', the length that 32 bytes have in base64url
// without padding.
const std::string code43 = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

std::string describe(const std::optional<CallbackResult>& result) {
    if (!result) return "not a callback";
    // get_if wants a pointer to the variant, hence the `&*` through the optional. The std::get
    // below relies on there being just two alternatives and would throw for a third.
    if (const auto* code = std::get_if<CallbackCode>(&*result)) return "Code(" + code->code + ")";
    return "Error(" + std::get<CallbackError>(*result).error + ")";
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

TEST(CallbackRequest, CodesErrorsAndEverythingElse) {
    // The cases shorten and lengthen the code by one, so a constant of another length has to stop
    // the test here before they lose their meaning.
    ASSERT_EQ(code43.size(), 43u);
    struct Case {
        std::string head;
        std::optional<CallbackResult> expected;
    };
    // Lengths are tried on both sides of the limit: 42 and 44 characters fail for a code, 41 for
    // an error where 40 pass. Cutting one character and adding "=" keeps 42 + 1 = 43, so there the
    // alphabet alone refuses. A bad code still lets an error piece count. The request line may
    // lack its version or end in a bare line feed, but the method must be exactly "GET" and the
    // path exactly "/".
    const Case cases[] = {
        {get("/?code=" + code43 + "&state=x"), CallbackCode{code43}},
        {get("/?state=x&code=" + code43), CallbackCode{code43}},
        {get("/?code=" + code43), CallbackCode{code43}},
        {get("/?code=" + code43.substr(1)), std::nullopt},
        {get("/?code=" + code43 + "A"), std::nullopt},
        {get("/?code=" + code43.substr(3) + "%2B"), std::nullopt},  // 43 characters, one outside the alphabet
        {get("/?code=" + code43.substr(1) + "="), std::nullopt},
        {get("/?xcode=" + code43), std::nullopt},
        {get("/?code=" + code43 + "&code=short"), CallbackCode{code43}},
        {get("/?code=short&code=" + code43), std::nullopt},  // the first piece of that name counts
        {get("/?error=access_denied"), CallbackError{"access_denied"}},
        {get("/?error=access_denied&state=x"), CallbackError{"access_denied"}},
        {get("/?code=bad&error=access_denied"), CallbackError{"access_denied"}},
        {get("/?error=Access-Denied"), std::nullopt},
        {get("/?error=access%5Fdenied"), std::nullopt},  // no percent-decoding
        {get("/?error=" + std::string(40, 'x')), CallbackError{std::string(40, 'x')}},
        {get("/?error=" + std::string(41, 'x')), std::nullopt},
        {get("/?error="), std::nullopt},
        {get("/?error"), std::nullopt},
        {get("/?myerror=access_denied"), std::nullopt},
        {get("/favicon.ico"), std::nullopt},
        {get("/"), std::nullopt},
        {get("/x?code=" + code43), std::nullopt},
        {get("//?code=" + code43), std::nullopt},
        {"POST /?code=" + code43 + " HTTP/1.1\r\n\r\n", std::nullopt},
        {"get /?code=" + code43 + " HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET  /?code=" + code43 + " HTTP/1.1\r\n\r\n", std::nullopt},  // split at each space: the target is empty
        {"GET /?code=" + code43 + "\r\n\r\n", CallbackCode{code43}},
        {"GET /?code=" + code43 + " HTTP/1.1\n\n", CallbackCode{code43}},
        {"GET /?code=" + code43 + "\r\n" + "X: /?error=access_denied\r\n\r\n", CallbackCode{code43}},
        {"GET\r\n\r\n", std::nullopt},
        {"\r\n\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(read_callback_request(c.head)), describe(c.expected)) << c.head;
    }
}

TEST(CallbackRequest, AnswersAreExact) {
    // The answer's content-length states this number too, so a changed page needs both numbers and
    // the text below updated.
    EXPECT_EQ(callback_page.size(), 202u);
    // A backslash here would be an escape left over from the source literal and sent to the
    // browser as part of the page.
    EXPECT_EQ(callback_page.find('\\'), std::string_view::npos);
    EXPECT_EQ(callback_page_answer(),
              "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 202\r\n"
              "connection: close\r\n\r\n"
              "<!doctype html><meta charset=\"utf-8\"><title>Lumenrift</title><body style=\"font-family:system-ui;"
              "text-align:center;margin-top:20vh\"><h2>You can return to Lumenrift now.</h2><p>You may close this "
              "tab.</p>");
    EXPECT_EQ(callback_not_found_answer, "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
}

}  // namespace
}  // namespace lumenrift::account
