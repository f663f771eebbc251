#pragma once
// HTTP GET for the updater through libcurl: HTTPS only (redirects too). The test build of this
// library (PARLETTE_UPDATE_LOOPBACK_HTTP) also speaks plain http to 127.0.0.1, nothing else.
#include <atomic>

#include "services/update/update_types.hpp"

namespace parlette::services::linux_backend {

// Whether this build may fetch http://127.0.0.1 URLs (the test build only).
bool updateTransportAllowsLoopbackHttp();

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::string userAgent);
  Result<HttpResponse, UpdateError> get(const std::string& url, std::size_t maxBytes) override;
  void cancel() override;

 private:
  std::string userAgent_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace parlette::services::linux_backend
