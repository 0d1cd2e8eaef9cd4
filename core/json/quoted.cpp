/*
 * Writes JSON string literals and computes their exact length beforehand. Both functions rely on
 * escaped_size, which must agree with what append_quoted emits.
 */
#include "json/quoted.hpp"

namespace lumenrift::json {

namespace {

// The short escape of `c`, or 0 when it has none.
char short_escape(unsigned char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        default: return 0;
    }
}

std::size_t escaped_size(unsigned char c) {
    if (short_escape(c) != 0) return 2;
    return c < 0x20 ? 6 : 1;
}

}  // namespace

std::size_t quoted_size(std::string_view text) {
    std::size_t size = 2;
    for (const char c : text) size += escaped_size(static_cast<unsigned char>(c));
    return size;
}

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Start of the run of plain bytes not yet copied; runs are appended whole.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (escaped_size(c) == 1) continue;
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        out += '\\';
        if (const char e = short_escape(c); e != 0) {
            out += e;
        } else {
            out += "u00";
            // High half first: 0x1f gives 1, then f.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text.substr(plain_from));
    out += '"';
}

}  // namespace lumenrift::json
