#include "platform/tls_roots.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumenrift::platform {

namespace {

// The folder of roots named by their subject's hash (as `c_rehash` makes it),
// where the distribution keeps one; empty otherwise.
std::string hashed_roots_folder() {
    const char* named = std::getenv(X509_get_default_cert_dir_env());
    const std::string folder = named && *named ? named : X509_get_default_cert_dir();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.size() >= 10 && name[8] == '.' && std::isxdigit(static_cast<unsigned char>(name[0])) &&
            std::isxdigit(static_cast<unsigned char>(name[7])) && std::isdigit(static_cast<unsigned char>(name[9])))
            return folder;
    }
    return {};
}

}  // namespace

// From a hashed folder a root is read when a chain needs it; the whole
// bundle read into every context would stay in memory as long as it.
// Without such a folder, OpenSSL's default file and folder. The folder is
// looked at each time; its first hashed name ends the look.
void trust_system_roots(ssl_ctx_st* context) {
    const auto folder = hashed_roots_folder();
    if (folder.empty()) {
        SSL_CTX_set_default_verify_paths(context);
    } else {
        SSL_CTX_load_verify_dir(context, folder.c_str());
    }
    ERR_clear_error();
}

}  // namespace lumenrift::platform
