/*
 * Feeds raw bytes to parseDeepLink. Every rejection must have a non-empty error name. Every
 * accepted link must format to a canonical text that parses back to the same record and formats
 * identically again. Its log text must not contain an invitation token or login proof, and a
 * conversation link must log exactly as its canonical text.
 */
#include "fuzz_check.hpp"
#include "parlette/deep_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  const auto parsed = parseDeepLink(fuzz::bytes(data, size));
  if (!parsed) {
    FUZZ_CHECK(!name(parsed.error()).empty());
    return 0;
  }
  const DeepLink& link = parsed.value();
  const std::string canonical = formatDeepLink(link);
  const auto again = parseDeepLink(canonical);
  FUZZ_CHECK(again.ok() && again.value() == link);
  FUZZ_CHECK(formatDeepLink(again.value()) == canonical);
  const std::string redacted = redactDeepLink(link);
  if (const auto* invite = std::get_if<InviteLink>(&link)) {
    FUZZ_CHECK(redacted.find(invite->token) == std::string::npos);
  } else if (const auto* login = std::get_if<LoginLink>(&link)) {
    FUZZ_CHECK(redacted.find(login->proof) == std::string::npos);
  } else {
    FUZZ_CHECK(redacted == canonical);
  }
  return 0;
}
