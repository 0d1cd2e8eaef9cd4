// Secrets are sealed with AES-256-GCM under a per-user master key that lives
// outside the data folder, so a copied data folder does not carry its own key.
// Blob: version byte, 12-byte nonce, ciphertext, 16-byte tag; the fixed
// entropy is the associated data.

#include "encoding/hex.hpp"
#include "encoding/utf8.hpp"
#include "platform/platform.hpp"
#include "platform/posix/places.hpp"
#include "platform/posix/system_error.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenrift::platform {

namespace {

using posix::error_text;

constexpr std::uint8_t blob_version = 1;
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
// Bytes a blob has beyond its plain text: 1 + 12 + 16 = 29, so a 5-byte secret becomes 34 bytes.
constexpr std::size_t overhead = 1 + nonce_size + tag_size;

using MasterKey = std::array<std::uint8_t, key_size>;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

std::optional<std::filesystem::path> key_path() {
    auto folder = posix::xdg_folder("XDG_DATA_HOME", ".local/share");
    if (!folder) return std::nullopt;
    return *folder / "lumenrift-agent" / "secret.key";
}

// The outcome is handed back as well, because master_key must tell a missing file from other
// failures.
Result<MasterKey> read_key(const std::filesystem::path& path, ReadOutcome& outcome) {
    outcome = read_file(path, 4096);
    if (!outcome.ok()) return fail(outcome.message);
    // A key of the wrong length is an error and is not replaced: a new key could not open the
    // blobs sealed under the old one.
    if (outcome.bytes.size() != key_size) return fail("The secret key " + path.string() + " is damaged.");
    MasterKey key{};
    std::copy(outcome.bytes.begin(), outcome.bytes.end(), key.begin());
    return key;
}

// Creates the key without ever replacing one that another process made first:
// the new key is linked into place, which fails if the name exists.
Status create_key(const std::filesystem::path& path) {
    const auto folder = path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    ::chmod(folder.c_str(), S_IRWXU);

    MasterKey key{};
    random_bytes(key);
    // The random suffix keeps processes that create the key at the same time from sharing a
    // temporary file; O_EXCL below refuses a name that is already taken.
    std::array<std::uint8_t, 4> suffix{};
    random_bytes(suffix);
    const auto temp = folder / ("secret.key.new-" + encoding::hex_lower(suffix));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return fail(error_text(errno));
    int error = 0;
    if (::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) error = errno ? errno : EIO;
    // Synced before it is linked, so the final name does not appear before the key's bytes are on
    // disk.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    // EEXIST counts as success: another process was first, and its key is the one to use. Removing
    // the temporary name afterwards leaves the linked file intact.
    if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
    ::unlink(temp.c_str());
    if (error != 0) return fail(error_text(error));
    return {};
}

// Reads the key and, if asked to, creates it, but only when the file does not exist. An unreadable
// or damaged key is reported as it is.
Result<MasterKey> master_key(bool create) {
    const auto path = key_path();
    if (!path) return fail("No home folder found for the secret key.");
    ReadOutcome outcome;
    auto key = read_key(*path, outcome);
    if (key || outcome.error != ReadError::not_found || !create) return key;
    if (auto created = create_key(*path); !created) return created.failure();
    // Read back from the file instead of returning the key just generated, since another process
    // may have won the race and its key is then in place.
    return read_key(*path, outcome);
}

const std::uint8_t* entropy_bytes() { return reinterpret_cast<const std::uint8_t*>(protection_entropy.data()); }

}  // namespace

// This is more than a query: it creates the master key if there is none yet.
bool protection_available() { return master_key(true).ok(); }

Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) {
    auto key = master_key(true);
    if (!key) return key.failure();

    // Layout for 5 bytes of plain text: version at 0, nonce at 1 to 12, ciphertext at 13 to 17,
    // tag at 18 to 33. GCM ciphertext is as long as the plain text, so all offsets are known
    // beforehand.
    std::vector<std::uint8_t> blob(overhead + plain.size());
    blob[0] = blob_version;
    std::uint8_t* nonce = blob.data() + 1;
    std::uint8_t* cipher = nonce + nonce_size;
    std::uint8_t* tag = cipher + plain.size();
    // Each blob needs a fresh nonce, as GCM loses its protection when one repeats under the same
    // key.
    random_bytes(std::span(nonce, nonce_size));

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order is fixed by GCM: key and nonce, then associated data (the update with a null
    // output), then the text. The tag exists only after the final step.
    const bool sealed = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
                        EVP_EncryptUpdate(context.get(), nullptr, &length, entropy_bytes(),
                                          static_cast<int>(protection_entropy.size())) == 1 &&
                        EVP_EncryptUpdate(context.get(), cipher, &length, plain.data(), static_cast<int>(plain.size())) == 1 &&
                        EVP_EncryptFinal_ex(context.get(), cipher + length, &length) == 1 &&
                        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tag_size, tag) == 1;
    if (!sealed) return fail("The secret could not be encrypted.");
    return blob;
}

Result<std::string> unprotect(std::span<const std::uint8_t> blob) {
    // The size check comes first: it guarantees that blob[0] exists and that the subtraction for
    // cipher_size cannot wrap. A blob of exactly 29 bytes holds an empty secret.
    if (blob.size() < overhead || blob[0] != blob_version) return fail("The secret is not in a known form.");
    // Opening never creates a key, since a new one could not match an existing blob.
    auto key = master_key(false);
    if (!key) return key.failure();

    const std::uint8_t* nonce = blob.data() + 1;
    const std::uint8_t* cipher = nonce + nonce_size;
    const std::size_t cipher_size = blob.size() - overhead;
    std::uint8_t tag[tag_size];
    std::copy(cipher + cipher_size, cipher + cipher_size + tag_size, tag);

    std::string plain(cipher_size, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // Decryption writes to the output before the tag has been verified; only the final step
    // compares it. The text must therefore not be used unless the whole chain succeeds.
    const bool opened = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
                        EVP_DecryptUpdate(context.get(), nullptr, &length, entropy_bytes(),
                                          static_cast<int>(protection_entropy.size())) == 1 &&
                        EVP_DecryptUpdate(context.get(), out, &length, cipher, static_cast<int>(cipher_size)) == 1 &&
                        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) == 1 &&
                        EVP_DecryptFinal_ex(context.get(), out + length, &length) == 1;
    if (!opened) return fail("The secret was protected by another user or key.");
    if (!encoding::is_valid_utf8(plain)) return fail("The secret is not text.");
    return plain;
}

}  // namespace lumenrift::platform
