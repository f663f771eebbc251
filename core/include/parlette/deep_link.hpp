#pragma once
// The one grammar of "parlette://" links: invitation, conversation and login links.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "parlette/result.hpp"

namespace parlette {

struct InviteLink {
  std::string token;  // 16-128 identifier characters
  bool operator==(const InviteLink&) const = default;
};
struct ConversationLink {
  std::string workspaceId;               // 1-64
  std::string conversationId;            // 1-64
  std::optional<std::string> messageId;  // 1-64 when present
  bool operator==(const ConversationLink&) const = default;
};
struct LoginLink {
  std::string userCode;  // 4-32
  std::string proof;     // 32-128
  bool operator==(const LoginLink&) const = default;
};
using DeepLink = std::variant<InviteLink, ConversationLink, LoginLink>;

enum class DeepLinkError {
  Empty,
  TooLong,
  BadBytes,
  BadScheme,
  BadChars,
  BadShape,
  BadHost,
  BadToken,
  BadId,
};
std::string_view name(DeepLinkError kind);

inline constexpr std::size_t kMaxDeepLinkBytes = 512;

// "invite", "conversation" or "login" (the page's `kind` value).
std::string_view deepLinkKind(const DeepLink& link);

Result<DeepLink, DeepLinkError> parseDeepLink(std::string_view text);
// Canonical text, lower-case scheme; parses back to the same record.
std::string formatDeepLink(const DeepLink& link);
// The text for logs: no invitation token, no login proof.
std::string redactDeepLink(const DeepLink& link);

// Identifier alphabet: A-Z, a-z, 0-9, "_", "-".
bool isIdentifierChar(char c);

}  // namespace parlette
