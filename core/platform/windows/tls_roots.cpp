#include "platform/tls_roots.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace lumenrift::platform {

namespace {

struct StoreCloser {
    void operator()(void* store) const { ::CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using UniqueStore = std::unique_ptr<void, StoreCloser>;

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

}  // namespace

// The roots live in the system's certificate store, which OpenSSL does not
// read. Its default paths are not used here: on Windows they name folders
// that any user may be able to create.
void trust_system_roots(ssl_ctx_st* context) {
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    const UniqueStore store(::CertOpenSystemStoreW(0, L"ROOT"));
    if (!store || trusted == nullptr) return;
    for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(store.get(), nullptr); cert != nullptr;
         cert = ::CertEnumCertificatesInStore(store.get(), cert)) {
        const unsigned char* encoded = cert->pbCertEncoded;
        const std::unique_ptr<X509, X509Deleter> x509(d2i_X509(nullptr, &encoded, static_cast<long>(cert->cbCertEncoded)));
        // A certificate OpenSSL cannot read, or one already added, is skipped.
        if (x509) X509_STORE_add_cert(trusted, x509.get());
    }
    ERR_clear_error();
}

}  // namespace lumenrift::platform
