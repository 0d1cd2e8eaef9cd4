/*
 * Makes the folder first, since the token and address are loaded from it; if that fails, `error`
 * is set and both stay empty.
 */
#include "share/server_folder.hpp"

#include "identity/device_token.hpp"
#include "state/state_folder.hpp"

namespace lumenrift::share {

ServerFolder open_server_folder(const std::filesystem::path& folder) {
    ServerFolder opened;
    if (auto made = state::make_folder(folder); !made) {
        opened.error = made.error();
        return opened;
    }
    opened.token = identity::load_device_token(folder);
    opened.saved = load_saved_address(folder);
    return opened;
}

}  // namespace lumenrift::share
