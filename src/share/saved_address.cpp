/*
 * Reads and writes the small JSON object that remembers a server's public address. Loading is
 * forgiving, with a failed step giving an empty SavedAddress, whereas saving hands its failure to
 * the caller.
 */
#include "share/saved_address.hpp"

#include "json/layout.hpp"
#include "json/read.hpp"
#include "platform/platform.hpp"
#include "state/atomic_write.hpp"
#include "state/state_path.hpp"

#include <boost/json/object.hpp>

#include <string_view>

namespace lumenrift::share {

SavedAddress load_saved_address(const std::filesystem::path& folder) {
    const auto file = platform::read_file(state::state_path(folder, state::custom_address_file), state::state_file_limit);
    if (!file.ok()) return {};
    const auto object =
        json::parse_object(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    if (!object) return {};
    const auto name = json::string_member(*object, "name");
    const auto address = json::string_member(*object, "address");
    // An empty name is what a release leaves behind, so it reads as nothing saved, even if the
    // address has text.
    if (!name || name->empty() || !address) return {};
    const auto region = json::string_member(*object, "region").value_or("");
    // A region of "us", say, loads as "in", while the name and address are kept.
    const bool known = region == "in" || region == "eu" || region == "la";
    return SavedAddress{std::string(*name), std::string(*address), std::string(known ? region : "in")};
}

Status save_address(const std::filesystem::path& folder, std::string_view name, std::string_view address,
                    std::string_view region) {
    boost::json::object content;
    content["name"] = name;
    content["address"] = address;
    content["region"] = region;
    return state::atomic_write(state::state_path(folder, state::custom_address_file), json::to_compact(content));
}

}  // namespace lumenrift::share
