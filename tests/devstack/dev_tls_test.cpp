/*
 * Generates TLS files with make_dev_tls and checks them in two ways: by running the service on
 * them and connecting with different trust settings, and by reading the authority's certificate
 * with OpenSSL. The service uses the returned value while the clients trust the ca.pem on disk, so
 * the two must belong together. Each test works in a temporary folder of its own.
 */
#include "service_fixture.hpp"
#include "support/temp_folder.hpp"
#include "tls/dev_tls.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace lumenrift::devstack {
namespace {

using testing::TempFolder;
using testing::TlsTrust;

TEST(DevTls, OnlyClientsTrustingTheGeneratedAuthorityConnect) {
    TempFolder folder;
    const auto dir = folder / "tls";
    // A second run into the same folder replaces the files of the first.
    ASSERT_TRUE(make_dev_tls(dir));
    auto tls = make_dev_tls(dir);
    ASSERT_TRUE(tls) << tls.error();

    namespace fs = std::filesystem;
#ifndef _WIN32  // Windows files have no mode
    // The key file must have mode 0600. The mask leaves just the nine permission bits to compare.
    EXPECT_EQ(fs::status(dir / "server-key.pem").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_TRUE(fs::exists(dir / "server.pem"));

    RunningService service(ServiceOptions{}, {}, *tls);
    const auto status = testing::get("/api/status");

    for (const char* host : {"127.0.0.1", "localhost"}) {
        const auto trusted = testing::https_request(service.port, status, TlsTrust{dir / "ca.pem", host});
        ASSERT_TRUE(trusted) << host << ": " << trusted.error();
        EXPECT_EQ(trusted->status, 200u);
        EXPECT_EQ(trusted->json(), (boost::json::object{{"ok", true}}));
    }

    EXPECT_FALSE(testing::https_request(service.port, status, TlsTrust{}))
        << "nothing trusted, nothing verified";
    EXPECT_FALSE(testing::https_request(service.port, status, TlsTrust{dir / "ca.pem", "example.com"}))
        << "the certificate names only 127.0.0.1 and localhost";
    EXPECT_FALSE(testing::http_request(service.port, status)) << "plain HTTP gets no answer";
}

TEST(DevTls, TheAuthorityIsACertificateAuthorityForYears) {
    TempFolder folder;
    ASSERT_TRUE(make_dev_tls(folder.path()));
    std::FILE* file = std::fopen((folder / "ca.pem").string().c_str(), "r");
    ASSERT_NE(file, nullptr);
    X509* ca = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_NE(ca, nullptr);
    // OpenSSL gives 1 for an authority marked as such by its basic constraints and other nonzero
    // values for weaker signs, so the comparison is exact.
    EXPECT_EQ(X509_check_ca(ca), 1);
    EXPECT_TRUE(X509_get_key_usage(ca) & KU_KEY_CERT_SIGN);
    EXPECT_EQ(X509_get_version(ca), X509_VERSION_3);
    // The OpenSSL time comparisons return 0 on an error, so the strict checks here and below also
    // fail on a time that cannot be read.
    EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(ca)), 0);
    // The product is 283,824,000 seconds, which still fits a 32-bit long.
    std::time_t nine_years_on = std::time(nullptr) + 9L * 365 * 24 * 60 * 60;
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(ca), &nine_years_on), 0);
    // The certificate read from the file belongs to the test; the times taken from it with get0 go
    // with it.
    X509_free(ca);
}

}  // namespace
}  // namespace lumenrift::devstack
