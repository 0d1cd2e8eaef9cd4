#pragma once
// The roots a TLS client trusts, as the system keeps them. Apart from
// platform.hpp so that only the TLS users see OpenSSL's context type.

struct ssl_ctx_st;

namespace lumenrift::platform {

// Adds the system's trusted root certificates to `context`'s store.
// Unreadable or duplicate certificates are skipped.
void trust_system_roots(ssl_ctx_st* context);

}  // namespace lumenrift::platform
