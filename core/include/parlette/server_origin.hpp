#pragma once
// Which chat server the shell talks to for its whole run, validated strictly.
#include <optional>
#include <string>
#include <string_view>

#include "parlette/result.hpp"

namespace parlette {

inline constexpr std::string_view kServerEnvVar = "PARLETTE_SERVER";

struct ServerConfig {
  std::string serverOrigin;  // "https://host[:port]" (port only when not the default)
  std::string apiBase;       // serverOrigin + "/api"
  std::string wsBase;        // "wss://host[:port]/events" (or ws:// for http)
  bool operator==(const ServerConfig&) const = default;
};

enum class ConfigError {
  Missing,
  Empty,
  BadScheme,
  Insecure,
  BadHost,
  BadPort,
  HasUserinfo,
  HasPath,
  HasQuery,
  HasFragment,
};
// The kind's name exactly, e.g. "BadScheme"; the bridge reports "config: " + name.
std::string_view name(ConfigError kind);

using ConfigResult = Result<ServerConfig, ConfigError>;

// Reads PARLETTE_SERVER (once per call; the shell calls it once at start-up) and falls back to
// the compiled-in default when it is absent, blank or not valid UTF-8.
ConfigResult loadServerConfig();
// The same choice without touching the environment.
ConfigResult loadServerConfigFrom(std::optional<std::string_view> envValue,
                                  std::string_view compiledDefault);
// The build setting PARLETTE_DEFAULT_SERVER.
std::string_view compiledDefaultServer();

ConfigResult parseServerOrigin(std::string_view text);

// 1-253 bytes of dot-separated labels of 1-63 ASCII letters, digits and "-" (not at either end).
bool isValidHostName(std::string_view host);
// "localhost", "127.0.0.1" or "[::1]" exactly (the host must already be lower-cased).
bool isLoopbackHost(std::string_view lowerHost);

}  // namespace parlette
