#pragma once
// What the updater works with: its failures (whose description feeds classifyUpdateFailure), the
// HTTP client and the installer launcher it is given.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "parlette/result.hpp"
#include "services/failure.hpp"

namespace parlette::services {

enum class UpdateErrorKind {
  Endpoint,   // the endpoint or an installer URL is not usable
  Transport,  // the HTTP client itself failed: no connection, no response (never reported)
  Network,    // a response, but not a success status
  Manifest,   // the manifest is malformed or has no entry for this platform
  Version,    // a version text is not a semantic version
  Signature,  // the key, the signature or the signed version does not check out
  Io,         // the installer could not be stored
  Installer,  // the installer could not be started
};
std::string_view name(UpdateErrorKind kind);

struct UpdateError {
  UpdateErrorKind kind;
  std::string message;
  // The structured form for classifyUpdateFailure: "Network(manifest request failed with ...)".
  std::string description() const;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any HTTP answer is a response (whatever its status); Transport when none came; a body
  // larger than maxBytes is a Transport failure too.
  virtual Result<HttpResponse, UpdateError> get(const std::string& url, std::size_t maxBytes) = 0;
  // Ends a request in progress (as a Transport failure) and refuses later ones; from any thread.
  // Shutting down must not wait for a server that stopped answering.
  virtual void cancel() {}
};

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Stores the verified installer where only this user can change it; answers its path.
  virtual Result<std::filesystem::path, Failure> stage(const std::string& bytes,
                                                       std::string_view fileName) = 0;
  // Starts it and returns without waiting for it.
  virtual Result<Unit, Failure> start(const std::filesystem::path& installer) = 0;
};

}  // namespace parlette::services
