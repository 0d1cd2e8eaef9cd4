// The Windows half of the platform layer as the rest of the program relies on
// it: secrets sealed for this user with the program's own entropy, the user
// data root, Unicode paths, the state folders' separators.
#ifdef _WIN32

#include "platform/platform.hpp"
#include "state/state_path.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <vector>

namespace lumenrift::platform {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

// The span refers to the characters of `text` without copying them, so the text has to outlive it.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Opens `blob` as any other program of this user could, with `entropy`
// (nothing for none): the plain text, or nothing when the system refuses.
std::optional<std::string> unprotect_with(const std::vector<std::uint8_t>& blob, std::optional<std::string> entropy) {
    // DATA_BLOB has only a non-const pointer, hence the cast; the call reads this input and does
    // not write to it.
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB extra{};
    // `entropy` was passed by value, so its characters can be handed over as writable and stay in
    // place until the call returns.
    if (entropy) extra = {static_cast<DWORD>(entropy->size()), reinterpret_cast<BYTE*>(entropy->data())};
    DATA_BLOB out{};
    // With CRYPTPROTECT_UI_FORBIDDEN the call fails instead of showing a prompt, which would leave
    // an unattended test run waiting.
    if (!::CryptUnprotectData(&in, nullptr, entropy ? &extra : nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out))
        return std::nullopt;
    // The system allocates the output buffer and leaves its release to the caller, so the text is
    // copied out first. Copying by length keeps zero bytes too.
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return plain;
}

// Seals one secret, opens it through unprotect and then directly through the system call with
// different entropies. The direct way shows that the entropy is really part of the seal, which the
// round trip alone could not tell.
TEST(WindowsProtect, OnlyTheProgramsOwnEntropyOpensABlob) {
    ASSERT_TRUE(protection_available());
    const std::string secret = "agent-key-\xc3\xa9-0123456789";
    auto blob = protect(as_bytes(secret));
    ASSERT_TRUE(blob) << blob.error();
    // The readable start of the secret must not appear in the sealed bytes.
    EXPECT_EQ(std::string(blob->begin(), blob->end()).find("agent-key"), std::string::npos);

    auto plain = unprotect(*blob);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, secret);

    struct Case {
        const char* what;
        std::optional<std::string> entropy;
        bool opens;
    };
    const Case cases[] = {
        {"the program's entropy", std::string(protection_entropy), true},
        {"another entropy of the same length", std::string("lumenrift/agent/secrets/v3"), false},
        {"no entropy", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto opened = unprotect_with(*blob, c.entropy);
        EXPECT_EQ(opened.has_value(), c.opens) << c.what;
        // A failed EXPECT_EQ does not end the test, so `opened` is tested again before it is
        // dereferenced.
        if (c.opens && opened) {
            EXPECT_EQ(*opened, secret) << c.what;
        }
    }

    auto damaged = *blob;
    // Flipping the lowest bit of the middle byte is the smallest possible damage, and unprotect
    // has to report failure instead of returning altered text.
    damaged[damaged.size() / 2] ^= 1;
    EXPECT_FALSE(unprotect(damaged));
}

TEST(WindowsPlaces, TheUserDataRootIsAppData) {
    struct Case {
        std::optional<std::string> appdata;
        std::optional<std::string> root;
    };
    // The second row has a letter outside ASCII, so the value must survive the way from the
    // environment to a path and back to UTF-8. Without APPDATA there is no root at all, not a
    // fallback folder.
    const Case cases[] = {
        {"C:\\Users\\Ana\\AppData\\Roaming", "C:\\Users\\Ana\\AppData\\Roaming"},
        {"C:\\Users\\J\xc3\xb6rg\\AppData\\Roaming", "C:\\Users\\J\xc3\xb6rg\\AppData\\Roaming"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("APPDATA", c.appdata);
        const auto root = user_data_root();
        // Stops the test when only one side has a value, so `*c.root` below is read only when it
        // exists.
        ASSERT_EQ(root.has_value(), c.root.has_value()) << c.appdata.value_or("(unset)");
        if (root) {
            EXPECT_EQ(path_to_utf8(*root), *c.root);
        }
    }
}

TEST(WindowsPlaces, UnicodeFolderNamesReachTheFileSystemIntact) {
    TempFolder temp;
    // The name mixes characters of two, three and four bytes in UTF-8. The four-byte one takes two
    // UTF-16 units on Windows, so a conversion unit by unit would break it.
    const std::string name = "d\xc3\xa9p\xc3\xb4t \xe6\x95\xb0\xe6\x8d\xae \xf0\x9f\x8e\xae";
    const auto folder = temp.path() / path_from_utf8(name);
    std::filesystem::create_directories(folder);
    const std::string bytes = "{}";
    ASSERT_TRUE(write_whole_file(folder / "custom-address.json", as_bytes(bytes)));

    // Listed by the system, the folder has the name as typed.
    std::vector<std::string> names;
    // Writing and reading through the same conversion could hide an error made in both directions,
    // so the name is also taken from the system's own listing. Comparing the full list also
    // catches a second folder.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        names.push_back(path_to_utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{name});
    const auto read = read_file(folder / "custom-address.json", 16);
    ASSERT_TRUE(read.ok()) << read.message;
    EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), bytes);
}

// Compares the path text alone and creates no folder here. The parts added after the data folder
// must be joined with backslashes, and the space in the shared name is kept.
TEST(WindowsPlaces, StateFoldersUseTheSystemsSeparator) {
    const auto data = path_from_utf8("C:\\data");
    EXPECT_EQ(path_to_utf8(state::tunnel_folder(data, 42)), "C:\\data\\web\\42");
    EXPECT_EQ(path_to_utf8(state::shared_folder(data, "My Server")), "C:\\data\\shared\\My Server");
}

}  // namespace
}  // namespace lumenrift::platform

#endif  // _WIN32
