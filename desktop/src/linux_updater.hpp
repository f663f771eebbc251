#pragma once
// The updater over curl and a process launcher, and the restart after an install, for Linux.
// Compiled into each executable, which links the transport it may use: parlette_update_linux
// (https only) for `parlette`, parlette_update_linux_testing for the update test build.
#include <functional>

#include "services/update/update_service.hpp"
#include "shell/shell.hpp"

namespace parlette::shell {

// Sets services.makeUpdater (installers staged under the user's cache folder) and
// services.relaunch. `tune` adjusts each service once built (the test build's timings).
void addLinuxUpdater(ShellServices& services, services::UpdateSettings settings,
                     std::function<void(services::UpdateService&)> tune = {});

}  // namespace parlette::shell
