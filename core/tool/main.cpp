// parlette-core: the core library for scripts and support work. Each subcommand prints exactly one
// JSON value on standard output and exits 0 (a refusal is an answer); a usage error exits 2.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parlette/crash_spool.hpp"
#include "parlette/deep_link.hpp"
#include "parlette/download_name.hpp"
#include "parlette/link_policy.hpp"
#include "parlette/notification_text.hpp"
#include "parlette/server_origin.hpp"
#include "parlette/update_failure.hpp"
#include "parlette/version.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Printed to stderr when no command is given and after every usage error.
constexpr const char* kUsage =
    "usage: parlette-core <command> ...\n"
    "  origin TEXT\n"
    "  deep-link TEXT\n"
    "  app-url URL [--dev ORIGIN]\n"
    "  external-url URL\n"
    "  download-url URL [--server ORIGIN] [--dev ORIGIN]\n"
    "  download-name NAME\n"
    "  unique-name FOLDER NAME\n"
    "  redact-paths TEXT [--home HOME]\n"
    "  crash-reports FOLDER\n"
    "  classify-update DESCRIPTION\n"
    "  clean-notification TEXT --max N\n"
    "  unread-label COUNT [--korean]\n"
    "  version\n";

// Thrown for a bad command line; main answers it with the message, the usage text and exit code 2.
struct UsageError {
  std::string message;
};

// Positional arguments plus the options a command allows; anything else is a usage error.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  // The view points into options, so it stays valid only while this Args lives.
  std::optional<std::string_view> option(const std::string& name) const {
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
};

// A word exactly equal to an allowed option name takes the next word as its value, even if that
// word looks like an option. Any other word, including unknown "--x", is positional. For example,
// {"u", "--dev", "x"} with {"--dev"} gives positional {"u"} and --dev = x.
Args parseArgs(const std::vector<std::string>& raw, std::size_t positionalCount,
               const std::vector<std::string>& allowed) {
  Args args;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& a = raw[i];
    bool isOption = false;
    for (const auto& name : allowed) {
      if (a == name) isOption = true;
    }
    if (isOption) {
      if (i + 1 >= raw.size()) throw UsageError{a + " needs a value"};
      // A repeated option is refused rather than overwritten.
      if (args.options.contains(a)) throw UsageError{a + " given twice"};
      args.options[a] = raw[++i];
    } else {
      args.positional.push_back(a);
    }
  }
  // Extra or missing positionals, such as an unknown option, fail here.
  if (args.positional.size() != positionalCount) {
    throw UsageError{"expected " + std::to_string(positionalCount) + " argument(s)"};
  }
  return args;
}

// A non-negative decimal integer, or a usage error naming the argument.
std::size_t parseCount(std::string_view text, const std::string& what) {
  std::size_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars refuses signs and leading spaces but accepts leading zeros. ptr != end catches
  // trailing text such as "12x", and overflow sets result_out_of_range.
  if (text.empty() || ec != std::errc{} || ptr != end) {
    throw UsageError{what + " must be a non-negative integer"};
  }
  return value;
}

Json deepLinkJson(std::string_view text) {
  const auto parsed = parlette::parseDeepLink(text);
  // A refused link is an answer, {"error": kind}, not a usage error.
  if (!parsed) return Json{{"error", parlette::name(parsed.error())}};
  const parlette::DeepLink& link = parsed.value();
  Json out;
  out["kind"] = parlette::deepLinkKind(link);
  if (const auto* invite = std::get_if<parlette::InviteLink>(&link)) {
    out["token"] = invite->token;
  } else if (const auto* conv = std::get_if<parlette::ConversationLink>(&link)) {
    out["workspaceId"] = conv->workspaceId;
    out["conversationId"] = conv->conversationId;
    // A missing message id is written as null, so the key is always present.
    out["messageId"] = conv->messageId ? Json(*conv->messageId) : Json(nullptr);
  } else {
    // LoginLink is the only alternative left here; any other would make std::get throw
    // bad_variant_access, which main reports with exit 1.
    const auto& login = std::get<parlette::LoginLink>(link);
    out["userCode"] = login.userCode;
    out["proof"] = login.proof;
  }
  out["canonical"] = parlette::formatDeepLink(link);
  out["redacted"] = parlette::redactDeepLink(link);
  return out;
}

