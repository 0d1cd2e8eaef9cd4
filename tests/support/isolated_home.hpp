#pragma once

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace lumenrift::testing {

// Points HOME, the XDG folders and APPDATA at a fresh temporary folder, so
// that the per-user data root, and on Linux the secret key, are the test's own.
class IsolatedHome {
public:
    IsolatedHome() {
        env_.set("HOME", root_.path().string());
        env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
        env_.set("XDG_DATA_HOME", (root_ / "share").string());
        env_.set("APPDATA", (root_ / "config").string());
    }

    const TempFolder& root() const { return root_; }
#ifndef _WIN32
    // Windows ties the secrets to the account itself, not to a key file.
    std::filesystem::path secret_key() const { return root_ / "share" / "lumenrift-agent" / "secret.key"; }
    // Another user's secrets: a different key folder from now on.
    void switch_user(const std::string& name) { env_.set("XDG_DATA_HOME", (root_ / name).string()); }
#endif

private:
    TempFolder root_;
    ScopedEnv env_;
};

}  // namespace lumenrift::testing
