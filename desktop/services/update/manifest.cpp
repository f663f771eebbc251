/*
 * Turns the JSON text of an update manifest into a FoundUpdate for one platform key, or into a
 * Manifest-kind error saying what is missing. Version, notes and date come from the top level. The
 * url and signature come from the platform's entry under platforms when that entry exists, and
 * from the top level otherwise.
 */
#include "services/update/manifest.hpp"

#include <nlohmann/json.hpp>

namespace parlette::services {
namespace {

UpdateError malformed(std::string message) {
  return UpdateError{UpdateErrorKind::Manifest, std::move(message)};
}

// A missing key or a non-string value gives an empty string, so "url":5 reads as no url.
std::string textField(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<FoundUpdate, UpdateError> parseManifest(std::string_view json,
                                               std::string_view platformKey) {
  // Parses with exceptions off, so invalid text yields a discarded value instead of throwing.
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return malformed("the manifest is not a JSON object");
  FoundUpdate found;
  found.version = textField(doc, "version");
  // Only one leading 'v' is removed: "v0.2.0" becomes "0.2.0".
  if (found.version.starts_with('v')) found.version.erase(0, 1);
  if (found.version.empty()) return malformed("the manifest has no version");
  found.notes = textField(doc, "notes");
  found.pubDate = textField(doc, "pub_date");

  const nlohmann::json* source = &doc;
  if (const auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return malformed("the manifest's platforms is not an object");
    const auto entry = platforms->find(std::string(platformKey));
    if (entry != platforms->end() && entry->is_object()) {
      source = &*entry;
    } else if (!doc.contains("url")) {
      return malformed("the manifest has no entry for " + std::string(platformKey));
    }
  }
  found.url = textField(*source, "url");
  found.signature = textField(*source, "signature");
  if (found.url.empty() || found.signature.empty()) {
    return malformed("the manifest has no url or signature");
  }
  return found;
}

}  // namespace parlette::services
