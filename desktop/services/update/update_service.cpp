/*
 * Runs the update check and update installation on top of an injected HTTP client, installer
 * launcher and shell hooks. findUpdate builds the endpoint, fetches and parses the manifest and
 * keeps it only when its version is newer than the running one; checkOnce stores that result in
 * pending_ under pendingMutex_ and announces it. apply takes the pending update out and install
 * downloads it, verifies the minisign signature and its signed version, stages and starts the
 * installer before a restart. The background thread waits on taskWake_ under taskMutex_, and
 * stopTask wakes it, cancels any transfer and joins it.
 */
#include "services/update/update_service.hpp"

#include <pthread.h>

#include <utility>

#include "parlette/update_failure.hpp"
#include "services/update/minisign.hpp"
#include "services/update/version_compare.hpp"

#ifndef PARLETTE_UPDATE_ENDPOINT
#define PARLETTE_UPDATE_ENDPOINT ""
#endif
#ifndef PARLETTE_UPDATE_PUBKEY
#define PARLETTE_UPDATE_PUBKEY ""
#endif

namespace parlette::services {
namespace {

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// rewritten again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// "scheme://host...": enough to tell a URL from a mistyped setting; the HTTP client enforces
// which schemes and hosts it will talk to.
bool looksLikeUrl(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  const std::string_view rest = url.substr(sep + 3);
  return !rest.empty() && rest.front() != '/' && rest.find_first_of(" \t\r\n") == rest.npos;
}

// The last path piece of the installer URL, limited to harmless characters.
std::string installerFileName(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  url = url.substr(url.find_last_of('/') + 1);
  std::string name;
  for (const char c : url) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (ok) name.push_back(c);
  }
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  return name.empty() ? std::string("parlette-installer") : name.substr(0, 100);
}

}  // namespace

// Transport and Network take their names from shared constants, presumably the ones
// classifyUpdateFailure matches; any value outside the enum names "Unknown".
std::string_view name(UpdateErrorKind kind) {
  switch (kind) {
    case UpdateErrorKind::Endpoint:
      return "Endpoint";
    case UpdateErrorKind::Transport:
      return kUpdateTransportKind;
    case UpdateErrorKind::Network:
      return kUpdateNetworkKind;
    case UpdateErrorKind::Manifest:
      return "Manifest";
    case UpdateErrorKind::Version:
      return "Version";
    case UpdateErrorKind::Signature:
      return "Signature";
    case UpdateErrorKind::Io:
      return "Io";
    case UpdateErrorKind::Installer:
      return "Installer";
  }
  return "Unknown";
}

// E.g. Network with "manifest request failed with status: 404" gives "Network(manifest request
// failed with status: 404)".
std::string UpdateError::description() const {
  return std::string(name(kind)) + "(" + message + ")";
}

// The architecture is fixed by the compiler's target macros. Empty endpoint or key macros leave
// configured() false.
UpdateSettings buildUpdateSettings(std::string_view currentVersion) {
  UpdateSettings s;
  s.endpointTemplate = PARLETTE_UPDATE_ENDPOINT;
  s.publicKey = PARLETTE_UPDATE_PUBKEY;
  s.currentVersion = std::string(currentVersion);
  s.target = "linux";
#if defined(__x86_64__)
  s.arch = "x86_64";
#elif defined(__aarch64__)
  s.arch = "aarch64";
#else
  s.arch = "unknown";
#endif
  return s;
}

UpdateService::UpdateService(std::shared_ptr<HttpClient> http,
                             std::shared_ptr<InstallerLauncher> launcher, UpdateSettings settings,
                             Hooks hooks)
    : http_(std::move(http)),
      launcher_(std::move(launcher)),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)) {}

// Stopping and joining here keeps the task thread from running on a destroyed service.
UpdateService::~UpdateService() { stopTask(); }

bool UpdateService::configured() const {
  return !settings_.endpointTemplate.empty() && !settings_.publicKey.empty();
}

// The running version is parsed before any request, so a malformed build version fails without
// network traffic.
Result<std::optional<FoundUpdate>, UpdateError> UpdateService::findUpdate() {
  const std::string endpoint =
      replaceAll(replaceAll(settings_.endpointTemplate, "{{target}}", settings_.target), "{{arch}}",
                 settings_.arch);
  if (!looksLikeUrl(endpoint)) {
    return UpdateError{UpdateErrorKind::Endpoint, "the update endpoint is not a URL"};
  }
  const auto current = parseSemVer(settings_.currentVersion);
  if (!current) return UpdateError{UpdateErrorKind::Version, "the running version is malformed"};

  auto response = http_->get(endpoint, kMaxManifestBytes);
  // Transport failures from the client pass through unchanged.
  if (!response.ok()) return response.error();
  if (response->status < 200 || response->status > 299) {
    return UpdateError{UpdateErrorKind::Network,
                       "manifest request failed with status: " + std::to_string(response->status)};
  }
  // The platform key is "{target}-{arch}", e.g. "linux-x86_64".
  auto found = parseManifest(response->body, settings_.target + "-" + settings_.arch);
  if (!found.ok()) return found.error();
  const auto offered = parseSemVer(found->version);
  if (!offered) {
    return UpdateError{UpdateErrorKind::Version, "the manifest's version is not a version"};
  }
  // An equal or older offer is success with no update, not an error; 1.2.0 offered against a
  // running 1.2.0-beta.1 counts as newer.
  if (compareSemVer(*offered, *current) <= 0) return std::optional<FoundUpdate>{};
  return std::optional<FoundUpdate>{std::move(found).value()};
}

