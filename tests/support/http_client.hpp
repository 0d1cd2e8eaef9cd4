#pragma once
// A small blocking HTTP/1.1 client for tests: one request per connection to
// 127.0.0.1 (over TLS, to another loopback address if told), plain or over
// TLS, answers returned whole.

#include "result.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lumenrift::testing {

struct HttpCall {
    std::string method = "GET";
    std::string target = "/";                  // path and query
    std::string body;                          // sent when not empty
    std::string content_type = "application/json";
    std::string bearer;                        // "Authorization: Bearer …" when not empty
};

struct HttpReply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;   // names in lower case
    std::string body;

    // The header's value, empty when absent.
    std::string header(const std::string& lower_case_name) const;
    // The body when it is one JSON object.
    std::optional<boost::json::object> json() const;
};

struct TlsTrust {
    std::filesystem::path ca_file;   // empty: trust no authority at all
    std::string host = "127.0.0.1";  // the name the certificate must carry (also sent as SNI)
    std::string address = "127.0.0.1";  // where the connection goes
};

// Fails only when no answer arrived (connection, TLS or I/O failure, 10 s limit).
Result<HttpReply> http_request(std::uint16_t port, const HttpCall& call);
Result<HttpReply> https_request(std::uint16_t port, const HttpCall& call, const TlsTrust& trust);

// Shorthands for JSON bodies.
HttpCall get(std::string target, std::string bearer = {});
HttpCall post(std::string target, const boost::json::object& body, std::string bearer = {});
// A browser's form: `body` is application/x-www-form-urlencoded.
HttpCall form_post(std::string target, std::string body);

}  // namespace lumenrift::testing
