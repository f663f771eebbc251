#pragma once
// The failure text a bridge command answers ("secret: empty", "not_allowed", "update: ...").
#include <string>

namespace parlette::services {

struct Failure {
  std::string text;
  bool operator==(const Failure&) const = default;
};

}  // namespace parlette::services
