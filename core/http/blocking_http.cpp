/*
 * Runs one HTTP request, or only the connection for one, to its end on the calling thread with
 * libcurl. Both entry points configure an easy handle and pass it to transfer, which drives it
 * through a multi handle of its own so that a cancel can interrupt the wait. The handle holds
 * plain pointers to the caller's locals (error text, receiving buffer, header list, body), so
 * these must stay in place until the transfer is over. No connection is carried over from one call
 * to the next.
 */
#include "http/blocking_http.hpp"

#include "platform/tls_roots.hpp"
#include "settings/settings.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <memory>
#include <mutex>
#include <optional>

namespace lumenrift::http {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Receiving {
    std::string body;
    std::size_t limit = 0;
    bool over_limit = false;
};

// Called for each piece of the body as it arrives. A piece that would pass the limit is dropped
// whole: with a limit of 100 and 90 bytes held, a piece of 20 leaves the body at 90, while a piece
// of 10 still fits. over_limit lets perform tell this abort from other failures.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& receiving = *static_cast<Receiving*>(user);
    const std::size_t n = size * count;
    if (receiving.body.size() + n > receiving.limit) {
        receiving.over_limit = true;
        return 0;  // aborts the transfer
    }
    receiving.body.append(data, n);
    return n;
}

// The system's roots, whichever way this system keeps them, and then the
// extra roots a development build may name (added to the set, not put in its
// place). `user` is the extra file's name, empty when there is none.
CURLcode trust_roots(CURL*, void* ssl_context, void* user) {
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    platform::trust_system_roots(context);
    const auto* ca_file = static_cast<const std::string*>(user);
    if (ca_file->empty()) return CURLE_OK;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(ca_file->c_str(), "r"), BIO_free);
    // A named file that cannot be opened fails the connection instead of going on with the
    // system's roots alone.
    if (!bio) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // The store takes its own reference, so the one from the PEM reader is released here in
        // either case.
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    // The loop ends when reading fails, which at the end of the file leaves an error in OpenSSL's
    // queue for this thread. Left there, it could be taken for a failure of the handshake that
    // follows.
    ERR_clear_error();
    return CURLE_OK;
}

// Runs the transfer to its end; nothing when it was cancelled first.
std::optional<CURLcode> transfer(CURL* handle, const RequestCancel& cancel) {
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    std::optional<CURLcode> code;
    // When enter returns false the loop is skipped and `code` stays empty, which both callers
    // report as cancelled.
    if (cancel.enter(multi.get())) {
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                code = CURLE_OUT_OF_MEMORY;
                break;
            }
            if (running == 0) {
                int left = 0;
                const CURLMsg* message = curl_multi_info_read(multi.get(), &left);
                // The message belongs to the multi handle and does not survive the removal below,
                // so its result is copied out now.
                code = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
                break;
            }
            // libcurl's own time limits end the wait too; a cancel wakes it.
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
            // Checked only after the finished case above, so a transfer that ends in the same
            // round as a cancel still gives its result.
            if (cancel.cancelled()) break;
        }
        // `cancel` was given the raw multi pointer, so it has to let go before the multi handle is
        // destroyed on return.
        cancel.leave(multi.get());
    }
    curl_multi_remove_handle(multi.get(), handle);
    return code;
}

void initialise_once() {
    // Several threads may make their first request together; the others wait here until the global
    // set-up is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpAnswer> perform(const HttpRequestSpec& request) {
    initialise_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("Request to " + request.url + " failed: the HTTP client could not start.");
    CURL* handle = curl.get();

    char error_text[CURL_ERROR_SIZE] = {};
    Receiving receiving;
    receiving.limit = request.answer_limit;

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    // Appending returns the head of the list, so ownership is given up and taken back for each
    // header; a reset without the release would free the list just extended.
    auto add_header = [&](const std::string& header) { headers.reset(curl_slist_append(headers.release(), header.c_str())); };
    for (const auto& header : request.headers) add_header(header);
    // Only the headers asked for: no form content type for an empty POST, no
    // "Expect: 100-continue" pause before a larger body.
    add_header("Expect:");
    // Header names are compared without regard to case, so "Content-Type: text/plain" and
    // "content-type:text/plain" both count as set by the caller.
    const bool has_content_type = std::any_of(request.headers.begin(), request.headers.end(), [](const std::string& h) {
        constexpr std::string_view name = "content-type:";
        return h.size() >= name.size() && std::equal(name.begin(), name.end(), h.begin(), [](char a, char b) {
                   return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
               });
    });
    if (!has_content_type) add_header("Content-Type:");

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    if (request.follow_redirects) {
        // A redirect may not leave HTTP(S), and a loop ends instead of using up the time limit.
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    }
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    // To libcurl a limit of 0 means no overall limit here, and its own default for the connection
    // below.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.overall_limit.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiving);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (request.user_agent) curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent->c_str());
    // libcurl reads the body during perform: it must outlive this block.
    const std::string body = request.body.value_or(std::string());
    if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the text. The explicit size lets a body with
        // zero bytes in it go out whole, and an absent body is sent as an empty one.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const auto& ca_file = settings::current().ca_file;
    const std::string ca_file_text = ca_file ? ca_file->string() : std::string();
    // The roots come from trust_roots alone: libcurl's own bundle would be
    // read whole for every request.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, trust_roots);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &ca_file_text);

    const auto transferred = transfer(handle, request.cancel);
    if (!transferred) return fail("Request to " + request.url + " failed: cancelled.");
    const CURLcode code = *transferred;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

    HttpAnswer answer;
    answer.status = static_cast<unsigned>(status);
    answer.body = std::move(receiving.body);
    // With a status, a broken transfer still counts as an answer: a 200 whose connection drops
    // halfway returns 200, the bytes received so far and a body_failure, so callers must look at
    // that before using the body. A refused connection leaves the status at 0 and becomes a
    // failure.
    if (code == CURLE_OK) return answer;
    if (status > 0) {
        // The status line arrived; only the body is missing.
        answer.body_failure = receiving.over_limit
                                  ? "The answer from " + request.url + " is too large."
                                  : "Reading the answer from " + request.url + " failed: " +
                                        (error_text[0] ? std::string(error_text) : curl_easy_strerror(code));
        return answer;
    }
    return fail("Request to " + request.url + " failed: " +
                (error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code))));
}

Result<std::string> connected_address(const std::string& host, const std::string& port,
                                      std::chrono::milliseconds limit, const RequestCancel& cancel) {
    initialise_once();
    const std::string url = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port + "/";
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("Connecting to " + host + " failed: the HTTP client could not start.");
    CURL* handle = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // The transfer ends once the connection stands; no HTTP request is sent.
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    const auto transferred = transfer(handle, cancel);
    if (!transferred) return fail("Connecting to " + host + " failed: cancelled.");
    if (*transferred != CURLE_OK)
        return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(*transferred)));
    // libcurl owns this text and frees it with the handle, so it is copied into the result before
    // `curl` goes out of scope.
    char* address = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &address) != CURLE_OK || !address || !*address)
        return fail("Connecting to " + host + " gave no address.");
    return std::string(address);
}

}  // namespace lumenrift::http
