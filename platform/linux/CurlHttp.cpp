/*
 * Runs each HTTP request on a detached thread and hands the outcome to the caller's callback on
 * that thread. get() counts the request in a shared Impl, the thread performs it with a fresh
 * libcurl handle, and collect() gathers the answer up to the size limit. The count drops after the
 * callback returns, and the destructor waits for it to reach zero.
 */
#include "platform/linux/CurlHttp.h"

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "qrvl/BuildInfo.h"

namespace qrvl {

namespace {
// Enough for any address change a hosting move brings, not enough to loop.
constexpr long kMaxRedirects = 5;

struct Body {
    std::string data;
    std::size_t max;
    bool tooLong = false;
};

// With max 100 and 80 bytes held, 20 more are taken, but 30 more would make 110 and 0 is returned.
// libcurl fails a transfer when the count returned is not the count offered.
std::size_t collect(char* ptr, std::size_t size, std::size_t n, void* user) {
    auto* body = static_cast<Body*>(user);
    std::size_t bytes = size * n;
    if (body->data.size() + bytes > body->max) {
        body->tooLong = true;
        return 0;  // aborts the transfer
    }
    body->data.append(ptr, bytes);
    return bytes;
}

std::once_flag gCurlInit;
}  // namespace

struct CurlHttp::Impl {
    std::string caFile;
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

CurlHttp::CurlHttp(std::string caFile) : impl_(std::make_shared<Impl>()) {
    std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->caFile = std::move(caFile);
}

// This also waits for the callbacks to return, so a callback must not destroy the client: it would
// wait for itself.
CurlHttp::~CurlHttp() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->running == 0; });
}

void CurlHttp::get(const Request& request, std::function<void(Response)> done) {
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        // Counted before the thread exists, so the destructor cannot see zero while a request is
        // about to start.
        ++impl_->running;
    }
    std::thread([impl = impl_, request, done = std::move(done)] {
        Response r;
        Body body {{}, request.maxBytes};
        CURL* curl = curl_easy_init();
        if (!curl) {
            r.error = "cannot start a request";
        } else {
            char errbuf[CURL_ERROR_SIZE] = {0};
            struct curl_slist* headers = nullptr;
            headers = curl_slist_append(headers, "Cache-Control: no-cache");
            headers = curl_slist_append(headers, "Pragma: no-cache");
            curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!impl->caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, impl->caFile.c_str());
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutSeconds * 1000));
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // threads and signals do not mix
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
            curl_easy_setopt(curl, CURLOPT_USERAGENT, "TessawayQuorvel/" QRVL_VERSION);
            CURLcode rc = curl_easy_perform(curl);
            // An answer with an HTTP error such as 404 lands here too, so the caller has to look
            // at the status as well as `ok`.
            if (rc == CURLE_OK) {
                r.ok = true;
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
                r.body = std::move(body.data);
            } else {
                r.error = body.tooLong ? "the answer is too long" : (errbuf[0] ? errbuf : curl_easy_strerror(rc));
            }
            curl_slist_free_all(headers);
            curl_easy_cleanup(curl);
        }
        done(std::move(r));
        // The thread's own share of Impl keeps this mutex alive until it is unlocked, even when
        // the client goes away as soon as the count is zero.
        std::lock_guard<std::mutex> g(impl->mutex);
        if (--impl->running == 0) impl->idle.notify_all();
    }).detach();
}

}  // namespace qrvl
