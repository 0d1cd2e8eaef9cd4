#include "support/under_wine.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumenrift::testing {

bool under_wine() {
#ifdef _WIN32
    // Wine's ntdll exports its version; Windows' does not.
    static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
#else
    return false;
#endif
}

}  // namespace lumenrift::testing
