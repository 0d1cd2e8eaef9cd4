// The state-file readers on files whose content is the input: byte 0 picks
// the reader, the rest is what the file holds. Each input gets an empty data
// folder in this process's own temporary folder. Secrets are unprotected by
// the real POSIX protection, whose per-user key lives there too and is fixed,
// so that seeds can carry blobs that open.

#include "account/account.hpp"
#include "account/app_session_file.hpp"
#include "account/install_record.hpp"
#include "account/membership_gate.hpp"
#include "bedrock/bedrock_endpoint.hpp"
#include "encoding/hex.hpp"
#include "identity/agent_key.hpp"
#include "identity/device_token.hpp"
#include "platform/platform.hpp"
#include "share/saved_address.hpp"
#include "state/state_path.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace lumenrift;

// The seeds' blobs were sealed with this key.
constexpr std::array<std::uint8_t, 32> fixed_key{
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// What a saved endpoint is filed under (the seeds use the same key).
constexpr std::string_view server_name = "survival";
constexpr std::string_view device_token = "lr_AAAAAAAAAAAAAAAAAAAAAAAA";

struct Place {
    fs::path root;
    fs::path data;
};

std::optional<Place> place;

void remove_place() {
    if (!place) return;
    std::error_code ignored;
    fs::remove_all(place->root, ignored);
}

bool write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    return platform::write_whole_file(path, bytes).ok();
}

// An empty data folder for the next input; the key folder stays.
void empty_data_folder() {
    std::error_code ec;
    fs::remove_all(place->data, ec);
    fs::create_directories(place->data, ec);
}

enum class Reader : std::uint8_t { device_token, agent_key, app_session, install_record, saved_address, bedrock, count };

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::array<std::uint8_t, 6> suffix{};
    platform::random_bytes(suffix);
    std::error_code ec;
    const auto root = fs::temp_directory_path(ec) / ("lumenrift-fuzz-" + encoding::hex_lower(suffix));
    if (ec || !fs::create_directory(root, ec)) {
        std::fprintf(stderr, "state_files: cannot make a temporary folder: %s\n", ec.message().c_str());
        std::abort();
    }
    place = Place{root, root / "data"};
    std::atexit(remove_place);
    const auto keys = place->root / "keys";
    // The real protection finds its key here rather than in the user's home.
    ::setenv("XDG_DATA_HOME", keys.c_str(), 1);
    fs::create_directories(keys / "lumenrift-agent", ec);
    if (ec || !write_bytes(keys / "lumenrift-agent" / "secret.key", fixed_key)) {
        std::fprintf(stderr, "state_files: cannot write the key under %s\n", place->root.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto reader = static_cast<Reader>(data[0] % static_cast<std::uint8_t>(Reader::count));
    const std::span<const std::uint8_t> content(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    empty_data_folder();
    const auto file = [&](std::string_view name) { return state::state_path(place->data, name); };

    switch (reader) {
        case Reader::device_token:
            if (write_bytes(file(state::device_token_file), content)) (void)identity::load_device_token(place->data);
            break;
        case Reader::agent_key:
            if (write_bytes(file(state::agent_key_file), content)) (void)identity::load_agent_key(place->data);
            break;
        case Reader::app_session: {
            // The file's text as load_account reads it; its times then meet
            // the membership gate's arithmetic.
            const auto state = account::read_app_session(text, account::system_protector());
            for (const bool existing_install : {false, true})
                (void)account::evaluate_gate(state, 1700000000000, existing_install);
            break;
        }
        case Reader::install_record:
            if (write_bytes(file(state::install_record_file), content))
                (void)account::load_install_record(place->data, [] { return std::int64_t{1700000000000}; });
            break;
        case Reader::saved_address:
            if (write_bytes(file(state::custom_address_file), content)) (void)share::load_saved_address(place->data);
            break;
        case Reader::bedrock:
            if (write_bytes(file(state::bedrock_endpoints_file), content))
                (void)bedrock::load_bedrock_endpoint(place->data, server_name, device_token);
            break;
        case Reader::count:
            break;
    }
    return 0;
}
