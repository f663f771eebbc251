/*
 * Tests the update pieces that need no network: version parsing and ordering, manifest parsing in
 * its flat and per-platform forms, minisign key and signature parsing, and UpdateService.
 * UpdateService runs with a scripted HTTP client and a launcher that starts nothing. ScriptedHttp
 * answers from a URL map and records each request, so a test can change the served manifest
 * between checkOnce calls. Events collects what the service reports through its hooks. Together
 * they show which outcomes are only logged, which are reported with a kind, and that apply
 * consumes the pending update even when it fails.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "services/update/manifest.hpp"
#include "services/update/minisign.hpp"
#include "services/update/update_service.hpp"
#include "services/update/version_compare.hpp"

namespace parlette::services {
namespace {

TEST(SemVer, ParseAndOrder) {
  // These are refused: fewer or more than three numbers, a leading zero, a non-numeric part, a
  // leading 'v', and an empty or leading-zero prerelease identifier.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                          "v1.2.3", "1.2.3-01"}) {
    EXPECT_FALSE(parseSemVer(bad)) << bad;
  }
  // A prerelease sorts before its release. Numeric identifiers compare as numbers (beta.2 before
  // beta.11) and come before alphanumeric ones. A shorter identifier list comes first when its
  // prefix is equal. 0.2.0 sorts before 0.10.0.
  const std::vector<std::string> ascending = {
      "0.1.7-alpha", "0.1.7-alpha.1", "0.1.7-alpha.beta", "0.1.7-beta.2", "0.1.7-beta.11", "0.1.7",
      "0.1.8",       "0.2.0",         "0.10.0",           "1.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = parseSemVer(ascending[i]);
    const auto b = parseSemVer(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(compareSemVer(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compareSemVer(*b, *a), 0);
  }
  // Build metadata after '+' is ignored in comparison.
  EXPECT_EQ(compareSemVer(*parseSemVer("1.2.3+build.5"), *parseSemVer("1.2.3")), 0);
}

TEST(Manifest, DirectAndPerPlatformForms) {
  auto direct = parseManifest(
      R"({"version":"v0.2.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","url":"https://u/a","signature":"s"})",
      "linux-x86_64");
  ASSERT_TRUE(direct.ok());
  // The leading 'v' is stripped from the manifest version, unlike parseSemVer, which refuses it.
  EXPECT_EQ(direct->version, "0.2.0");
  EXPECT_EQ(direct->url, "https://u/a");
  auto platforms = parseManifest(
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"w"},"linux-x86_64":{"url":"https://u/l","signature":"l"}}})",
      "linux-x86_64");
  ASSERT_TRUE(platforms.ok());
  EXPECT_EQ(platforms->url, "https://u/l");
  // Each of these is refused with a Manifest error: not an object, no url or signature, no
  // version, no entry for this platform with no top-level url, or a url that is not a string.
  for (
      const char* bad :
      {"", "[]", "{\"version\":\"0.2.0\"}", "{\"url\":\"https://u\",\"signature\":\"s\"}",
       R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"w"}}})",
       "{\"version\":\"0.2.0\",\"url\":5,\"signature\":\"s\"}"}) {
    auto r = parseManifest(bad, "linux-x86_64");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind, UpdateErrorKind::Manifest);
  }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
  EXPECT_FALSE(parseMinisignPublicKey("").ok());
  EXPECT_FALSE(parseMinisignPublicKey("not base64 at all!").ok());
  EXPECT_FALSE(parseMinisignPublicKey("untrusted comment: x\nAAAA\n").ok());
  // A well-formed key line: "Ed", 8 id bytes, 32 key bytes.
  const std::string keyLine = "RWQBAgMEBQYHCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  auto key = parseMinisignPublicKey(keyLine);
  ASSERT_TRUE(key.ok()) << key.error().text;
  EXPECT_EQ(key->keyId[0], 1);
  // Empty, unstructured and undecodable signatures are all refused against a well-formed key.
  for (const char* sig : {"", "garbage", "untrusted comment: a\nxx\ntrusted comment: b\nyy\n"}) {
    EXPECT_FALSE(verifyMinisign("data", sig, key.value()).ok()) << sig;
  }
  // The version is found after "version:" even after other fields. An empty value counts as no
  // version.
  EXPECT_EQ(signedVersion("timestamp:1\tfile:a version:0.2.0"), "0.2.0");
  EXPECT_EQ(signedVersion("timestamp:1\tfile:a"), std::nullopt);
  EXPECT_EQ(signedVersion("version:"), std::nullopt);
}

// Answers only URLs in responses. Any other URL is a Transport failure "refused". The size limit
// is ignored.
class ScriptedHttp : public HttpClient {
 public:
  std::map<std::string, HttpResponse> responses;
  std::vector<std::string> requested;
  Result<HttpResponse, UpdateError> get(const std::string& url, std::size_t) override {
    requested.push_back(url);
    auto it = responses.find(url);
    if (it == responses.end()) return UpdateError{UpdateErrorKind::Transport, "refused"};
    return it->second;
  }
};

// stage returns a fixed path and start only counts calls, so a test can prove nothing was started.
class NoLauncher : public InstallerLauncher {
 public:
  int starts = 0;
  Result<std::filesystem::path, Failure> stage(const std::string&, std::string_view) override {
    return std::filesystem::path("/nonexistent/installer");
  }
  Result<Unit, Failure> start(const std::filesystem::path&) override {
    ++starts;
    return Unit{};
  }
};

struct Events {
  std::vector<std::string> logs, updates, errors;
  int clean = 0, unclean = 0, restarts = 0;
  UpdateService::Hooks hooks() {
    return {[this](std::string_view l) { logs.emplace_back(l); },
            [this](const std::string& v) { updates.push_back(v); },
            [this](const std::string& k, const std::string& d) { errors.push_back(k + "/" + d); },
            [this] { ++clean; },
            [this] { ++unclean; },
            [this] { ++restarts; }};
  }
};

// Same and older versions yield no offer and no log. Version 0.1.8 is offered once. Its apply then
// fails, because "s" is not a minisign signature, and starts nothing.
TEST(UpdateService, CheckFindsOnlyNewerVersionsAndApplyTakesItOnce) {
  auto http = std::make_shared<ScriptedHttp>();
  auto launcher = std::make_shared<NoLauncher>();
  Events ev;
  UpdateSettings settings{"https://u.example/parlette/latest/{{target}}-{{arch}}.json",
                          "RWQBAgMEBQYHCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "0.1.7",
                          "linux", "x86_64"};
  const std::string manifestUrl = "https://u.example/parlette/latest/linux-x86_64.json";
  UpdateService service(http, launcher, settings, ev.hooks());
  // apply before any check has nothing pending.
  EXPECT_EQ(service.apply().error().text, "update: none pending");

  http->responses[manifestUrl] = {200,
                                  R"({"version":"0.1.7","url":"https://u/a","signature":"s"})"};
  service.checkOnce();
  http->responses[manifestUrl] = {200,
                                  R"({"version":"0.1.6","url":"https://u/a","signature":"s"})"};
  service.checkOnce();
  EXPECT_TRUE(ev.updates.empty());
  EXPECT_TRUE(ev.logs.empty());
  EXPECT_EQ(http->requested.front(), manifestUrl);

  http->responses[manifestUrl] = {200,
                                  R"({"version":"0.1.8","url":"https://u/a","signature":"s"})"};
  service.checkOnce();
  EXPECT_EQ(ev.updates, std::vector<std::string>{"0.1.8"});
  EXPECT_EQ(ev.logs.back(), "update available: 0.1.8");
  http->responses["https://u/a"] = {200, "installer"};
  EXPECT_EQ(service.apply().error().text, "update: malformed signature");
  EXPECT_EQ(service.apply().error().text, "update: none pending");
  EXPECT_EQ(launcher->starts, 0);
  EXPECT_EQ(ev.clean + ev.unclean + ev.restarts, 0);
}

TEST(UpdateService, FailuresAreLoggedAndReportedByKind) {
  auto http = std::make_shared<ScriptedHttp>();
  Events ev;
  UpdateSettings settings{"not a url", "k", "0.1.7", "linux", "x86_64"};
  {
    UpdateService service(http, std::make_shared<NoLauncher>(), settings, ev.hooks());
    service.checkOnce();
  }
  settings.endpointTemplate = "https://u.example/m.json";
  UpdateService service(http, std::make_shared<NoLauncher>(), settings, ev.hooks());
  service.checkOnce();  // transport failure: logged, never reported
  http->responses["https://u.example/m.json"] = {503, "busy"};
  service.checkOnce();
  http->responses["https://u.example/m.json"] = {200, "{oops"};
  service.checkOnce();
  EXPECT_EQ(ev.logs, (std::vector<std::string>{
                         "update check failed: the update endpoint is not a URL",
                         "update check failed: refused",
                         "update check failed: manifest request failed with status: 503",
                         "update check failed: the manifest is not a JSON object"}));
  // The transport failure appears in logs only. An Endpoint or Manifest error carries an empty
  // detail, and Network carries the status.
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"Endpoint/", "Network/503", "Manifest/"}));
}

}  // namespace
}  // namespace parlette::services