// Dispatches on the exact command name. Each branch validates its words with parseArgs, calls one
// library function and returns its answer as JSON. Only command-line mistakes throw UsageError.
Json run(const std::string& command, const std::vector<std::string>& raw) {
  if (command == "version") {
    // Called only to refuse extra arguments.
    parseArgs(raw, 0, {});
    return Json{{"version", parlette::appVersion()}};
  }
  if (command == "origin") {
    const auto args = parseArgs(raw, 1, {});
    const auto result = parlette::parseServerOrigin(args.positional[0]);
    if (!result) return Json{{"error", parlette::name(result.error())}};
    return Json{{"serverOrigin", result->serverOrigin},
                {"apiBase", result->apiBase},
                {"wsBase", result->wsBase}};
  }
  if (command == "deep-link") {
    return deepLinkJson(parseArgs(raw, 1, {}).positional[0]);
  }
  if (command == "app-url") {
    const auto args = parseArgs(raw, 1, {"--dev"});
    // option() is nullopt when --dev is absent, and the policy receives it as-is.
    return Json{{"allowed", parlette::isAppUrl(args.positional[0], args.option("--dev"))}};
  }
  if (command == "external-url") {
    const auto args = parseArgs(raw, 1, {});
    return Json{{"allowed", parlette::isAllowedExternalUrl(args.positional[0])}};
  }
  if (command == "download-url") {
    const auto args = parseArgs(raw, 1, {"--server", "--dev"});
    return Json{
        {"allowed", parlette::isAllowedDownloadUrl(args.positional[0], args.option("--server"),
                                                   args.option("--dev"))}};
  }
  if (command == "download-name") {
    const auto args = parseArgs(raw, 1, {});
    return Json{{"name", parlette::sanitizeDownloadName(args.positional[0])}};
  }
  if (command == "unique-name") {
    const auto args = parseArgs(raw, 2, {});
    const auto name = parlette::uniqueDownloadName(args.positional[0], args.positional[1]);
    // Null when no unused name is left in the folder.
    return Json{{"name", name ? Json(*name) : Json(nullptr)}};
  }
  if (command == "redact-paths") {
    const auto args = parseArgs(raw, 1, {"--home"});
    return Json{{"text", parlette::redactPaths(args.positional[0], args.option("--home"))}};
  }
  if (command == "crash-reports") {
    const auto args = parseArgs(raw, 1, {});
    // Stays an empty array when the folder holds no reports.
    Json out = Json::array();
    // The count goes to standard error as the shell's log line would; stdout holds only JSON.
    for (const auto& r : parlette::takeCrashReports(std::filesystem::path(args.positional[0]))) {
      out.push_back(
          Json{{"name", r.name}, {"message", r.message}, {"stack", r.stack}, {"atMs", r.atMs}});
    }
    return out;
  }
  if (command == "classify-update") {
    const auto args = parseArgs(raw, 1, {});
    const auto failure = parlette::classifyUpdateFailure(args.positional[0]);
    // An unrecognized description answers JSON null.
    if (!failure) return Json(nullptr);
    return Json{{"kind", failure->kind}, {"detail", failure->detail}};
  }
  if (command == "clean-notification") {
    const auto args = parseArgs(raw, 1, {"--max"});
    const auto max = args.option("--max");
    if (!max) throw UsageError{"--max is required"};
    return Json{
        {"text", parlette::cleanNotificationText(args.positional[0], parseCount(*max, "--max"))}};
  }
  if (command == "unread-label") {
    // --korean is a flag with no value, so it is removed before parseArgs, which would count it as
    // a positional. It may appear more than once.
    std::vector<std::string> rest;
    bool korean = false;
    for (const auto& a : raw) {
      if (a == "--korean") {
        korean = true;
      } else {
        rest.push_back(a);
      }
    }
    const auto args = parseArgs(rest, 1, {});
    const auto count = parseCount(args.positional[0], "COUNT");
    // Refused before the cast so that, say, 4294967296 cannot wrap to 0.
    if (count > UINT32_MAX) throw UsageError{"COUNT must fit in 32 bits"};
    return Json{{"text", parlette::unreadLabel(korean, static_cast<std::uint32_t>(count))}};
  }
  // An unknown command is a usage error too, with exit code 2.
  throw UsageError{"unknown command: " + command};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Everything after the command name.
  const std::vector<std::string> rest(argv + 2, argv + argc);
  try {
    const Json answer = run(argv[1], rest);
    // Arguments may hold any bytes; the answer is always valid JSON.
    std::cout << answer.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    std::cout.flush();
    // Exit 1 if writing or flushing stdout failed, for example on a closed pipe.
    return std::cout ? 0 : 1;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "parlette-core: %s\n%s", e.message.c_str(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    // Other exceptions, from the library or JSON, exit 1 without the usage text.
    std::fprintf(stderr, "parlette-core: %s\n", e.what());
    return 1;
  }
}
