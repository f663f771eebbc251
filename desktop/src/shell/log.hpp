#pragma once
// The shell's log output: "[parlette] " + message + LF on standard error.
#include <functional>
#include <string_view>

namespace parlette::shell {

void shellLog(std::string_view message);

// Tests capture log lines here; an empty function restores standard error.
void setLogCapture(std::function<void(std::string_view)> capture);

}  // namespace parlette::shell
