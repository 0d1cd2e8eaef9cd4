/*
 * Fills a buffer from the system's preferred generator and, if that fails, from an older one. Both
 * go through the same loop, which cuts the buffer into pieces a ULONG can count. The caller gets a
 * full buffer or the process ends, so there is no error to handle.
 */
#include "platform/platform.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

// RtlGenRandom, exported by advapi32 under this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace lumenrift::platform {

namespace {

// Both generators take a ULONG count: larger requests go in pieces.
template <class Fill>
bool in_pieces(std::span<std::uint8_t> out, Fill fill) {
    for (std::size_t filled = 0; filled < out.size();) {
        const auto piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, ULONG_MAX));
        if (!fill(out.data() + filled, piece)) return false;
        filled += piece;
    }
    return true;
}

bool from_preferred(std::span<std::uint8_t> out) {
    return in_pieces(out, [](std::uint8_t* at, ULONG n) {
        return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, at, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
    });
}

bool from_older(std::span<std::uint8_t> out) {
    return in_pieces(out, [](std::uint8_t* at, ULONG n) { return SystemFunction036(at, n) != FALSE; });
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    // The older generator starts again at the first byte, overwriting any pieces the preferred one
    // had filled.
    if (from_preferred(out) || from_older(out)) return;
    std::fputs("The system cannot supply random numbers.\n", stderr);
    std::_Exit(1);
}

}  // namespace lumenrift::platform
