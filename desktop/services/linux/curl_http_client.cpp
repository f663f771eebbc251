#include "services/linux/curl_http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

namespace parlette::services::linux_backend {
namespace {

#ifdef PARLETTE_UPDATE_LOOPBACK_HTTP
constexpr bool kLoopbackHttp = true;
#else
constexpr bool kLoopbackHttp = false;
#endif

// Per-request buffer; tooLarge tells a size abort apart from other write errors.
struct Sink {
  std::string body;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Checked before appending, so the body never exceeds maxBytes. With maxBytes 100 and 90 bytes
  // held, a 20-byte chunk is refused. With 0, any non-empty chunk is refused.
  if (sink->body.size() + n > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

// "https" anywhere; "http" only to 127.0.0.1 in the test build.
bool permitted(const std::string& url, std::string& why) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    why = "not a URL";
    return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme != nullptr ? scheme : "";
  const std::string h = host != nullptr ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return true;
  if (s == "http" && kLoopbackHttp && h == "127.0.0.1") return true;
  why = "only https URLs are fetched";
  return false;
}

int onProgress(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort the transfer.
  return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

}  // namespace

bool updateTransportAllowsLoopbackHttp() { return kLoopbackHttp; }

CurlHttpClient::CurlHttpClient(std::string userAgent) : userAgent_(std::move(userAgent)) {
  static std::once_flag once;
  // curl_global_init must run once per process; call_once makes concurrent constructors run it
  // only once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpResponse, UpdateError> CurlHttpClient::get(const std::string& url,
                                                      std::size_t maxBytes) {
  // A cancel made before this call fails it without touching the network.
  if (cancelled_) return UpdateError{UpdateErrorKind::Transport, "cancelled"};
  std::string why;
  if (!permitted(url, why)) return UpdateError{UpdateErrorKind::Endpoint, why};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return UpdateError{UpdateErrorKind::Transport, "the HTTP client cannot start"};
  Sink sink;
  sink.maxBytes = maxBytes;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Repeats the scheme rule inside libcurl, after the permitted() check.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kLoopbackHttp ? "https,http" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Redirects cannot move to http, even in the test build.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // Together with the next option, a transfer stalled below 1 byte per second for 60 seconds
  // fails.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps libcurl from using signals for timeouts, which matters when it runs off the main thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // Called about once a second even while connecting or stalled: a cancel ends the transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancelled_);
  const CURLcode code = curl_easy_perform(h);
  // Checked before the result code, because the size abort also makes perform fail.
  if (sink.tooLarge) return UpdateError{UpdateErrorKind::Transport, "the response is too large"};
  if (code != CURLE_OK) {
    // libcurl's specific error text is preferred; the generic text for the code is used only when
    // the buffer is empty.
    const std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return UpdateError{UpdateErrorKind::Transport, text};
  }
  HttpResponse response;
  // Any HTTP status, such as 404, is returned as a response; only transfer failures become errors.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

// Only sets the atomic flag; a running transfer stops at its next progress callback.
void CurlHttpClient::cancel() { cancelled_ = true; }

}  // namespace parlette::services::linux_backend
