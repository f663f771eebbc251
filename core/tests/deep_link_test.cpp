/*
 * Checks deep-link parsing, formatting and redaction against shared test vectors in
 * deep-links.json. Each accepted text must parse to the expected record, format to its canonical
 * form, redact to the listed text and parse back unchanged. Each refused text must fail with the
 * error it names.
 */
#include "parlette/deep_link.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace parlette {
namespace {

nlohmann::json loadVectors() {
  std::ifstream in(std::string(PARLETTE_TESTDATA) + "/deep-links.json");
  return nlohmann::json::parse(in);
}

// Builds the expected link from the vector's "kind". Any kind other than invite or login is a
// conversation link, whose messageId is optional; null in the JSON means none.
DeepLink recordFrom(const nlohmann::json& r) {
  const std::string kind = r.at("kind");
  if (kind == "invite") return InviteLink{r.at("token")};
  if (kind == "login") return LoginLink{r.at("userCode"), r.at("proof")};
  ConversationLink c{r.at("workspaceId"), r.at("conversationId"), std::nullopt};
  if (!r.at("messageId").is_null()) c.messageId = r.at("messageId").get<std::string>();
  return c;
}

TEST(DeepLink, SharedVectorsAccepted) {
  const auto vectors = loadVectors();
  // The minimum counts keep an emptied or truncated vector file from passing without checking
  // anything.
  ASSERT_GE(vectors.at("accepted").size(), 5U);
  for (const auto& v : vectors.at("accepted")) {
    const std::string text = v.at("text");
    const auto parsed = parseDeepLink(text);
    ASSERT_TRUE(parsed.ok()) << text << " -> " << name(parsed.error());
    const DeepLink expected = recordFrom(v.at("record"));
    EXPECT_EQ(parsed.value(), expected) << text;
    EXPECT_EQ(deepLinkKind(parsed.value()), v.at("record").at("kind").get<std::string>());
    EXPECT_EQ(formatDeepLink(parsed.value()), v.at("canonical").get<std::string>()) << text;
    EXPECT_EQ(redactDeepLink(parsed.value()), v.at("redacted").get<std::string>()) << text;
    // The canonical form must parse back to the same record.
    const auto again = parseDeepLink(formatDeepLink(parsed.value()));
    ASSERT_TRUE(again.ok()) << text;
    EXPECT_EQ(again.value(), expected) << text;
  }
}

TEST(DeepLink, SharedVectorsRefused) {
  const auto vectors = loadVectors();
  ASSERT_GE(vectors.at("refused").size(), 9U);
  for (const auto& v : vectors.at("refused")) {
    const std::string text = v.at("text");
    const auto parsed = parseDeepLink(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(name(parsed.error()), v.at("error").get<std::string>()) << v.at("note");
  }
}

// Invite tokens and login proofs must never appear in redacted text, while the login user code
// stays visible.
TEST(DeepLink, RedactionNeverShowsSecrets) {
  const std::string token = "SECRETtoken_123456";
  const std::string proof(40, 'Q');
  EXPECT_EQ(redactDeepLink(InviteLink{token}).find("SECRET"), std::string::npos);
  const std::string login = redactDeepLink(LoginLink{"WXYZ", proof});
  EXPECT_EQ(login.find(proof), std::string::npos);
  EXPECT_NE(login.find("WXYZ"), std::string::npos);
}

TEST(DeepLink, InvalidUtf8AndBytesAreBadBytes) {
  // Covers an invalid UTF-8 byte, an embedded NUL (the length 17 keeps it in the string), and a
  // lone non-ASCII character with no link at all.
  for (const std::string& text : {std::string("parlette://c/w/\xFF"),
                                  std::string("parlette://c/w\0/c", 17), std::string("\xC3\xA9")}) {
    const auto parsed = parseDeepLink(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), DeepLinkError::BadBytes);
  }
}

}  // namespace
}  // namespace parlette
