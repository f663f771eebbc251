#pragma once
// The page bridge's contract: the ten commands and their arguments, the permission rule, the
// wire form of messages and replies, and the page-side runtime the shell injects.
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace parlette::shell {

enum class ArgType { Text, UInt32 };

struct ArgDef {
  std::string_view name;
  ArgType type;
  bool required;
};

struct CommandDef {
  std::string_view name;
  std::span<const ArgDef> args;
};

// The ten commands, in registration order.
std::span<const CommandDef> bridgeCommands();
const CommandDef* findCommand(std::string_view name);
// "allow-badge-set", "deny-badge-set", ...
std::string permissionId(bool allow, std::string_view command);

inline constexpr std::string_view kBridgeHandlerName = "parlette";
inline constexpr std::string_view kNotAllowed = "not_allowed";

// A message as the page-side runtime posts it: {"token","command","args"}.
struct BridgeMessage {
  std::string token;
  std::string command;
  std::string argsJson;  // an object (absent or null args become {})
};
// The parsed message, or the error text for a malformed one.
struct ParsedMessage {
  std::optional<BridgeMessage> message;
  std::string error;
};
ParsedMessage parseBridgeMessage(std::string_view text);

// Only the page of the window "main", loaded from the app origin, through the runtime injected
// into its top frame (which alone knows the token), may call anything.
bool callerAllowed(const platform::BridgeCaller& caller, std::string_view sentToken,
                   std::string_view expectedToken);

// nullopt when the arguments fit the command; else the error text naming the argument.
std::optional<std::string> checkArguments(const CommandDef& command, const nlohmann::json& args);

// The reply wire form the runtime understands.
// valueJson is the result already in JSON text, so key order survives.
std::string successReply(std::string_view valueJson);
std::string failureReply(std::string_view text);

// The page-side runtime: defines the global marker with invoke and listen.
std::string pageRuntimeScript(std::string_view token);
// The script that hands one event to the runtime's listeners.
std::string eventScript(std::string_view event, std::string_view payloadJson);

// A fresh random token for one run.
std::string newBridgeToken();

}  // namespace parlette::shell
