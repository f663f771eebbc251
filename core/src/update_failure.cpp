/*
 * Turns a free-text update failure description into an UpdateFailure. The leading run of letters,
 * digits and underscores after white space becomes the kind. For the network kind, an HTTP status
 * code found in the text becomes the detail.
 */
#include "parlette/update_failure.hpp"

#include "parlette/text.hpp"

namespace parlette {

namespace {

bool isKindChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The HTTP status after the first "status" (any case), or "".
std::string statusDetail(std::string_view description) {
  // The search works on a lower-cased copy, so "STATUS", "Status" and "status" all match.
  const std::string lower = asciiLower(description);
  const std::size_t at = lower.find("status");
  if (at == std::string::npos) return {};
  // The search starts just past the six letters of "status", so in "HTTP Status: 503 busy" the
  // digits found are 503.
  std::size_t i = lower.find_first_of("0123456789", at + 6);
  if (i == std::string::npos) return {};
  unsigned long value = 0;
  for (; i < lower.size() && lower[i] >= '0' && lower[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned long>(lower[i] - '0');
    // The check runs after each digit, so "status 6000" stops at 600 and gives "" before the value
    // can grow further.
    if (value > 599) {
      return {};  // too large, or an overflow: no number either way
    }
  }
  // Values below 100 are refused, so "status 42" gives "".
  if (value < 100) return {};
  return std::to_string(value);
}

}  // namespace

std::optional<UpdateFailure> classifyUpdateFailure(std::string_view description) {
  const std::string_view text = trimStartWhiteSpace(description);
  std::size_t n = 0;
  while (n < text.size() && n < kMaxUpdateKindChars && isKindChar(text[n])) ++n;
  // Text with no kind character at its start, such as a blank description, gives no failure.
  if (n == 0) return std::nullopt;
  const std::string_view kind = text.substr(0, n);
  if (kind == kUpdateTransportKind) return std::nullopt;
  UpdateFailure failure{std::string(kind), {}};
  // The status search runs over the untrimmed description, not only the kind.
  if (kind == kUpdateNetworkKind) failure.detail = statusDetail(description);
  return failure;
}

}  // namespace parlette
