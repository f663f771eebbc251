#pragma once
// The updater inside the shell: what the platform hands over to build it, and the event payloads
// the page receives. The wiring itself (hooks, setup step 9, update_apply) is ShellApp's, in
// shell_update.cpp.
#include <functional>
#include <memory>
#include <string>

#include "services/update/update_service.hpp"

namespace parlette::shell {

// Builds the updater over the platform's HTTP client and installer launcher with the shell's
// hooks (called once, while the application is built).
using UpdaterFactory =
    std::function<std::unique_ptr<services::UpdateService>(services::UpdateService::Hooks hooks)>;

// "shell://update": {"version"}.
std::string updateEventPayload(const std::string& version);
// "shell://update-error": {"stage":"check","kind","detail"}, keys in this order.
std::string updateErrorEventPayload(const std::string& kind, const std::string& detail);

}  // namespace parlette::shell
