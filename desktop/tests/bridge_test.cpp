/*
 * Checks the bridge's pieces: the command table and permission ids, argument checks that name the
 * faulty argument, the caller check on window label, origin and token, message parsing, and the
 * JSON text of replies, events and the page runtime.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlette::shell {
namespace {

using json = nlohmann::json;

// permissionId joins allow- or deny- with the command name, its underscores turned into hyphens;
// an unregistered name such as window_close is not found.
TEST(Bridge, TenCommandsInRegistrationOrderWithTheirPermissionIds) {
  std::vector<std::string> names;
  for (const auto& c : bridgeCommands()) names.emplace_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "shell_config", "secret_get", "secret_set", "secret_delete", "shell_ready",
                       "notify_show", "badge_set", "open_external", "update_apply", "crash_take"}));
  EXPECT_EQ(permissionId(true, "badge_set"), "allow-badge-set");
  EXPECT_EQ(permissionId(false, "update_apply"), "deny-update-apply");
  EXPECT_EQ(findCommand("window_close"), nullptr);
}

TEST(Bridge, ArgumentCheckingNamesTheArgument) {
  struct Case {
    const char* command;
    const char* args;
    const char* errorMentions;  // nullptr: accepted
  };
  // count must be a whole number from 0 to 4294967295: 3.0 passes as integral, while 1.5, -1,
  // 4294967296, a string, null or a missing key are refused. Optional link and tag accept null but
  // not a number, and shell_config ignores any arguments.
  const Case cases[] = {
      {"badge_set", R"({"count":0})", nullptr},
      {"badge_set", R"({"count":4294967295})", nullptr},
      {"badge_set", R"({"count":3.0})", nullptr},
      {"badge_set", R"({"count":-1})", "`count`"},
      {"badge_set", R"({"count":1.5})", "`count`"},
      {"badge_set", R"({"count":4294967296})", "`count`"},
      {"badge_set", R"({"count":"3"})", "`count`"},
      {"badge_set", R"({})", "`count`"},
      {"badge_set", R"({"count":null})", "`count`"},
      {"secret_set", R"({"value":"t"})", nullptr},
      {"secret_set", R"({})", "`value`"},
      {"secret_set", R"({"value":7})", "`value`"},
      {"notify_show", R"({"title":"a","body":"b"})", nullptr},
      {"notify_show", R"({"title":"a","body":"b","link":null,"tag":null})", nullptr},
      {"notify_show", R"({"title":"a","body":"b","tag":1})", "`tag`"},
      {"notify_show", R"({"title":false,"body":"b"})", "`title`"},
      {"open_external", R"({"url":["x"]})", "`url`"},
      {"shell_config", R"({"anything":1})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto error = checkArguments(*findCommand(c.command), json::parse(c.args));
    if (c.errorMentions == nullptr) {
      EXPECT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.errorMentions), std::string::npos) << *error;
    }
  }
}

TEST(Bridge, OnlyTheMainWindowAtTheAppOriginWithTheTokenMayCall) {
  const std::string token = "t0k";
  struct Case {
    const char* label;
    const char* url;
    const char* sent;
    bool allowed;
  };
  // A caller passes only as the window labelled main, on the parlette-app scheme at host localhost
  // with no port, sending the expected token; a longer host, a port, another scheme or label, or a
  // wrong or empty token each fails.
  const Case cases[] = {
      {"main", "parlette-app://localhost/index.html", "t0k", true},
      {"main", "parlette-app://localhost", "t0k", true},
      {"main", "parlette-app://localhost/c/w/c", "", false},  // no runtime: a sub frame
      {"main", "parlette-app://localhost/index.html", "other", false},
      {"extra", "parlette-app://localhost/index.html", "t0k", false},
      {"main", "parlette-app://localhost.evil.example/", "t0k", false},
      {"main", "parlette-app://localhost:8080/", "t0k", false},
      {"main", "https://example.com/", "t0k", false},
      {"main", "parlette-foreign://localhost/index.html", "t0k", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.url + " " + c.sent);
    EXPECT_EQ(callerAllowed({c.label, c.url}, c.sent, token), c.allowed);
  }
  // Even when the sent and expected tokens are both empty the call is refused.
  EXPECT_FALSE(callerAllowed({"main", "parlette-app://localhost/"}, "", ""));
}

TEST(Bridge, MalformedMessagesAreRefusedWithAText) {
  // Empty text, a non-object, a message without a command and one with array args and no token all
  // yield no message; null args become "{}".
  EXPECT_FALSE(parseBridgeMessage("").message);
  EXPECT_FALSE(parseBridgeMessage("[1]").message);
  EXPECT_FALSE(parseBridgeMessage(R"({"token":"t"})").message);
  EXPECT_FALSE(parseBridgeMessage(R"({"command":"x","args":[1]})").message);
  const auto ok = parseBridgeMessage(R"({"token":"t","command":"badge_set","args":null})");
  ASSERT_TRUE(ok.message);
  EXPECT_EQ(ok.message->argsJson, "{}");
}

TEST(Bridge, RepliesAndEventsAreValidJson) {
  // successReply embeds the value text as given, keeping its key order; failureReply escapes
  // quotes and newlines so the error reads back unchanged.
  EXPECT_EQ(successReply(R"({"b":1,"a":2})"), R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(json::parse(failureReply("secret: \"x\"\n"))["error"], "secret: \"x\"\n");
  const std::string ev = eventScript("shell://link", R"({"url":"parlette://c/w/c"})");
  EXPECT_NE(ev.find(R"("shell://link",{"url":"parlette://c/w/c"})"), std::string::npos);
  // The token goes into the runtime as a JSON string with its quote escaped, and two
  // newBridgeToken calls answer different tokens.
  const std::string runtime = pageRuntimeScript("abc\"def");
  EXPECT_NE(runtime.find(R"("abc\"def")"), std::string::npos);
  EXPECT_NE(newBridgeToken(), newBridgeToken());
}

}  // namespace
}  // namespace parlette::shell
