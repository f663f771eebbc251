/*
 * Classifies raw bytes as an update failure. Each result must have a non-empty kind of at most
 * kMaxUpdateKindChars letters, digits or underscores that is never the transport kind. A detail
 * may appear only with the network kind, and must be an HTTP status code.
 */
#include "fuzz_check.hpp"
#include "parlette/update_failure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  const auto failure = classifyUpdateFailure(fuzz::bytes(data, size));
  if (!failure) return 0;
  FUZZ_CHECK(!failure->kind.empty() && failure->kind.size() <= kMaxUpdateKindChars);
  FUZZ_CHECK(failure->kind != kUpdateTransportKind);
  for (char c : failure->kind) {
    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_');
  }
  if (!failure->detail.empty()) {
    FUZZ_CHECK(failure->kind == kUpdateNetworkKind);
    const int status = std::atoi(failure->detail.c_str());
    // The to_string comparison rejects signs, leading zeros and trailing text. For example, "0404"
    // reads as 404 but formats back as "404", so it fails.
    FUZZ_CHECK(status >= 100 && status <= 599 && std::to_string(status) == failure->detail);
  }
  return 0;
}
