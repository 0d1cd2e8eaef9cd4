/*
 * Checks the built-in settings and the environment variables that may override them. Each override
 * test gives a small map to with, which offers it to apply_dev_overrides as a lookup function, so
 * no real environment variable has to be set. Good values must land in the settings they name and
 * leave the rest alone; bad ones must fail with a one-line error that names the variable.
 */
#include "settings/settings.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <map>

namespace lumenrift::settings {
namespace {

using Environment = std::map<std::string, std::string>;

// A name missing from the map yields nullopt, meaning the variable is not set. That differs from a
// variable set to empty text, which the malformed cases expect to be refused.
Result<Settings> with(const Environment& environment) {
    return apply_dev_overrides(built_in_settings(), [&](std::string_view name) -> std::optional<std::string> {
        const auto it = environment.find(std::string(name));
        if (it == environment.end()) return std::nullopt;
        return it->second;
    });
}

// The odd entries are there to be accepted: an address that is just x, an unknown member called
// extra, an empty play_host, and a region with one relay but no status address.
const std::string regions_json = R"({
  "in": {"relay_urls": ["ws://127.0.0.1:1", "ws://127.0.0.1:2"], "status_urls": ["http://127.0.0.1:1/api/status", "x"], "play_host": "127.0.0.1"},
  "eu": {"relay_urls": ["ws://127.0.0.1:3"], "status_urls": [], "play_host": "127.0.0.1", "extra": 1},
  "la": {"relay_urls": ["not even a url"], "status_urls": ["http://127.0.0.1:4/api/status"], "play_host": ""}
})";

TEST(Settings, BuiltInRegionTableTiesItsColumnsTogether) {
    const auto settings = built_in_settings();
    ASSERT_EQ(settings.regions.size(), 3u);
    const char* codes[] = {"in", "eu", "la"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& region = settings.regions[i];
        EXPECT_EQ(region.code, codes[i]);
        // The loop below uses one index for both lists, so a difference in length has to stop the
        // test here.
        ASSERT_EQ(region.relay_urls.size(), region.status_urls.size());
        for (std::size_t k = 0; k < region.relay_urls.size(); ++k) {
            const std::string& relay = region.relay_urls[k];
            ASSERT_TRUE(relay.starts_with("wss://"));
            EXPECT_EQ(region.status_urls[k], "https://" + relay.substr(6) + "/api/status");
        }
    }
    EXPECT_EQ(settings.regions[0].relay_urls.size(), 2u);
    EXPECT_TRUE(settings.regions[0].relay_urls[0].ends_with(":26499"));
    // Request paths bring their own leading slash, so one at the end of the base address would be
    // doubled.
    EXPECT_FALSE(settings.service_base_url.ends_with("/"));
}

TEST(Settings, OverridesReplaceWhatTheyName) {
    testing::TempFolder folder;
    testing::write_text(folder / "ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    const auto settings = with({{"LUMENRIFT_SERVICE_URL", "http://127.0.0.1:8080/"},
                                {"LUMENRIFT_WEBSITE_HOST", "127.0.0.1:8081"},
                                {"LUMENRIFT_REGIONS", regions_json},
                                {"LUMENRIFT_CA_FILE", (folder / "ca.pem").string()},
                                {"LUMENRIFT_OPEN_URL", "/bin/true"},
                                {"LUMENRIFT_RECHECK_MS", "250"}});
    ASSERT_TRUE(settings) << settings.error();
    // The override was given with a slash at the end, which is removed to match the form of the
    // built-in address.
    EXPECT_EQ(settings->service_base_url, "http://127.0.0.1:8080");
    EXPECT_EQ(settings->website_host, "127.0.0.1:8081");
    EXPECT_EQ(settings->regions[0].relay_urls, (std::vector<std::string>{"ws://127.0.0.1:1", "ws://127.0.0.1:2"}));
    EXPECT_EQ(settings->regions[0].name, "India") << "display names stay";
    EXPECT_TRUE(settings->regions[1].status_urls.empty());
    EXPECT_EQ(settings->regions[2].relay_urls[0], "not even a url") << "addresses are the engine's to judge";
    EXPECT_EQ(settings->ca_file, folder / "ca.pem");
    EXPECT_EQ(settings->open_url_program, "/bin/true");
    EXPECT_EQ(settings->recheck_interval, std::chrono::milliseconds(250));

    // With nothing set, the built-in values must come through, including the five minutes between
    // rechecks.
    const auto untouched = with({});
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->service_base_url, built_in_settings().service_base_url);
    EXPECT_FALSE(untouched->ca_file);
    EXPECT_EQ(untouched->recheck_interval, std::chrono::minutes(5));
}

TEST(Settings, MalformedOverridesFailNamingTheVariable) {
    testing::TempFolder folder;
    testing::write_text(folder / "not.pem", "hello");
    // Some of these are less plain than they look. The file not.pem exists but holds no
    // certificate, and 9999999999 is all digits but too large to accept. The values with line
    // breaks, including the one in a file name, also test that an error never repeats them raw.
    const std::pair<std::string, std::string> cases[] = {
        {"LUMENRIFT_SERVICE_URL", ""},
        {"LUMENRIFT_SERVICE_URL", "127.0.0.1:8080"},
        {"LUMENRIFT_SERVICE_URL", "wss://127.0.0.1"},
        {"LUMENRIFT_SERVICE_URL", "http://a\nb"},
        {"LUMENRIFT_WEBSITE_HOST", "site\r\nexample"},
        {"LUMENRIFT_WEBSITE_HOST", "site\xff"},
        {"LUMENRIFT_CA_FILE", (folder / "line\nfeed.pem").string()},
        {"LUMENRIFT_WEBSITE_HOST", ""},
        {"LUMENRIFT_WEBSITE_HOST", "site.example/path"},
        {"LUMENRIFT_REGIONS", "[]"},
        {"LUMENRIFT_REGIONS", R"({"in":{"relay_urls":[],"status_urls":[],"play_host":""}})"},
        {"LUMENRIFT_REGIONS", R"({"in":{"relay_urls":[1],"status_urls":[],"play_host":""},"eu":{},"la":{}})"},
        {"LUMENRIFT_REGIONS", R"({"in":{"relay_urls":[],"status_urls":"x","play_host":""},"eu":{},"la":{}})"},
        {"LUMENRIFT_REGIONS", R"({"in":{"relay_urls":[],"status_urls":[],"play_host":null},"eu":{},"la":{}})"},
        {"LUMENRIFT_CA_FILE", (folder / "absent.pem").string()},
        {"LUMENRIFT_CA_FILE", (folder / "not.pem").string()},
        {"LUMENRIFT_OPEN_URL", ""},
        {"LUMENRIFT_RECHECK_MS", "0"},
        {"LUMENRIFT_RECHECK_MS", "5s"},
        {"LUMENRIFT_RECHECK_MS", "-1"},
        {"LUMENRIFT_RECHECK_MS", "9999999999"},
    };
    for (const auto& [name, value] : cases) {
        const auto settings = with({{name, value}});
        // This must be an ASSERT, because error() is read next and there is none when the override
        // was accepted.
        ASSERT_FALSE(settings) << name << "=" << value;
        EXPECT_NE(settings.error().find(name), std::string::npos) << settings.error();
        EXPECT_EQ(settings.error().find('\n'), std::string::npos) << settings.error();
    }
}

}  // namespace
}  // namespace lumenrift::settings
