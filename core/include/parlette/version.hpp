#pragma once
#include <string_view>

namespace parlette {

// The application version, from the build.
std::string_view appVersion();

}  // namespace parlette
