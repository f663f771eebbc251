#pragma once
// Safe file names for downloads.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlette {

inline constexpr std::string_view kFallbackDownloadName = "download";
inline constexpr std::size_t kMaxDownloadNameChars = 120;
inline constexpr std::size_t kMaxKeptExtensionChars = 16;
inline constexpr int kMaxCollisionSuffix = 999;

// Last path piece, without forbidden and invisible characters, trimmed, at most 120 characters,
// never a reserved device name; never empty. Ill-formed UTF-8 becomes U+FFFD. Idempotent.
std::string sanitizeDownloadName(std::optional<std::string_view> suggested);

// The name itself when nothing of that name exists in the folder (a dangling link counts as
// existing), else "stem (n).ext" for the first free n in 1..999; nullopt when all are taken (the
// download must then be refused). The caller still creates the file exclusively (O_EXCL), since
// the folder can change between this answer and the write.
std::optional<std::string> uniqueDownloadName(const std::filesystem::path& folder,
                                              std::string_view safeName);

// Splits at the last "." that is not the first character: {stem, extension-with-dot}.
struct NameParts {
  std::string_view stem;
  std::string_view extension;
};
NameParts splitExtension(std::string_view name);

}  // namespace parlette
