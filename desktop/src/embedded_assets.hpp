#pragma once
// The web client, compressed into the executable at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlette::assets {

struct Asset {
  const char* path;           // "/index.html", "/assets/app-1a2b.js", ...
  const unsigned char* data;  // zlib stream
  size_t compressedSize;
  size_t size;
};

std::span<const Asset> all();

// The asset at an absolute path, decompressed; nullopt when there is none.
std::optional<std::string> load(std::string_view path);

// The media type for a path, by its extension.
std::string_view mediaType(std::string_view path);

}  // namespace parlette::assets
