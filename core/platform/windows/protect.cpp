// Secrets are sealed for the current Windows user by the system (DPAPI). The
// fixed entropy is bound in, so a blob made with another value does not open.

#include "encoding/utf8.hpp"
#include "platform/platform.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/unique_handle.hpp"

#include <windows.h>
#include <dpapi.h>

namespace lumenrift::platform {

namespace {

// The system reads these blobs but takes them as non-const.
DATA_BLOB blob_of(std::span<const std::uint8_t> bytes) {
    // An empty input still needs a valid address.
    static std::uint8_t nothing = 0;
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     bytes.empty() ? &nothing : const_cast<BYTE*>(reinterpret_cast<const BYTE*>(bytes.data()))};
}

DATA_BLOB entropy_blob() {
    return blob_of(std::span(reinterpret_cast<const std::uint8_t*>(protection_entropy.data()), protection_entropy.size()));
}

bool fits_in_blob(std::size_t size) { return size <= MAXDWORD; }

}  // namespace

bool protection_available() { return true; }

Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) {
    if (!fits_in_blob(plain.size())) return fail(windows::error_text(ERROR_INVALID_PARAMETER));
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return fail(windows::last_error_text());
    const windows::LocalMemory release(out.pbData);
    return std::vector<std::uint8_t>(out.pbData, out.pbData + out.cbData);
}

Result<std::string> unprotect(std::span<const std::uint8_t> blob) {
    if (!fits_in_blob(blob.size())) return fail(windows::error_text(ERROR_INVALID_PARAMETER));
    DATA_BLOB in = blob_of(blob);
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return fail(windows::last_error_text());
    const windows::LocalMemory release(out.pbData);
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system's copy of the secret does not outlive this call.
    ::SecureZeroMemory(out.pbData, out.cbData);
    if (!encoding::is_valid_utf8(plain)) return fail("The secret is not text.");
    return plain;
}

}  // namespace lumenrift::platform
