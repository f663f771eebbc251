/*
 * Takes any marker that parseMarkerLine accepts and checks that it survives formatMarkerLine
 * unchanged. The unclean-exit record built from it must carry kUncleanExitLocation and survive the
 * spool-line format unchanged.
 */
#include "fuzz_check.hpp"
#include "parlette/crash_spool.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  const auto marker = parseMarkerLine(fuzz::bytes(data, size));
  if (!marker) return 0;
  const auto again = parseMarkerLine(formatMarkerLine(*marker));
  FUZZ_CHECK(again && *again == *marker);
  // A fixed nowMs is enough here, since only the record's shape and round trip are checked.
  const CrashRecord r = uncleanExitRecord(*marker, 1'000'000);
  FUZZ_CHECK(r.location == kUncleanExitLocation);
  const auto line = parseSpoolLine(formatSpoolLine(r));
  FUZZ_CHECK(line && *line == r);
  return 0;
}
