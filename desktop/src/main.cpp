// The desktop shell's entry: the Linux facilities behind the services, then the shell's run.
#include <string>
#include <utility>
#include <vector>

#include "linux_services.hpp"
#include "linux_updater.hpp"
#include "parlette/version.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  auto host = parlette::platform::makeHost();
  auto services = parlette::shell::linuxShellServices();
  // The build's endpoint and key (CMake settings); both empty by default: no update checks.
  parlette::shell::addLinuxUpdater(services,
                                   parlette::services::buildUpdateSettings(parlette::appVersion()));
  return parlette::shell::run(*host, std::vector<std::string>(argv, argv + argc),
                              std::move(services));
}
