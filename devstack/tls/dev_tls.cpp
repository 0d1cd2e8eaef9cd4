/*
 * Makes a local certificate authority and a server certificate signed by it, writes them to a
 * directory and returns a TLS context that uses them. make_dev_tls runs the steps in order: CA
 * key, CA certificate, server key, server certificate, PEM texts, files, context. Each step hands
 * back a result or a failure, and the first failure ends the run. The CA's private key is not
 * written out and is freed when the call returns, so each run makes a new CA that clients have to
 * trust anew.
 */
#include "tls/dev_tls.hpp"

#include "platform/platform.hpp"

#include <boost/asio/ssl/context.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>

namespace lumenrift::devstack {

namespace {

constexpr long day_seconds = 24L * 60 * 60;
// Lifetimes are multiplied by day_seconds as long, which has 32 bits on Windows: 3650 * 86400 =
// 315,360,000 still fits. Validity starts a day back, so a server certificate spans 1 + 397 = 398
// days.
constexpr long ca_lifetime_days = 10 * 365;
// Short enough for clients that cap server certificates at 398 days.
constexpr long server_lifetime_days = 397;

// Makes an OpenSSL free function part of the deleter's type, so the pointers below need no
// function stored in them and release their object on every early return.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_vfree>>;
using BignumPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// The newest OpenSSL error as one line, for messages that say what failed.
std::string openssl_error(const std::string& what) {
    const unsigned long code = ERR_get_error();
    // Drops whatever else is queued, so that leftovers of this failure do not turn up in a later
    // message.
    ERR_clear_error();
    if (code == 0) return what + ".";
    std::array<char, 256> text{};
    // Cuts a longer text to the buffer's size and ends it with a zero, so it can be appended as a
    // C string.
    ERR_error_string_n(code, text.data(), text.size());
    return what + ": " + text.data();
}

Result<KeyPtr> new_p256_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail(openssl_error("Cannot generate a P-256 key"));
    return key;
}

// A random positive 127-bit serial, so that certificates of different runs never collide.
bool set_random_serial(X509* cert) {
    std::array<std::uint8_t, 16> bytes{};
    platform::random_bytes(bytes);
    // With the top bit clear, the encoded number needs no extra leading zero byte. Setting the
    // lowest bit of this byte keeps it from being zero, so the serial fills all 16 bytes: 0x80
    // becomes 0x00, then 0x01.
    bytes[0] &= 0x7f;
    bytes[0] |= 0x01;
    BignumPtr number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    // The number is written into the serial the certificate already owns, so there is no new
    // object to free.
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool set_name(X509_NAME* name, const char* common_name) {
    const auto add = [name](const char* field, const char* value) {
        // The first -1 lets OpenSSL measure the text; the last two arguments append the entry as a
        // name part of its own, so O comes before CN.
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                                          -1, 0) == 1;
    };
    return add("O", "lumenrift-devstack") && add("CN", common_name);
}

struct Extension {
    int nid;
    const char* value;
};

bool add_extensions(X509* cert, X509* issuer, std::initializer_list<Extension> extensions) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Values such as "hash" and "keyid:always" are worked out from these two certificates. The
    // subject's public key must therefore be set before this call, and the issuer must already
    // carry its key identifier.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    for (const auto& extension : extensions) {
        ExtensionPtr made(X509V3_EXT_conf_nid(nullptr, &context, extension.nid, extension.value));
        // X509_add_ext stores a copy, so `made` still owns its extension and frees it.
        if (!made || X509_add_ext(cert, made.get(), -1) != 1) return false;
    }
    return true;
}

struct Issuer {
    X509* cert;       // null: the certificate signs itself
    EVP_PKEY* key;
};

// A v3 certificate for `key`, valid from a day ago (clock skew) for `days`.
Result<CertPtr> make_certificate(EVP_PKEY* key, const char* common_name, long days, Issuer issuer,
                                 std::initializer_list<Extension> extensions) {
    CertPtr cert(X509_new());
    if (!cert) return fail(openssl_error("Cannot create a certificate"));
    // A self-signed certificate is its own issuer, so its own subject is copied into the issuer
    // name below.
    X509* const issuer_cert = issuer.cert != nullptr ? issuer.cert : cert.get();
    // The chain stops at the first failure, and its order matters: the subject comes before the
    // issuer name, which may be read from the same certificate, the public key before the
    // extensions that hash it, and the signature last because it covers everything else. X509_sign
    // returns the signature's length, hence the comparison with 0.
    const bool built = X509_set_version(cert.get(), X509_VERSION_3) == 1 && set_random_serial(cert.get()) &&
                       X509_gmtime_adj(X509_getm_notBefore(cert.get()), -day_seconds) != nullptr &&
                       X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * day_seconds) != nullptr &&
                       X509_set_pubkey(cert.get(), key) == 1 &&
                       set_name(X509_get_subject_name(cert.get()), common_name) &&
                       X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert)) == 1 &&
                       add_extensions(cert.get(), issuer_cert, extensions) &&
                       X509_sign(cert.get(), issuer.key, EVP_sha256()) > 0;
    if (!built) return fail(openssl_error(std::string("Cannot build the certificate ") + common_name));
    return cert;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // `data` points into memory the BIO owns, so the text is copied before the caller frees the
    // BIO.
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

