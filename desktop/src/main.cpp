// The desktop shell's entry: the Linux facilities behind the services, then the shell's run.
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "services/linux/desktop_env.hpp"
#include "services/linux/libsecret_backend.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  namespace backend = parlette::services::linux_backend;
  auto host = parlette::platform::makeHost();
  parlette::shell::ShellServices services;
  services.secretBackend = std::make_shared<backend::LibsecretBackend>();
  services.opener = std::make_shared<backend::GioOpener>();
  services.downloadsFolder = [] { return backend::downloadsFolder(); };
  return parlette::shell::run(*host, std::vector<std::string>(argv, argv + argc),
                              std::move(services));
}
