#pragma once

#include <functional>
#include <string>

namespace qrvl {

// One HTTPS GET at a time per call, on a worker thread; the completion runs
// on that worker thread and must only hand its result on (post to the main
// loop). Only https addresses are fetched, redirects included.
class HttpClient {
public:
    struct Request {
        std::string url;
        double timeoutSeconds = 15;
        std::size_t maxBytes = 256 * 1024;  // a longer body fails the request
    };
    struct Response {
        bool ok = false;     // a complete answer arrived (any status)
        long status = 0;     // the HTTP status
        std::string body;
        std::string error;   // why it failed, for the log
    };
    virtual ~HttpClient() = default;
    virtual void get(const Request& request, std::function<void(Response)> done) = 0;
};

}  // namespace qrvl