Result<std::string> certificate_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return fail(openssl_error("Cannot encode a certificate"));
    return bio_text(bio.get());
}

Result<std::string> key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is encoded unencrypted and loads without a passphrase.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fail(openssl_error("Cannot encode a private key"));
    return bio_text(bio.get());
}

// Writes `text` to `path`; with `owner_only` the file is made private before
// the secret goes in.
Status write_file(const std::filesystem::path& path, const std::string& text, bool owner_only) {
    std::error_code ec;
    // The error is left unread: on a first run there is nothing to remove, and if an old file
    // stays, opening it below decides.
    std::filesystem::remove(path, ec);
    {
        std::ofstream create(path, std::ios::binary | std::ios::trunc);
        if (!create) return fail("Cannot write " + path.string() + ".");
    }
    if (owner_only) {
        // Success clears `ec`, so an error left by the removal above does not count as a failure
        // here.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
        if (ec) return fail("Cannot protect " + path.string() + ": " + ec.message());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered text, so a write that fails late, as on a full disk, is still
    // seen by the check below.
    out.close();
    if (!out) return fail("Cannot write " + path.string() + ".");
    return {};
}

Result<std::shared_ptr<boost::asio::ssl::context>> server_context(const std::string& cert_pem,
                                                                   const std::string& key_pem_text) {
    SSL_CTX* native = SSL_CTX_new(TLS_server_method());
    if (native == nullptr) return fail(openssl_error("Cannot create a TLS context"));
    // The context takes ownership of `native`, so the returns below free it; `native` stays usable
    // for as long as the context lives.
    auto context = std::make_shared<boost::asio::ssl::context>(native);
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1)
        return fail(openssl_error("Cannot require TLS 1.2"));
    boost::system::error_code ec;
    context->use_certificate_chain(boost::asio::buffer(cert_pem), ec);
    if (!ec) context->use_private_key(boost::asio::buffer(key_pem_text), boost::asio::ssl::context::pem, ec);
    if (ec) return fail("Cannot load the server certificate: " + ec.message());
    // Catches a key that loads but does not belong to the certificate.
    if (SSL_CTX_check_private_key(native) != 1) return fail(openssl_error("The server key does not match"));
    return context;
}

}  // namespace

Result<std::shared_ptr<boost::asio::ssl::context>> make_dev_tls(const std::filesystem::path& dir, const char* server_names) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("Cannot create " + dir.string() + ": " + ec.message());

    auto ca_key = new_p256_key();
    if (!ca_key) return ca_key.failure();
    // The null issuer certificate makes this one self-signed, with its own key as the signing key.
    auto ca = make_certificate(ca_key->get(), "lumenrift-devstack local CA", ca_lifetime_days, {nullptr, ca_key->get()},
                               {{NID_basic_constraints, "critical,CA:TRUE"},
                                {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                {NID_subject_key_identifier, "hash"}});
    if (!ca) return ca.failure();

    auto server_key = new_p256_key();
    if (!server_key) return server_key.failure();
    auto server = make_certificate(server_key->get(), "localhost", server_lifetime_days, {ca->get(), ca_key->get()},
                                   {{NID_basic_constraints, "critical,CA:FALSE"},
                                    {NID_key_usage, "critical,digitalSignature"},
                                    {NID_ext_key_usage, "serverAuth"},
                                    {NID_subject_alt_name, server_names},
                                    {NID_subject_key_identifier, "hash"},
                                    {NID_authority_key_identifier, "keyid:always"}});
    if (!server) return server.failure();

    // All three texts are made before the first file is touched, so a failed encoding leaves the
    // files of an earlier run as they were.
    auto ca_text = certificate_pem(ca->get());
    auto server_text = certificate_pem(server->get());
    auto key_text = key_pem(server_key->get());
    if (!ca_text) return ca_text.failure();
    if (!server_text) return server_text.failure();
    if (!key_text) return key_text.failure();

    // The tuples hold pointers, so the texts are not copied into the list.
    for (const auto& [name, text, owner_only] : {std::tuple{"ca.pem", &*ca_text, false},
                                                 std::tuple{"server.pem", &*server_text, false},
                                                 std::tuple{"server-key.pem", &*key_text, true}}) {
        if (auto written = write_file(dir / name, *text, owner_only); !written) return written.failure();
    }
    // Built from the texts in memory, so the files just written are not read back.
    return server_context(*server_text, *key_text);
}

}  // namespace lumenrift::devstack
