/*
 * Tests the URL policies that decide which URLs are the app's own pages, which may be opened
 * externally and which may be downloaded. Each policy is tested with a table of URLs and the
 * expected yes or no.
 */
#include "parlette/link_policy.hpp"

#include <gtest/gtest.h>

namespace parlette {
namespace {

TEST(LinkPolicy, AppUrls) {
  struct Case {
    std::string url;
    std::optional<std::string> dev;
    bool allowed;
  };
  const Case cases[] = {
      {"about:blank", std::nullopt, true},
      {"about:blank#x", std::nullopt, false},
      {"", std::nullopt, false},
      {"parlette-app://localhost/", std::nullopt, true},
      {"PARLETTE-APP://LocalHost/index.html?x#y", std::nullopt, true},
      {"parlette-app://localhost:8080/", std::nullopt, false},
      {"parlette-app://evil.com/", std::nullopt, false},
      {"parlette-app://user@localhost/", std::nullopt, false},
      {"https://parlette-app.localhost/x", std::nullopt, true},
      {"http://parlette-app.localhost", std::nullopt, true},
      {"http://parlette-app.localhost:80/", std::nullopt, false},
      {"https://localhost/", std::nullopt, false},
      {"parlette-app://localhost/ x", std::nullopt, false},
      {"parlette-app://localhost/\xFF", std::nullopt, false},
      {"parlette-app:localhost", std::nullopt, false},
      {"http://localhost:5183/chat", "http://localhost:5183", true},
      {"HTTP://LOCALHOST:5183", "http://localhost:5183", true},
      {"http://localhost:5184/", "http://localhost:5183", false},
      {"https://localhost:5183/", "http://localhost:5183", false},
      {"http://a@localhost:5183/", "http://localhost:5183", false},
      {"http:///", "http://", false},   // a bare "http://" development origin is ignored
      {"http://x/", "http://x", true},  // 8 characters: long enough
      {"http://localhost:5183/", "http://localhost:5183/", false},
      {"http://localhost:5183/", "https://localhost:5183", false},
      {"http://localhost:5183/", "http://user@localhost:5183", false},
      {"http://localhost:5183/", "http://localhost:5183 ", false},
  };
  for (const auto& c : cases) {
    const auto dev = c.dev ? std::optional<std::string_view>(*c.dev) : std::nullopt;
    EXPECT_EQ(isAppUrl(c.url, dev), c.allowed) << c.url << " dev=" << c.dev.value_or("-");
  }
}

TEST(LinkPolicy, ExternalUrls) {
  // 18 characters of prefix plus 2030 "x" make exactly 2048.
  const std::string path2048 = "https://a.example/" + std::string(2048 - 18, 'x');
  ASSERT_EQ(path2048.size(), 2048U);
  // Only https with a host and no user part, or mailto with an address, is allowed. Up to 2048
  // characters pass and 2049 fail. Tabs, no-break spaces, U+2028, DEL, C1 controls and invalid
  // UTF-8 are refused, while an ordinary non-ASCII letter passes and "@" in the path is fine.
  const std::pair<std::string, bool> cases[] = {
      {"https://example.com", true},
      {"HTTPS://example.com/a?b#c", true},
      {"https://example.com:8443/x", true},
      {"mailto:someone@example.com", true},
      {"MailTo:someone@example.com?subject=hi", true},
      {"mailto:", false},
      {"mailto:?subject=hi", false},
      {"https://user@example.com/", false},
      {"https://user:pw@example.com/", false},
      {"https://example.com/@ok", true},
      {"https:example.com", false},
      {"https:///path", false},
      {"https://", false},
      {"http://example.com", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"parlette://c/w/c", false},
      {"no-scheme", false},
      {"", false},
      {path2048, true},
      {path2048 + "x", false},
      {"https://example.com/a\tb", false},
      {"https://example.com/a\u00a0b", false},
      {"https://example.com/a\u2028", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\xC2\x85", false},
      {"https://example.com/\xFF", false},
      {"https://example.com/caf\u00e9", true},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(isAllowedExternalUrl(url), allowed) << url;
  }
}

TEST(LinkPolicy, DownloadUrls) {
  struct Case {
    std::string url;
    std::optional<std::string> server;
    std::optional<std::string> dev;
    bool allowed;
  };
  const std::string s = "https://chat.example";
  // A server download must start byte for byte with the server origin followed by "/". Case
  // changes, an explicit port, a query right after the host, spaces or a longer host all fail, and
  // with no server, or an empty one, these URLs are refused. A lower-case "blob:" URL passes when
  // the rest is an app URL, about:blank or the development origin, but not when it is the chat
  // server.
  const Case cases[] = {
      {"https://chat.example/api/files/1", s, std::nullopt, true},
      {"https://chat.example/", s, std::nullopt, true},
      {"https://chat.example", s, std::nullopt, false},
      {"https://chat.example.evil/x", s, std::nullopt, false},
      {"https://chat.example:443/x", s, std::nullopt, false},
      {"https://chat.example?x", s, std::nullopt, false},
      {"HTTPS://chat.example/x", s, std::nullopt, false},  // byte for byte
      {"https://chat.example/a b", s, std::nullopt, false},
      {"https://chat.example/x", std::nullopt, std::nullopt, false},
      {"/x", std::string(), std::nullopt, false},
      {"blob:parlette-app://localhost/1234", std::nullopt, std::nullopt, true},
      {"blob:https://parlette-app.localhost/1234", s, std::nullopt, true},
      {"blob:https://chat.example/1234", s, std::nullopt, false},
      {"blob:http://localhost:5183/1", std::nullopt, "http://localhost:5183", true},
      {"BLOB:parlette-app://localhost/1", std::nullopt, std::nullopt, false},
      {"blob:about:blank", std::nullopt, std::nullopt, true},
      {"blob:parlette-app://localhost/\t", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto server = c.server ? std::optional<std::string_view>(*c.server) : std::nullopt;
    const auto dev = c.dev ? std::optional<std::string_view>(*c.dev) : std::nullopt;
    EXPECT_EQ(isAllowedDownloadUrl(c.url, server, dev), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace parlette
