#pragma once
#include <string_view>

namespace parlette {

// The application version, from the build.
std::string_view appVersion();
// The operating system's name on the backend in use ("linux" here).
std::string_view platformName();

}  // namespace parlette
