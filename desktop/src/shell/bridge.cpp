/*
 * Defines the commands the page may call, together with the checks and wire forms around them.
 * Posted text goes through parseBridgeMessage, then callerAllowed against the run's token, then
 * findCommand and checkArguments, and the answer is built with successReply or failureReply.
 * pageRuntimeScript embeds the token from newBridgeToken into the script that posts those
 * messages. eventScript pushes events to the listeners that script keeps.
 */
#include "shell/bridge.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "shell/app_config.hpp"

namespace parlette::shell {
namespace {

using json = nlohmann::json;

constexpr std::array<ArgDef, 1> kSecretSetArgs{{{"value", ArgType::Text, true}}};
constexpr std::array<ArgDef, 4> kNotifyArgs{{{"title", ArgType::Text, true},
                                             {"body", ArgType::Text, true},
                                             {"link", ArgType::Text, false},
                                             {"tag", ArgType::Text, false}}};
constexpr std::array<ArgDef, 1> kBadgeArgs{{{"count", ArgType::UInt32, true}}};
constexpr std::array<ArgDef, 1> kOpenArgs{{{"url", ArgType::Text, true}}};

// Argument lists are static arrays seen through spans, so the table owns no data; {} gives an
// empty span to commands without arguments.
constexpr std::array<CommandDef, 10> kCommands{{
    {"shell_config", {}},
    {"secret_get", {}},
    {"secret_set", kSecretSetArgs},
    {"secret_delete", {}},
    {"shell_ready", {}},
    {"notify_show", kNotifyArgs},
    {"badge_set", kBadgeArgs},
    {"open_external", kOpenArgs},
    {"update_apply", {}},
    {"crash_take", {}},
}};

// nlohmann keeps unsigned, signed and floating numbers apart, so each kind is range checked on its
// own: 4294967295 passes, 4294967296 and -1 fail, 3.0 passes and 2.5 fails.
bool fitsUInt32(const json& v) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return n >= 0 && n <= std::numeric_limits<std::uint32_t>::max();
  }
  if (v.is_number_float()) {
    // JavaScript sends 3.0 as 3; anything with a fraction, or out of range, is refused.
    const double d = v.get<double>();
    return std::isfinite(d) && d >= 0 && d <= std::numeric_limits<std::uint32_t>::max() &&
           std::floor(d) == d;
  }
  return false;
}

}  // namespace

std::span<const CommandDef> bridgeCommands() { return kCommands; }

