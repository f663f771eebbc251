#include "parlette/deep_link.hpp"

#include <vector>

#include "parlette/text.hpp"

namespace parlette {

std::string_view name(DeepLinkError kind) {
  switch (kind) {
    case DeepLinkError::Empty:
      return "Empty";
    case DeepLinkError::TooLong:
      return "TooLong";
    case DeepLinkError::BadBytes:
      return "BadBytes";
    case DeepLinkError::BadScheme:
      return "BadScheme";
    case DeepLinkError::BadChars:
      return "BadChars";
    case DeepLinkError::BadShape:
      return "BadShape";
    case DeepLinkError::BadHost:
      return "BadHost";
    case DeepLinkError::BadToken:
      return "BadToken";
    case DeepLinkError::BadId:
      return "BadId";
  }
  return "Unknown";
}

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Relies on the variant's order: index 0 is invite, 1 is conversation, and any other is login.
std::string_view deepLinkKind(const DeepLink& link) {
  switch (link.index()) {
    case 0:
      return "invite";
    case 1:
      return "conversation";
    default:
      return "login";
  }
}

namespace {

constexpr std::string_view kScheme = "parlette";

bool isField(std::string_view s, std::size_t minLen, std::size_t maxLen) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  for (char c : s) {
    if (!isIdentifierChar(c)) return false;
  }
  return true;
}

}  // namespace

Result<DeepLink, DeepLinkError> parseDeepLink(std::string_view text) {
  if (text.empty()) return DeepLinkError::Empty;
  if (text.size() > kMaxDeepLinkBytes) return DeepLinkError::TooLong;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Only printable ASCII passes, so white space, control bytes and any UTF-8 are rejected here.
    if (b < 0x21 || b > 0x7E) return DeepLinkError::BadBytes;
  }
  const std::size_t sep = text.find("://");
  if (sep != kScheme.size() || !equalsIgnoreAsciiCase(text.substr(0, sep), kScheme)) {
    return DeepLinkError::BadScheme;
  }
  std::string_view rest = text.substr(sep + 3);
  for (char c : rest) {
    // Only identifier characters and "/" may follow, so "?", "#" and "%" give BadChars.
    if (c != '/' && !isIdentifierChar(c)) return DeepLinkError::BadChars;
  }
  // One trailing slash is allowed. "invite/x//" still leaves an empty segment, and an empty rest
  // gives one empty segment; both end as BadShape.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rest.find('/', start);
    const std::string_view segment = rest.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty()) return DeepLinkError::BadShape;
    segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  const std::string_view head = segments[0];
  if (head == "invite") {
    if (segments.size() != 2) return DeepLinkError::BadShape;
    if (!isField(segments[1], 16, 128)) return DeepLinkError::BadToken;
    return DeepLink{InviteLink{std::string(segments[1])}};
  }
  if (head == "c") {
    // Form: c/workspace/conversation with an optional message id, each 1-64 identifier characters.
    if (segments.size() != 3 && segments.size() != 4) return DeepLinkError::BadShape;
    for (std::size_t i = 1; i < segments.size(); ++i) {
      if (!isField(segments[i], 1, 64)) return DeepLinkError::BadId;
    }
    ConversationLink link{std::string(segments[1]), std::string(segments[2]), std::nullopt};
    if (segments.size() == 4) link.messageId = std::string(segments[3]);
    return DeepLink{std::move(link)};
  }
  if (head == "login") {
    if (segments.size() != 3) return DeepLinkError::BadShape;
    // A user code of 4-32 characters and a proof of 32-128.
    if (!isField(segments[1], 4, 32)) return DeepLinkError::BadId;
    if (!isField(segments[2], 32, 128)) return DeepLinkError::BadToken;
    return DeepLink{LoginLink{std::string(segments[1]), std::string(segments[2])}};
  }
  return DeepLinkError::BadHost;
}

std::string formatDeepLink(const DeepLink& link) {
  if (const auto* invite = std::get_if<InviteLink>(&link)) {
    return "parlette://invite/" + invite->token;
  }
  if (const auto* conv = std::get_if<ConversationLink>(&link)) {
    std::string out = "parlette://c/" + conv->workspaceId + "/" + conv->conversationId;
    if (conv->messageId) out += "/" + *conv->messageId;
    return out;
  }
  const auto& login = std::get<LoginLink>(link);
  return "parlette://login/" + login.userCode + "/" + login.proof;
}

// Conversation links hold no secret part and come back in full.
std::string redactDeepLink(const DeepLink& link) {
  if (std::holds_alternative<InviteLink>(link)) return "parlette://invite/<redacted>";
  if (const auto* login = std::get_if<LoginLink>(&link)) {
    return "parlette://login/" + login->userCode + "/<redacted>";
  }
  return formatDeepLink(link);
}

}  // namespace parlette
