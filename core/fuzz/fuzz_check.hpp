#pragma once
// Invariant checks for fuzz targets: a broken invariant is a finding, like a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace parlette::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at its first NUL into two texts (the second empty and absent without one).
inline std::pair<std::string_view, std::string_view> splitAtNul(std::string_view in,
                                                                bool& hasSecond) {
  const std::size_t nul = in.find('\0');
  hasSecond = nul != std::string_view::npos;
  if (!hasSecond) return {in, {}};
  return {in.substr(0, nul), in.substr(nul + 1)};
}

}  // namespace parlette::fuzz
