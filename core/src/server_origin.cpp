/*
 * Turns the server address, taken from an environment variable or else a build-time default, into
 * normalized origin, API and event-socket URLs, or into a ConfigError saying why it was refused.
 * Only http and https are accepted. Plain http is accepted only for loopback hosts. At most a bare
 * trailing '/' may follow the authority.
 */
#include "parlette/server_origin.hpp"

#include <cstdlib>

#include "parlette/text.hpp"

#ifndef PARLETTE_DEFAULT_SERVER
#error "PARLETTE_DEFAULT_SERVER must be set by the build"
#endif

namespace parlette {

std::string_view name(ConfigError kind) {
  switch (kind) {
    case ConfigError::Missing:
      return "Missing";
    case ConfigError::Empty:
      return "Empty";
    case ConfigError::BadScheme:
      return "BadScheme";
    case ConfigError::Insecure:
      return "Insecure";
    case ConfigError::BadHost:
      return "BadHost";
    case ConfigError::BadPort:
      return "BadPort";
    case ConfigError::HasUserinfo:
      return "HasUserinfo";
    case ConfigError::HasPath:
      return "HasPath";
    case ConfigError::HasQuery:
      return "HasQuery";
    case ConfigError::HasFragment:
      return "HasFragment";
  }
  return "Unknown";
}

std::string_view compiledDefaultServer() { return PARLETTE_DEFAULT_SERVER; }

bool isValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool isLoopbackHost(std::string_view lowerHost) {
  return lowerHost == "localhost" || lowerHost == "127.0.0.1" || lowerHost == "[::1]";
}

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isBracketHostChar(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// 1-65535 with leading zeros allowed; nullopt otherwise.
std::optional<unsigned> parsePort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!isAsciiDigit(c)) return std::nullopt;
    // The bound is checked after every digit, so a long digit run fails before it can overflow.
    // Leading zeros are harmless: "08080" gives 8080.
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

ConfigResult parseServerOrigin(std::string_view input) {
  const std::string_view text = trimWhiteSpace(input);
  if (text.empty()) return ConfigError::Empty;

  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return ConfigError::BadScheme;
  const std::string_view scheme = text.substr(0, sep);
  bool secure = false;
  if (equalsIgnoreAsciiCase(scheme, "https")) {
    secure = true;
  } else if (!equalsIgnoreAsciiCase(scheme, "http")) {
    return ConfigError::BadScheme;
  }

  const std::string_view rest = text.substr(sep + 3);
  const std::size_t authEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authEnd);
  if (authority.find('@') != std::string_view::npos) return ConfigError::HasUserinfo;

  if (authEnd != std::string_view::npos) {
    const std::string_view after = rest.substr(authEnd);
    if (after.front() == '#') return ConfigError::HasFragment;
    if (after.front() == '?') return ConfigError::HasQuery;
    const std::size_t pathEnd = after.find_first_of("?#");
    if ((pathEnd == std::string_view::npos ? after.size() : pathEnd) > 1) {
      return ConfigError::HasPath;
    }
    if (after.size() > 1) return after[1] == '#' ? ConfigError::HasFragment : ConfigError::HasQuery;
  }

  std::string_view host;
  std::optional<std::string_view> portText;
  // The bracketed form is only checked for hex digits, ':' and '.', and the brackets remain part
  // of host.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return ConfigError::BadHost;
    const std::string_view inner = authority.substr(1, close - 1);
    if (inner.empty()) return ConfigError::BadHost;
    for (char c : inner) {
      if (!isBracketHostChar(c)) return ConfigError::BadHost;
    }
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return ConfigError::BadHost;
      // A ':' with nothing after it leaves an empty portText, which parsePort refuses as BadPort.
      portText = authority.substr(close + 2);
    }
  } else {
    // rfind takes the last ':', so "h:1:2" leaves host "h:1", which isValidHostName refuses. With
    // no ':' the whole authority is the host, and an empty authority fails here as well.
    const std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (!isValidHostName(host)) return ConfigError::BadHost;
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }

  std::optional<unsigned> port;
  if (portText) {
    port = parsePort(*portText);
    if (!port) return ConfigError::BadPort;
  }

  const std::string lowerHost = asciiLower(host);
  if (!secure && !isLoopbackHost(lowerHost)) return ConfigError::Insecure;

  std::string hostPort = lowerHost;
  if (port && *port != (secure ? 443u : 80u)) hostPort += ":" + std::to_string(*port);
  ServerConfig config;
  config.serverOrigin = std::string(secure ? "https" : "http") + "://" + hostPort;
  config.apiBase = config.serverOrigin + "/api";
  config.wsBase = std::string(secure ? "wss" : "ws") + "://" + hostPort + "/events";
  return config;
}

ConfigResult loadServerConfigFrom(std::optional<std::string_view> envValue,
                                  std::string_view compiledDefault) {
  std::string_view chosen;
  // An unset, blank or non-UTF-8 environment value falls back to the compiled default. A present
  // but malformed value is parsed and its error is returned rather than being replaced.
  if (envValue && isValidUtf8(*envValue)) chosen = trimWhiteSpace(*envValue);
  if (chosen.empty()) chosen = trimWhiteSpace(compiledDefault);
  if (chosen.empty()) return ConfigError::Missing;
  return parseServerOrigin(chosen);
}

ConfigResult loadServerConfig() {
  const char* env =
      std::getenv(std::string(kServerEnvVar).c_str());  // NOLINT(concurrency-mt-unsafe)
  return loadServerConfigFrom(env ? std::optional<std::string_view>(env) : std::nullopt,
                              compiledDefaultServer());
}

}  // namespace parlette
