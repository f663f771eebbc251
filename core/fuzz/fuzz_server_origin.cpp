/*
 * Parses raw text as a server origin. Each success must have apiBase equal to serverOrigin plus
 * "/api" and an http or https origin, and reparsing that origin must give the same config. Each
 * failure must have a non-empty error name. The fallback loader and the host-name check also run,
 * so any crash in them is caught.
 */
#include "fuzz_check.hpp"
#include "parlette/server_origin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  const auto text = fuzz::bytes(data, size);
  const auto parsed = parseServerOrigin(text);
  if (parsed) {
    const ServerConfig& c = parsed.value();
    FUZZ_CHECK(c.apiBase == c.serverOrigin + "/api");
    FUZZ_CHECK(c.serverOrigin.starts_with("https://") || c.serverOrigin.starts_with("http://"));
    // The canonical origin is a fixed point.
    const auto again = parseServerOrigin(c.serverOrigin);
    FUZZ_CHECK(again.ok() && again.value() == c);
  } else {
    FUZZ_CHECK(!name(parsed.error()).empty());
  }
  (void)loadServerConfigFrom(text, "https://default.example");
  (void)isValidHostName(text);
  return 0;
}