void UpdateService::checkOnce() {
  auto result = findUpdate();
  if (!result.ok()) {
    {
      // A check cut short by the shutdown did not fail.
      const std::lock_guard lock(taskMutex_);
      // stopTask cancels the HTTP client, which turns a check in flight into a Transport failure;
      // reading stopping_ under taskMutex_ keeps that failure from being logged or reported.
      if (stopping_) return;
    }
    const UpdateError& error = result.error();
    hooks_.log("update check failed: " + error.message);
    // Only failures that classifyUpdateFailure maps to a report reach the UI; the rest are only
    // logged.
    if (auto report = classifyUpdateFailure(error.description())) {
      hooks_.emitUpdateError(report->kind, report->detail);
    }
    return;
  }
  // With no newer version, a previously stored pending update stays as it was.
  if (!result.value()) return;
  const std::string version = result.value()->version;
  {
    const std::lock_guard lock(pendingMutex_);
    // A newer result replaces any earlier pending one; the lock is needed because apply and
    // pending run on other threads.
    pending_ = std::move(*result.value());
  }
  hooks_.log("update available: " + version);
  hooks_.emitUpdate(version);
}

// The signature is checked on the exact downloaded bytes before staging, and the signed version
// must equal the manifest's. This ties the installer to the version that was offered.
Result<Unit, UpdateError> UpdateService::install(const FoundUpdate& update, bool& markedClean) {
  if (!looksLikeUrl(update.url)) {
    return UpdateError{UpdateErrorKind::Endpoint, "the installer URL is not a URL"};
  }
  auto response = http_->get(update.url, kMaxInstallerBytes);
  if (!response.ok()) return response.error();
  if (response->status < 200 || response->status > 299) {
    return UpdateError{UpdateErrorKind::Network,
                       "Download request failed with status: " + std::to_string(response->status)};
  }
  auto key = parseMinisignPublicKey(settings_.publicKey);
  if (!key.ok()) return UpdateError{UpdateErrorKind::Signature, key.error().text};
  auto trusted = verifyMinisign(response->body, update.signature, key.value());
  if (!trusted.ok()) return UpdateError{UpdateErrorKind::Signature, trusted.error().text};
  const auto signedAs = signedVersion(trusted.value());
  if (!signedAs) return UpdateError{UpdateErrorKind::Signature, "the signature names no version"};
  if (*signedAs != update.version) {
    return UpdateError{UpdateErrorKind::Signature,
                       "the signed version " + *signedAs + " is not " + update.version};
  }
  auto staged = launcher_->stage(response->body, installerFileName(update.url));
  if (!staged.ok()) return UpdateError{UpdateErrorKind::Io, staged.error().text};

  // The mark comes before start because the installer may end this process; markedClean lets apply
  // undo the mark if starting fails.
  hooks_.markCleanShutdown();  // the coming exit is not a crash
  markedClean = true;
  auto started = launcher_->start(staged.value());
  if (!started.ok()) return UpdateError{UpdateErrorKind::Installer, started.error().text};
  return Unit{};
}

Result<Unit, Failure> UpdateService::apply() {
  std::optional<FoundUpdate> update;
  {
    const std::lock_guard lock(pendingMutex_);
    // Taking the update out means two overlapping apply calls cannot both install it; it is not
    // put back on failure, so later calls answer "none pending" until a check finds it again.
    update = std::exchange(pending_, std::nullopt);
  }
  if (!update) return Failure{"update: none pending"};
  bool markedClean = false;
  auto installed = install(*update, markedClean);
  if (!installed.ok()) {
    // Only undo our own mark: a quit requested meanwhile stays a clean exit.
    if (markedClean) hooks_.clearCleanShutdown();
    return Failure{"update: " + installed.error().message};
  }
  // On success the clean-shutdown mark is set again before restart().
  hooks_.markCleanShutdown();
  hooks_.restart();
  return Unit{};
}

std::optional<FoundUpdate> UpdateService::pending() {
  const std::lock_guard lock(pendingMutex_);
  return pending_;
}

void UpdateService::startTask() {
  const std::lock_guard lock(taskMutex_);
  // A joinable thread means the task is already running, so a second call does nothing; after
  // stopTask has joined it, the task can be started again with stopping_ reset.
  if (task_.joinable()) return;
  stopping_ = false;
  task_ = std::thread([this] { runTask(); });
}

void UpdateService::stopTask() {
  {
    const std::lock_guard lock(taskMutex_);
    stopping_ = true;
  }
  taskWake_.notify_all();
  // A check in progress ends now instead of at the transfer's own time limits.
  http_->cancel();
  // Joining is skipped when called on the task thread itself, because a thread joining itself
  // throws.
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
}

void UpdateService::runTask() {
  // Linux limits thread names to 15 characters; "update-task" fits.
  pthread_setname_np(pthread_self(), "update-task");
  auto wait = firstDelay_;
  for (;;) {
    {
      std::unique_lock lock(taskMutex_);
      // The predicate makes stopTask end the wait at once with true; a timeout returns false and a
      // check runs, first after firstDelay_ and then every interval_.
      if (taskWake_.wait_for(lock, wait, [this] { return stopping_; })) return;
    }
    checkOnce();
    wait = interval_;
  }
}

}  // namespace parlette::services
