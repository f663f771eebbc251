#include "parlette/version.hpp"

namespace parlette {

std::string_view appVersion() { return PARLETTE_VERSION; }

}  // namespace parlette
