// The system's roots, as a TLS context sees them: a root the distribution
// ships is found when a chain needs it, and a certificate nobody issued is not.

#include "platform/tls_roots.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace lumenrift {
namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Whether `certificate` alone verifies against the roots a fresh context trusts.
bool trusted(X509* certificate) {
    // Declared before `check` so that it is freed after it: the check uses the store that belongs
    // to this context.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    platform::trust_system_roots(context.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    // The null argument means no intermediate certificates are offered, so only the roots in the
    // store can vouch for this one.
    X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(context.get()), certificate, nullptr);
    // The call returns 1 for success, 0 for a failed check and may be negative on an error, so a
    // plain truth test would take an error for trust.
    return X509_verify_cert(check.get()) == 1;
}

Certificate first_bundled_root() {
    // The path is OpenSSL's built-in default, which may not exist on a given system. A null result
    // from here or from the PEM reader makes the test skip instead of fail.
    std::unique_ptr<FILE, decltype(&std::fclose)> bundle(std::fopen(X509_get_default_cert_file(), "r"), std::fclose);
    if (!bundle) return {nullptr, X509_free};
    return {PEM_read_X509(bundle.get(), nullptr, nullptr, nullptr), X509_free};
}

Certificate self_signed() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Certificate certificate(X509_new(), X509_free);
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // Valid from a minute ago until an hour from now, so the dates can't be why it is refused.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    auto* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Nobody's root"), -1, -1, 0);
    // Issuer and subject are the same name, which together with signing by its own key makes it a
    // root of its own.
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would make it invalid.
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    return certificate;
}

TEST(TlsRoots, ASystemRootIsFoundAndAStrangerIsNot) {
    const auto root = first_bundled_root();
    if (!root) GTEST_SKIP() << "no bundle of roots at " << X509_get_default_cert_file();
    EXPECT_TRUE(trusted(root.get()));
    EXPECT_FALSE(trusted(self_signed().get()));
}

}  // namespace
}  // namespace lumenrift
