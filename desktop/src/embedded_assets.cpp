/*
 * Looks up assets compiled into the program by exact path, inflates their zlib data into a buffer
 * of the recorded size, and maps path extensions to media types.
 */
#include "embedded_assets.hpp"

#include <zlib.h>

#include <array>
#include <utility>

namespace parlette::assets {

std::optional<std::string> load(std::string_view path) {
  // A linear scan with an exact, case-sensitive match; the first entry with the path is used.
  for (const Asset& a : all()) {
    if (path != a.path) continue;
    std::string out(a.size, '\0');
    uLongf len = static_cast<uLongf>(a.size);
    // The buffer holds exactly `size` bytes: inflated data that is longer makes uncompress fail,
    // and shorter data fails the length check. A damaged entry is thus answered like a missing
    // one.
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, a.data,
                   static_cast<uLong>(a.compressedSize)) != Z_OK ||
        len != a.size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string_view mediaType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
  }};
  // A case-sensitive suffix match taken in table order; "a.PNG" or a path without a listed
  // extension falls through to octet-stream.
  for (const auto& [ext, type] : kTypes)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

}  // namespace parlette::assets
