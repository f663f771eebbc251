/*
 * Returns the build's PARLETTE_VERSION string and the fixed platform name "linux".
 */
#include "parlette/version.hpp"

namespace parlette {

std::string_view appVersion() { return PARLETTE_VERSION; }

std::string_view platformName() { return "linux"; }

}  // namespace parlette
