#pragma once
// Where the agent talks to: the web service, the website shown to users and
// the region table. Built in at compile time; a development build also takes
// them from LUMENRIFT_* environment variables so that it can run against a
// local devstack.

#include "regions/region.hpp"
#include "result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::settings {

struct Settings {
    std::string service_base_url;  // no trailing slash
    std::string website_host;
    std::vector<regions::Region> regions;  // in, eu, la, in this order
    std::optional<std::filesystem::path> ca_file;   // extra trusted roots (PEM)
    std::optional<std::string> open_url_program;    // run instead of the browser
    // How often a shared server's membership is checked again.
    std::chrono::milliseconds recheck_interval{300'000};
};

Settings built_in_settings();

// Looks an environment variable up: its value when set (even empty).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// `base` with every override that is set applied. A malformed value fails with
// one line naming the variable.
Result<Settings> apply_dev_overrides(Settings base, const EnvironmentLookup& lookup);

// Settles the process-wide settings once, at start. Only a development build
// reads the environment.
Status load_settings();

// The settled settings (the built-in ones when `load_settings` was not called).
const Settings& current();

// Replaces the settled settings. Only tests call it, before the code under
// test runs and never while another thread reads them.
void replace_current(Settings settings);

}  // namespace lumenrift::settings
