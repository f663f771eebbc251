#pragma once
// The Linux facilities behind the shell's services: Secret Service, GIO opener and Downloads
// folder, freedesktop notifications with the LauncherEntry badge and a StatusNotifierItem tray.
#include "shell/shell.hpp"

namespace parlette::shell {

ShellServices linuxShellServices();

}  // namespace parlette::shell
