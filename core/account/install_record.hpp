#pragma once
// discord-gate.json: when this data folder first met a host-app command, and
// whether the agent already had a device token then (such installations get
// the service's grace period). Written once, never rewritten.

#include "account/account.hpp"

#include <cstdint>
#include <filesystem>

namespace lumenrift::account {

struct InstallRecord {
    std::int64_t installed_at = 0;
    bool existing_install = false;
};

// Reads the record, or makes and stores it (a failed write is ignored). Must
// run before the folder's device token is first loaded.
InstallRecord load_install_record(const std::filesystem::path& data_folder, const Clock& clock);

}  // namespace lumenrift::account
