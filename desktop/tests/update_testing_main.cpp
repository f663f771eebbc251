// parlette-update-testing: the shell as `parlette` runs it, but with the test transport (plain
// http to 127.0.0.1 as well as https) and the update endpoint, key and task timings taken from
// the environment. Built with the tests only; the release executable reads none of this.
//   PARLETTE_TEST_UPDATE_ENDPOINT     manifest URL template ({{target}}, {{arch}})
//   PARLETTE_TEST_UPDATE_PUBKEY       Base64 of the minisign public-key file
//   PARLETTE_TEST_UPDATE_FIRST_MS     delay before the first check (default 10000)
//   PARLETTE_TEST_UPDATE_INTERVAL_MS  interval between checks (default 21600000)
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "linux_services.hpp"
#include "linux_updater.hpp"
#include "parlette/version.hpp"
#include "platform/platform.hpp"

namespace {

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::chrono::milliseconds envMs(const char* name, std::chrono::milliseconds fallback) {
  const std::string text = envText(name);
  char* end = nullptr;
  const long long ms = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || ms < 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace

int main(int argc, char** argv) {
  namespace services = parlette::services;
  auto host = parlette::platform::makeHost();
  auto shellServices = parlette::shell::linuxShellServices();
  services::UpdateSettings settings = services::buildUpdateSettings(parlette::appVersion());
  settings.endpointTemplate = envText("PARLETTE_TEST_UPDATE_ENDPOINT");
  settings.publicKey = envText("PARLETTE_TEST_UPDATE_PUBKEY");
  const auto first = envMs("PARLETTE_TEST_UPDATE_FIRST_MS", services::kFirstUpdateCheckDelay);
  const auto interval = envMs("PARLETTE_TEST_UPDATE_INTERVAL_MS", services::kUpdateCheckInterval);
  parlette::shell::addLinuxUpdater(
      shellServices, std::move(settings), [first, interval](services::UpdateService& service) {
        services::UpdateServiceTestSeam::setTimings(service, first, interval);
      });
  return parlette::shell::run(*host, std::vector<std::string>(argv, argv + argc),
                              std::move(shellServices));
}
