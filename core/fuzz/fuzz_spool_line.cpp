/*
 * Checks the crash-spool text handling on raw bytes. Every parsed spool line must survive
 * formatting unchanged. A whole-spool decode must yield at most kMaxCrashReports reports, each
 * with valid UTF-8 text and a name of "NativePanic" or "UncleanExit". A cleaned field must be
 * valid UTF-8 without tabs or line breaks.
 */
#include "fuzz_check.hpp"
#include "parlette/crash_spool.hpp"
#include "parlette/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  const auto in = fuzz::bytes(data, size);
  if (const auto record = parseSpoolLine(in)) {
    const auto again = parseSpoolLine(formatSpoolLine(*record));
    FUZZ_CHECK(again && *again == *record);
  }
  const auto reports = reportsFromSpool(in);
  FUZZ_CHECK(reports.size() <= kMaxCrashReports);
  for (const auto& r : reports) {
    FUZZ_CHECK(isValidUtf8(r.message) && isValidUtf8(r.stack));
    FUZZ_CHECK(r.name == "NativePanic" || r.name == "UncleanExit");
  }
  const std::string cleaned = cleanField(in, false);
  FUZZ_CHECK(isValidUtf8(cleaned));
  FUZZ_CHECK(cleaned.find_first_of("\t\n\r") == std::string::npos);
  // The input is made valid first, because unescapeField refuses any result that is not valid
  // UTF-8, so the round trip must give back exactly the repaired text.
  const auto unescaped = unescapeField(escapeField(toValidUtf8(in)));
  FUZZ_CHECK(unescaped && *unescaped == toValidUtf8(in));
  return 0;
}
