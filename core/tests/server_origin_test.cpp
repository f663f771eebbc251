/*
 * Tests parseServerOrigin, the host-name rules and the configuration loaders. Accepted text is
 * trimmed of Unicode white space and lower-cased, and loses its default port, leading port zeros
 * and a lone trailing slash. The API and WebSocket bases are built from that canonical origin.
 * Refused text reports one ConfigError kind, and the table pins which check wins when several
 * fail. loadServerConfigFrom falls back to a default only when the environment text is absent,
 * blank or not UTF-8.
 */
#include "parlette/server_origin.hpp"

#include <gtest/gtest.h>

namespace parlette {
namespace {

// The API base is always origin + "/api", so each case stores only the origin and the WebSocket
// base.
struct Accepted {
  std::string in;
  std::string origin;
  std::string ws;
};

TEST(ServerOrigin, AcceptsAndCanonicalizes) {
  const Accepted cases[] = {
      {"  HTTPS://Chat.Example.COM:443/ \n", "https://chat.example.com",
       "wss://chat.example.com/events"},
      {"\u3000https://example.com\u00a0", "https://example.com", "wss://example.com/events"},
      {"https://example.com:8443", "https://example.com:8443", "wss://example.com:8443/events"},
      {"https://example.com:0443", "https://example.com", "wss://example.com/events"},
      {"http://localhost:8080", "http://localhost:8080", "ws://localhost:8080/events"},
      {"http://LOCALHOST:8080", "http://localhost:8080", "ws://localhost:8080/events"},
      {"http://127.0.0.1:80", "http://127.0.0.1", "ws://127.0.0.1/events"},
      {"http://127.0.0.1:00080/", "http://127.0.0.1", "ws://127.0.0.1/events"},
      {"http://[::1]", "http://[::1]", "ws://[::1]/events"},
      {"http://[::1]:8787", "http://[::1]:8787", "ws://[::1]:8787/events"},
      {"https://[2001:DB8::1]:443", "https://[2001:db8::1]", "wss://[2001:db8::1]/events"},
      {"https://a-b.c1.example", "https://a-b.c1.example", "wss://a-b.c1.example/events"},
      {"https://x:65535", "https://x:65535", "wss://x:65535/events"},
  };
  for (const auto& c : cases) {
    const auto r = parseServerOrigin(c.in);
    // ASSERT stops at the first refused input and prints its error name.
    ASSERT_TRUE(r.ok()) << c.in << " -> " << name(r.error());
    EXPECT_EQ(r->serverOrigin, c.origin) << c.in;
    EXPECT_EQ(r->apiBase, c.origin + "/api") << c.in;
    EXPECT_EQ(r->wsBase, c.ws) << c.in;
  }
}

TEST(ServerOrigin, RefusesWithTheFirstFailingKind) {
  const std::string label64(64, 'a');
  const std::pair<std::string, ConfigError> cases[] = {
      {"", ConfigError::Empty},
      {" \t\u2028 ", ConfigError::Empty},
      {"example.com", ConfigError::BadScheme},
      {"ftp://example.com", ConfigError::BadScheme},
      {"https:/example.com", ConfigError::BadScheme},
      {"httpss://example.com", ConfigError::BadScheme},
      {"\xFFhttps://example.com", ConfigError::BadScheme},
      {"http://example.com", ConfigError::Insecure},
      {"http://[0:0:0:0:0:0:0:1]", ConfigError::Insecure},
      {"http://127.0.0.2:8080", ConfigError::Insecure},
      {"http://localhost.:8080", ConfigError::BadHost},
      {"https://", ConfigError::BadHost},
      {"https://:443", ConfigError::BadHost},
      {"https://bad_host", ConfigError::BadHost},
      {"https://-a.example", ConfigError::BadHost},
      {"https://a-.example", ConfigError::BadHost},
      {"https://a..example", ConfigError::BadHost},
      {"https://example.com.", ConfigError::BadHost},
      {"https://" + label64 + ".com", ConfigError::BadHost},
      {"https://ex\u00e4mple.com", ConfigError::BadHost},
      {"https://ex\xFFmple.com", ConfigError::BadHost},
      {"https://[::1%25eth0]", ConfigError::BadHost},
      {"https://[::1]x", ConfigError::BadHost},
      {"https://[::1]]:80", ConfigError::BadHost},
      {"https://[]", ConfigError::BadHost},
      {"https://[::1", ConfigError::BadHost},
      {"https://[g::1]", ConfigError::BadHost},
      {"https://example.com:", ConfigError::BadPort},
      {"https://example.com:0", ConfigError::BadPort},
      {"https://example.com:65536", ConfigError::BadPort},
      {"https://example.com:+443", ConfigError::BadPort},
      {"https://example.com:-1", ConfigError::BadPort},
      {"https://example.com:99999999999999999999", ConfigError::BadPort},
      {"https://[::1]:", ConfigError::BadPort},
      {"https://user@example.com", ConfigError::HasUserinfo},
      {"https://user@example.com/path", ConfigError::HasUserinfo},
      {"http://user:pw@localhost", ConfigError::HasUserinfo},
      {"https://example.com/api", ConfigError::HasPath},
      {"https://example.com//", ConfigError::HasPath},
      {"https://example.com/a?b", ConfigError::HasPath},
      {"https://example.com?x=1", ConfigError::HasQuery},
      {"https://example.com/?x=1", ConfigError::HasQuery},
      {"https://example.com#top", ConfigError::HasFragment},
      {"https://example.com/#top", ConfigError::HasFragment},
      {"https://bad_host/?x", ConfigError::HasQuery},  // the rest is checked before the host
  };
  for (const auto& [in, kind] : cases) {
    const auto r = parseServerOrigin(in);
    ASSERT_FALSE(r.ok()) << in;
    // Comparing names gives readable output when the kinds differ.
    EXPECT_EQ(name(r.error()), name(kind)) << in;
  }
}

TEST(ServerOrigin, HostNameRule) {
  EXPECT_TRUE(isValidHostName("127.0.0.1"));
  // A 63-byte label is the longest allowed; a dotted IPv4 address also passes the host-name rule.
  EXPECT_TRUE(isValidHostName(std::string(63, 'a') + ".b"));
  std::string longest;
  while (longest.size() < 253) longest += longest.empty() ? "a" : ".a";
  EXPECT_EQ(longest.size(), 253U);
  EXPECT_TRUE(isValidHostName(longest));
  EXPECT_FALSE(isValidHostName(longest + "a"));
  EXPECT_FALSE(isValidHostName(""));
  EXPECT_FALSE(isValidHostName("."));
  EXPECT_TRUE(isLoopbackHost("[::1]"));
  EXPECT_FALSE(isLoopbackHost("LOCALHOST"));  // callers lower-case first
}

TEST(ServerOrigin, EnvironmentFallsBackToTheDefault) {
  const std::string def = "https://default.example";
  EXPECT_EQ(loadServerConfigFrom("https://env.example", def)->serverOrigin, "https://env.example");
  // Blank, absent or ill-formed environment text all select the default.
  EXPECT_EQ(loadServerConfigFrom(" \t ", def)->serverOrigin, "https://default.example");
  EXPECT_EQ(loadServerConfigFrom(std::nullopt, def)->serverOrigin, "https://default.example");
  EXPECT_EQ(loadServerConfigFrom("https://env\xFF.example", def)->serverOrigin,
            "https://default.example");
  // A non-blank value that is refused is reported as an error and is not replaced by the default.
  const auto bad = loadServerConfigFrom("ftp://env.example", def);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), ConfigError::BadScheme);
  // When both the value and the default are blank, the error is Missing.
  const auto missing = loadServerConfigFrom(" ", "  ");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(name(missing.error()), "Missing");
  EXPECT_FALSE(compiledDefaultServer().empty());
}

TEST(ServerOrigin, ReadsTheEnvironmentVariable) {
  // The value is trimmed and its trailing slash dropped, just as parseServerOrigin does.
  ASSERT_EQ(setenv("PARLETTE_SERVER", " https://from-env.example/ ", 1), 0);
  const auto r = loadServerConfig();
  // Unset before asserting, so an early ASSERT return cannot leave the variable set for later
  // tests.
  unsetenv("PARLETTE_SERVER");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->serverOrigin, "https://from-env.example");
}

}  // namespace
}  // namespace parlette