const CommandDef* findCommand(std::string_view name) {
  for (const CommandDef& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Each '_' becomes '-', so permissionId(true, "secret_set") gives "allow-secret-set".
std::string permissionId(bool allow, std::string_view command) {
  std::string id = allow ? "allow-" : "deny-";
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

ParsedMessage parseBridgeMessage(std::string_view text) {
  // Parsing without exceptions yields a discarded value on bad JSON, which is tested on the next
  // line instead of caught.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return {std::nullopt, "bridge: malformed message"};
  BridgeMessage m;
  // A missing or non-string token leaves token empty, and callerAllowed then refuses it because
  // the expected token must be non-empty for a match.
  if (auto it = doc.find("token"); it != doc.end() && it->is_string()) m.token = *it;
  auto cmd = doc.find("command");
  if (cmd == doc.end() || !cmd->is_string()) return {std::nullopt, "bridge: missing command name"};
  m.command = *cmd;
  auto args = doc.find("args");
  if (args == doc.end() || args->is_null()) {
    m.argsJson = "{}";
  } else if (args->is_object()) {
    // The args object is written back compactly; the replace handler puts U+FFFD in place of
    // invalid UTF-8 instead of throwing.
    m.argsJson = args->dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    return {std::nullopt, "bridge: arguments must be an object"};
  }
  return {std::move(m), {}};
}

bool callerAllowed(const platform::BridgeCaller& caller, std::string_view sentToken,
                   std::string_view expectedToken) {
  if (caller.windowLabel != kMainWindowLabel) return false;
  // The page must be at the app origin itself: "parlette-app://localhost" then "/" or the end.
  const std::string_view url = caller.pageUrl;
  if (!url.starts_with(kAppOrigin)) return false;
  if (url.size() > kAppOrigin.size() && url[kAppOrigin.size()] != '/') return false;
  return !expectedToken.empty() && sentToken == expectedToken;
}

// Only the arguments the definition lists are walked, so extra keys are never looked at. A null
// value counts as absent, and the first failing argument in definition order supplies the error
// text.
std::optional<std::string> checkArguments(const CommandDef& command, const json& args) {
  for (const ArgDef& arg : command.args) {
    auto it = args.find(arg.name);
    const bool absent = it == args.end() || it->is_null();
    const std::string name(arg.name);
    if (absent) {
      if (arg.required) return "invalid args: missing required argument `" + name + "`";
      continue;
    }
    switch (arg.type) {
      case ArgType::Text:
        if (!it->is_string()) return "invalid args: `" + name + "` must be a string";
        break;
      case ArgType::UInt32:
        if (!fitsUInt32(*it)) {
          return "invalid args: `" + name + "` must be an integer from 0 to 4294967295";
        }
        break;
    }
  }
  return std::nullopt;
}

// valueJson is inserted verbatim and must already be valid JSON: successReply("null") gives
// {"ok":true,"value":null}.
std::string successReply(std::string_view valueJson) {
  std::string out = R"({"ok":true,"value":)";
  out += valueJson;
  out += "}";
  return out;
}

std::string failureReply(std::string_view text) {
  // ordered_json keeps "ok" ahead of "error", and the replace handler keeps invalid UTF-8 in the
  // text from throwing.
  nlohmann::ordered_json out;
  out["ok"] = false;
  out["error"] = std::string(text);
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string pageRuntimeScript(std::string_view token) {
  // Captures the message handler at document start, so page code replacing window.webkit later
  // changes nothing; the token lives only in this closure.
  std::string s = R"JS((() => {
  "use strict";
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, "__PARLETTE_SHELL__")) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parlette;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const token = )JS";
  // The token is written as a JSON string literal, which is also a valid JavaScript string, so it
  // arrives quoted and escaped.
  s += json(std::string(token)).dump();
  s += R"JS(;
  const listeners = new Map();
  const invoke = (command, args) => {
    let text;
    try {
      text = JSON.stringify({ token, command: String(command), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject("invalid args: not serializable");
    }
    return Promise.resolve(post(text)).then((raw) => {
      const reply = JSON.parse(String(raw));
      if (reply.ok) return reply.value;
      throw String(reply.error);
    });
  };
  const listen = (event, handlerFn) => {
    const name = String(event);
    if (typeof handlerFn !== "function") return Promise.reject("listen: handler must be a function");
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => handlerFn(payload);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  };
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn(payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  const bridge = { invoke, listen };
  Object.defineProperty(bridge, "__deliver", { value: deliver });
  Object.freeze(bridge);
  Object.defineProperty(window, "__PARLETTE_SHELL__", { value: bridge, enumerable: false, writable: false, configurable: false });
})();)JS";
  return s;
}

std::string eventScript(std::string_view event, std::string_view payloadJson) {
  // The event name is quoted through JSON, but payloadJson goes in as is and must be a JSON value.
  // When the runtime was never installed, the script does nothing.
  std::string s = "(()=>{const b=window.__PARLETTE_SHELL__;if(b&&b.__deliver)b.__deliver(";
  s += json(std::string(event)).dump();
  s += ",";
  s += payloadJson;
  s += ");})();";
  return s;
}

std::string newBridgeToken() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Each character uses the low four bits of one random_device draw, giving 32 hex digits.
  for (int i = 0; i < 32; ++i) token.push_back(kHex[rd() & 0xF]);
  return token;
}

}  // namespace parlette::shell
