/*
 * Turns compile-time values, and in a development build LUMENRIFT_* variables, into the one
 * Settings value the process reads through current(). Each variable that is set gets its own
 * check, which yields a usable value or a one-line failure, and apply_dev_overrides lays the
 * results over a copy it owns. load_settings stores that copy only when every check passed, so a
 * bad variable leaves the earlier settings in force. The stored value is replaced without a lock
 * while current() hands out a reference to it, so it has to be settled before other threads read
 * it.
 */
#include "settings/settings.hpp"

#include "encoding/utf8.hpp"
#include "json/read.hpp"
#include "platform/platform.hpp"
#include "settings/build_values.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>

namespace lumenrift::settings {

namespace {

// A value as it can appear inside a one-line message.
std::string printable(const std::string& value) {
    // Invalid UTF-8 is replaced first; the loop then turns control bytes into question marks, so
    // "a", a newline and "b" print as "a?b". Bytes of multi-byte characters are 0x80 or above and
    // pass unchanged, which the unsigned cast ensures where char is signed.
    std::string out = encoding::with_replacement_characters(value);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

bool is_plain_text(const std::string& value) {
    return encoding::is_valid_utf8(value) &&
           std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

regions::Region single_relay_region(const char* code, const char* name, const char* relay_host, const char* play_host) {
    return {code,
            name,
            {std::string("wss://") + relay_host},
            {std::string("https://") + relay_host + "/api/status"},
            play_host};
}

Result<std::string> service_url_from(const std::string& value) {
    // The parsed view only judges the value; what is kept is the original text less its trailing
    // slashes. An absolute URI has a scheme and no fragment, and the scheme is compared as
    // written, in lowercase.
    const auto url = boost::urls::parse_absolute_uri(value);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty())
        return fail("LUMENRIFT_SERVICE_URL must be an http:// or https:// address, not \"" + printable(value) + "\".");
    return without_trailing_slashes(value);
}

Result<std::string> website_host_from(const std::string& value) {
    // Looking for a slash is enough to refuse both a pasted scheme and a path; control characters
    // and broken UTF-8 fail is_plain_text.
    const bool shaped = !value.empty() && is_plain_text(value) && value.find_first_of("/ ") == std::string::npos;
    if (!shaped)
        return fail("LUMENRIFT_WEBSITE_HOST must be a host name without scheme or path, not \"" + printable(value) + "\".");
    return value;
}

Result<std::vector<std::string>> text_list(const boost::json::object& row, std::string_view code, std::string_view member) {
    const auto* list = json::array_member(row, member);
    std::vector<std::string> texts;
    bool shaped = list != nullptr;
    if (shaped) {
        for (const auto& element : *list) {
            if (!element.is_string()) {
                shaped = false;
                break;
            }
            texts.emplace_back(element.get_string());
        }
    }
    if (!shaped)
        return fail("LUMENRIFT_REGIONS: \"" + std::string(member) + "\" of row \"" + std::string(code) +
                    "\" must be a list of texts.");
    return texts;
}

// Only the shape is checked: the addresses go to the engine as they are, so
// that its own checks judge them exactly as they judge the built-in ones.
Status apply_regions(const std::string& value, std::vector<regions::Region>& table) {
    const auto object = json::parse_object(value);
    if (!object) return fail("LUMENRIFT_REGIONS must be a JSON object with the rows in, eu and la.");
    // The table drives the loop, not the JSON: every region already in it needs a row, while extra
    // rows go unread. Code and name keep their built-in values.
    for (auto& region : table) {
        const auto* row = json::object_member(*object, region.code);
        if (row == nullptr) return fail("LUMENRIFT_REGIONS has no row \"" + region.code + "\".");
        auto relay_urls = text_list(*row, region.code, "relay_urls");
        if (!relay_urls) return relay_urls.failure();
        auto status_urls = text_list(*row, region.code, "status_urls");
        if (!status_urls) return status_urls.failure();
        const auto play_host = json::string_member(*row, "play_host");
        if (!play_host) return fail("LUMENRIFT_REGIONS: \"play_host\" of row \"" + region.code + "\" must be a text.");
        // Assigned only once the whole row has parsed. Rows before a bad one are already changed
        // by then, but apply_dev_overrides drops its copy on failure, so a half-changed table
        // never reaches its caller.
        region.relay_urls = std::move(relay_urls).value();
        region.status_urls = std::move(status_urls).value();
        region.play_host = std::string(*play_host);
    }
    return {};
}

Result<std::filesystem::path> ca_file_from(const std::string& value) {
    if (value.empty()) return fail("LUMENRIFT_CA_FILE is empty.");
    const auto path = platform::path_from_utf8(value);
    const auto read = platform::read_file(path, 16 * 1024 * 1024);
    if (!read.ok()) return fail("LUMENRIFT_CA_FILE: cannot read " + printable(value) + ": " + read.message);
    const std::string_view content(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
    // Only the PEM marker is searched for; the certificate is not decoded here, and the path is
    // returned rather than the content.
    if (content.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos)
        return fail("LUMENRIFT_CA_FILE: " + printable(value) + " holds no PEM certificate.");
    return path;
}

Result<std::chrono::milliseconds> recheck_interval_from(const std::string& value) {
    // With at most nine digits the number fits even a 32-bit unsigned long, and stoul runs only
    // after this check, so it cannot throw. Leading zeros are accepted: "0250" gives 250, while
    // "000" is refused as zero.
    const bool digits = !value.empty() && value.size() <= 9 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoul(value) == 0)
        return fail("LUMENRIFT_RECHECK_MS must be a number of milliseconds from 1 to 999999999, not \"" +
                    printable(value) + "\".");
    return std::chrono::milliseconds(std::stoul(value));
}

Settings& settled() {
    static Settings value(built_in_settings());
    return value;
}

}  // namespace

Settings built_in_settings() {
    using namespace build;
    regions::Region india{"in",
                          "India",
                          {std::string("wss://") + region_in_direct_host + ":26499", std::string("wss://") + region_in_host},
                          {std::string("https://") + region_in_direct_host + ":26499/api/status",
                           std::string("https://") + region_in_host + "/api/status"},
                          play_host_in};
    // Positional, so the order must follow the fields of Settings. The two nullopt are ca_file and
    // open_url_program; recheck_interval is left out and keeps its default of 300000 ms.
    return Settings{
        without_trailing_slashes(service_base_url),
        website_host,
        {std::move(india), single_relay_region("eu", "Europe", region_eu_host, play_host_eu),
         single_relay_region("la", "Los Angeles", region_la_host, play_host_la)},
        std::nullopt,
        std::nullopt,
    };
}

// Variables are taken in a fixed order and the first bad one ends the call, so of two bad values
// only the earlier is reported. A variable that lookup does not find leaves its field of base as
// it was.
Result<Settings> apply_dev_overrides(Settings base, const EnvironmentLookup& lookup) {
    if (auto value = lookup("LUMENRIFT_SERVICE_URL")) {
        auto url = service_url_from(*value);
        if (!url) return url.failure();
        base.service_base_url = std::move(url).value();
    }
    if (auto value = lookup("LUMENRIFT_WEBSITE_HOST")) {
        auto host = website_host_from(*value);
        if (!host) return host.failure();
        base.website_host = std::move(host).value();
    }
    if (auto value = lookup("LUMENRIFT_REGIONS")) {
        if (auto applied = apply_regions(*value, base.regions); !applied) return applied.failure();
    }
    if (auto value = lookup("LUMENRIFT_CA_FILE")) {
        auto path = ca_file_from(*value);
        if (!path) return path.failure();
        base.ca_file = std::move(path).value();
    }
    if (auto value = lookup("LUMENRIFT_OPEN_URL")) {
        if (value->empty()) return fail("LUMENRIFT_OPEN_URL is empty.");
        base.open_url_program = std::move(*value);
    }
    if (auto value = lookup("LUMENRIFT_RECHECK_MS")) {
        auto interval = recheck_interval_from(*value);
        if (!interval) return interval.failure();
        base.recheck_interval = *interval;
    }
    return base;
}

Status load_settings() {
#ifdef LUMENRIFT_DEV_OVERRIDES
    // The copy into a std::string supplies the terminating null that a string_view does not
    // promise.
    auto loaded = apply_dev_overrides(built_in_settings(), [](std::string_view name) {
        return platform::environment_variable(std::string(name).c_str());
    });
    if (!loaded) return loaded.failure();
    settled() = std::move(loaded).value();
#endif
    return {};
}

const Settings& current() { return settled(); }

void replace_current(Settings settings) { settled() = std::move(settings); }

}  // namespace lumenrift::settings
