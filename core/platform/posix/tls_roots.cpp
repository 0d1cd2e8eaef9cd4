#include "platform/tls_roots.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace lumenrift::platform {

// The distribution keeps its roots where OpenSSL looks by default.
void trust_system_roots(ssl_ctx_st* context) {
    SSL_CTX_set_default_verify_paths(context);
    ERR_clear_error();
}

}  // namespace lumenrift::platform
