#pragma once

#include <memory>
#include <string>

#include "platform/Http.h"

namespace qrvl {

// HttpClient on libcurl: a thread per request, caches bypassed, certificates
// verified, https only (also for redirects, of which it follows a few).
// The destructor waits for requests still running; each ends by its timeout.
class CurlHttp final : public HttpClient {
public:
    // `caFile`: trust these certificates instead of the system's (tests).
    explicit CurlHttp(std::string caFile = {});
    ~CurlHttp() override;
    void get(const Request& request, std::function<void(Response)> done) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace qrvl
