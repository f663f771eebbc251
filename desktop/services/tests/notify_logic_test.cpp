/*
 * Tests the notification helpers and the Notifier that sits on a backend: text cleaning with a
 * length limit, the unread label, the language choice, and the Notifier's show, link and badge
 * paths. The Notifier gets a fake backend that records every call, a link slot, an unread counter
 * and hooks for the clock, the log and the language, so each test controls time and language by
 * changing fixture fields. Both environment switches are cleared before and after every test, so a
 * setenv in one test cannot reach the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "services/notify/notification_text.hpp"
#include "services/notify/notifier.hpp"

namespace parlette::services {
namespace {

// Each case gives an input, a limit in characters and the expected text. The limit counts code
// points, and the ellipsis counts toward it: four 3-byte Korean characters with limit 3 keep two
// and add the ellipsis. 241 'a' with limit 240 keeps 239 and adds one ellipsis, while 240 'a' stay
// as they are. In the 238 'a' plus "  bb" case, collapsing gives 241 characters; cutting to 239
// leaves a trailing space, which is dropped before the ellipsis. Controls and whitespace-only
// input give an empty string, and an invalid byte becomes the replacement character.
TEST(CleanNotificationText, Cases) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"hello", 80, "hello"},
      {"  \t\x01\x7f \n ", 240, ""},
      {"a  \n\tb", 80, "a b"},
      {"ev\u202eil\u200b name", 80, "evil name"},
      {"x\u00a0\u3000y\u2028z", 80, "x y z"},
      {"\xef\xbb\xbftrimmed\xc2\x85", 80, "trimmed"},
      {"bad \xff byte", 80, "bad \uFFFD byte"},
      {std::string(240, 'a'), 240, std::string(240, 'a')},
      {std::string(241, 'a'), 240, std::string(239, 'a') + "\u2026"},
      {std::string(238, 'a') + "  bb", 240, std::string(238, 'a') + "\u2026"},
      {"\uD55C\uAE00\uD55C\uAE00", 3, "\uD55C\uAE00\u2026"},
  };
  // Streaming c.in makes a failure print the input of the case that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(cleanNotificationText(c.in, c.max), c.out) << c.in;
  }
}

// A count of 0 gives the bare name in either language. Counts above 99 are capped, so 250 shows as
// "99+". The Korean form puts the count after the words.
TEST(UnreadLabel, EnglishAndKorean) {
  EXPECT_EQ(unreadLabel(false, 0), "Parlette");
  EXPECT_EQ(unreadLabel(true, 0), "Parlette");
  EXPECT_EQ(unreadLabel(false, 5), "Parlette \u2014 5 unread");
  EXPECT_EQ(unreadLabel(false, 99), "Parlette \u2014 99 unread");
  EXPECT_EQ(unreadLabel(false, 250), "Parlette \u2014 99+ unread");
  EXPECT_EQ(unreadLabel(true, 100), "Parlette \u2014 \uC548 \uC77D\uC74C 99+");
}

// Only the first entry decides. "ko" matches in any letter case when followed by '-', '_' or the
// end, so "kok" fails and "ko_KR.UTF-8" passes. An empty list gives false. trayTexts picks the
// tray menu texts by the same flag.
TEST(PrefersKorean, FirstLanguageDecides) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(prefersKorean(V{"ko"}));
  EXPECT_TRUE(prefersKorean(V{"KO-kr", "en"}));
  EXPECT_TRUE(prefersKorean(V{"ko_KR.UTF-8"}));
  EXPECT_FALSE(prefersKorean(V{"en_US", "ko"}));
  EXPECT_FALSE(prefersKorean(V{"kok"}));
  EXPECT_FALSE(prefersKorean(V{}));
  EXPECT_EQ(trayTexts(true).open, "Parlette \uC5F4\uAE30");
  EXPECT_EQ(trayTexts(false).quit, "Quit");
}

// Records each backend call in order. accept is what showNotification returns, so a test can make
// the platform refuse a notification.
class FakeBackend : public NotifyBackend {
 public:
  bool accept = true;
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::uint32_t> badges;
  std::vector<std::string> tooltips;
  bool showNotification(std::string_view t, std::string_view b) override {
    shown.emplace_back(t, b);
    return accept;
  }
  void setBadge(std::uint32_t c) override { badges.push_back(c); }
  void setTrayTooltip(std::string_view t) override { tooltips.emplace_back(t); }
};

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PARLETTE_NO_NOTIFY");
    unsetenv("PARLETTE_NOTIFY_PRETEND");
  }
  // TearDown reuses SetUp, so switches set by a test are removed even when that test fails partway
  // through.
  void TearDown() override { SetUp(); }
  FakeBackend backend;
  NotifyLinkSlot slot;
  UnreadCount unread;
  // The fake clock, in the same unit as kNotifyLinkExpiryMs. Tests advance it to reach or pass the
  // link expiry.
  std::int64_t now = 1000;
  // Read through the third hook on every call, so changing it mid-test changes only the labels
  // made after the change.
  bool korean = false;
  std::vector<std::string> logs;
  // Declared last because members are built in declaration order, so backend, slot and unread
  // already exist when the Notifier takes them.
  Notifier notifier{
      backend, slot, unread,
      Notifier::Hooks{[this] { return now; }, [this](std::string_view l) { logs.emplace_back(l); },
                      [this] { return korean; }}};
};

constexpr const char* kConv = "parlette://c/ws1/conv1";

TEST_F(NotifierTest, ShowsCleanedTextsAndRemembersConversationLinkOnce) {
  // An empty title falls back to "Parlette". The log counts characters after cleaning: 8 for
  // "Parlette" and 8 for "hi there".
  EXPECT_TRUE(notifier.show("", "hi\tthere", kConv, "conv1"));
  ASSERT_EQ(backend.shown.size(), 1u);
  EXPECT_EQ(backend.shown[0].first, "Parlette");
  EXPECT_EQ(backend.shown[0].second, "hi there");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], std::string("notification requested title_chars=8 body_chars=8 link=") +
                         kConv + " shown=true");
  // A link exactly kNotifyLinkExpiryMs old is still offered. The next test shows that 1000 more is
  // too old.
  now += kNotifyLinkExpiryMs;
  EXPECT_EQ(notifier.takeLinkOnFocus(), std::optional<std::string>(kConv));
  EXPECT_EQ(notifier.takeLinkOnFocus(), std::nullopt);  // only once
}

TEST_F(NotifierTest, ExpiredInviteAndFailedLinksAreNotOffered) {
  EXPECT_TRUE(notifier.show("t", "b", kConv, std::nullopt));
  // The link is older than the limit, so focus offers nothing.
  now += kNotifyLinkExpiryMs + 1000;
  EXPECT_EQ(notifier.takeLinkOnFocus(), std::nullopt);

  EXPECT_TRUE(notifier.show("t", "b", kConv, std::nullopt));
  // A later notification with an invitation link clears the earlier link.
  EXPECT_TRUE(notifier.show("t", "b", "parlette://invite/abcdefghijklmnop", std::nullopt));
  EXPECT_NE(logs.back().find(" link=none shown=true"), std::string::npos) << logs.back();
  EXPECT_EQ(notifier.takeLinkOnFocus(), std::nullopt);

  // When the backend refuses, show returns false, the log records shown=false, and no link is
  // kept.
  backend.accept = false;
  EXPECT_FALSE(notifier.show("t", "b", kConv, std::nullopt));
  EXPECT_NE(logs.back().find("shown=false"), std::string::npos);
  EXPECT_EQ(notifier.takeLinkOnFocus(), std::nullopt);
}

TEST_F(NotifierTest, EnvironmentSwitchesAreReadAtEveryCall) {
  // The switches are set to an empty value, so only their presence matters. NO_NOTIFY makes show
  // return false without writing any log.
  setenv("PARLETTE_NO_NOTIFY", "", 1);
  EXPECT_FALSE(notifier.show("t", "b", kConv, std::nullopt));
  EXPECT_TRUE(logs.empty());
  unsetenv("PARLETTE_NO_NOTIFY");
  setenv("PARLETTE_NOTIFY_PRETEND", "", 1);
  // PRETEND reports success without calling the backend, yet still stores the link for focus.
  EXPECT_TRUE(notifier.show("t", "b", kConv, std::nullopt));
  EXPECT_TRUE(backend.shown.empty());
  EXPECT_EQ(notifier.takeLinkOnFocus(), std::optional<std::string>(kConv));
  EXPECT_FALSE(notifier.show("t", " \x01 ", kConv, std::nullopt));  // empty body: nothing
  // Only the PRETEND call logged. The body that cleans to nothing was refused before any log.
  EXPECT_EQ(logs.size(), 1u);
}

TEST_F(NotifierTest, BadgeStoresCountAndFollowsLanguage) {
  // The backend receives the raw count (250, uncapped). The tooltip uses the capped label in the
  // language of the moment. unread keeps the last count set.
  notifier.setBadge(5);
  korean = true;
  notifier.setBadge(250);
  notifier.setBadge(0);
  EXPECT_EQ(unread.get(), 0u);
  EXPECT_EQ(backend.badges, (std::vector<std::uint32_t>{5, 250, 0}));
  EXPECT_EQ(backend.tooltips,
            (std::vector<std::string>{"Parlette \u2014 5 unread",
                                      "Parlette \u2014 \uC548 \uC77D\uC74C 99+", "Parlette"}));
}

}  // namespace
}  // namespace parlette::services
