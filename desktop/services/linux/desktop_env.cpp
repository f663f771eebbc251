/*
 * Thin GLib wrappers that open a URL in its default handler, find or create the Downloads folder,
 * and read the preferred UI languages.
 */
#include "services/linux/desktop_env.hpp"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "services/notify/notification_text.hpp"

namespace parlette::services::linux_backend {

Result<Unit, Failure> GioOpener::open(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) == FALSE) {
    // Uses GLib's message when it gave one, else a fixed reason.
    Failure failure{error != nullptr ? error->message : "no handler"};
    g_clear_error(&error);
    return failure;
  }
  return Unit{};
}

std::optional<std::filesystem::path> downloadsFolder() {
  std::filesystem::path folder;
  if (const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    folder = special;
  } else if (const gchar* home = g_get_home_dir(); home != nullptr && *home != '\0') {
    folder = std::filesystem::path(home) / "Downloads";
  } else {
    return std::nullopt;
  }
  // Creates missing parents with mode 0755; a folder that already exists passes.
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return std::nullopt;
  return folder;
}

bool uiPrefersKorean() {
  std::vector<std::string> names;
  // The list is null-terminated and ordered by preference; all of it goes to prefersKorean.
  for (const gchar* const* n = g_get_language_names(); n != nullptr && *n != nullptr; ++n) {
    names.emplace_back(*n);
  }
  return prefersKorean(names);
}

}  // namespace parlette::services::linux_backend
