#pragma once
// The short, structured form of an update-check failure that the page may report.
#include <optional>
#include <string>
#include <string_view>

namespace parlette {

// The updater's error descriptions begin with the variant name, e.g.
// "Network(status 404 for <url>)". "Network" covers failed downloads and bad HTTP statuses;
// kUpdateTransportKind is the updater's own HTTP client failing (no connection, no response),
// which is never reported.
inline constexpr std::string_view kUpdateNetworkKind = "Network";
inline constexpr std::string_view kUpdateTransportKind = "Transport";
inline constexpr std::size_t kMaxUpdateKindChars = 40;

struct UpdateFailure {
  std::string kind;    // 1-40 ASCII letters, digits, "_"
  std::string detail;  // "100".."599" or ""
  bool operator==(const UpdateFailure&) const = default;
};

// nullopt: not worth reporting.
std::optional<UpdateFailure> classifyUpdateFailure(std::string_view description);

}  // namespace parlette
