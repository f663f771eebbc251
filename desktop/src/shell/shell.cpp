/*
 * Wires the shell logic to a platform Host. run builds the shared Shell state and a ShellApp,
 * whose callbacks() the host invokes. setup prepares crash records, deep-link intake, the tray,
 * the app scheme and the windows. Bridge messages are parsed, checked against the run's token and
 * dispatched by command name. Deep links from the command line, a second launch or a clicked
 * notification all pass through intakeLinks, and page events go out through emit.
 */
#include "shell/shell.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "parlette/link_policy.hpp"
#include "parlette/text.hpp"
#include "parlette/version.hpp"
#include "services/external/download_guard.hpp"
#include "services/notify/notification_text.hpp"
#include "shell/app_config.hpp"
#include "shell/app_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/log.hpp"

namespace parlette::shell {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Registered only when a page folder is set, and served without the content security policy; it is
// not the app origin, so the runtime is not injected there and callerAllowed refuses its messages.
constexpr std::string_view kForeignTestScheme = "parlette-foreign";
constexpr std::string_view kBuildFailure = "error while building the parlette shell";

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> envValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void logToShell(std::string_view text) { shellLog(text); }

// An argument the deep-link facility treats as a link: anything of our scheme, well formed or
// not, so that malformed links are still logged by the intake.
bool isSchemeArgument(std::string_view arg) {
  // The prefix is the scheme plus a colon. An argument shorter than that never matches, and only
  // the first prefix.size() characters are compared, so anything may follow the colon.
  const std::string prefix = std::string(kDeepLinkScheme) + ":";
  return arg.size() >= prefix.size() && equalsIgnoreAsciiCase(arg.substr(0, prefix.size()), prefix);
}

std::vector<std::string> schemeArguments(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const std::string& a : args) {
    if (isSchemeArgument(a)) links.push_back(a);
  }
  return links;
}

// A command whose facility this build of the shell lacks; never a pretended success.
std::string unavailable(std::string_view facility) {
  return failureReply(std::string(facility) + ": unavailable");
}

// Kept out of line so the noexcept caller below is what ends the process.
[[noreturn]] void throwDebugCrash() {
  throw std::runtime_error("debug crash requested by PARLETTE_DEBUG_CRASH");
}

}  // namespace

// Whole milliseconds on the steady clock since run set startedAt; a count that is not positive
// answers 0 instead of being cast.
std::uint64_t Shell::msSinceStart() const {
  const auto d = std::chrono::steady_clock::now() - startedAt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void markCleanShutdown(const Shell& shell) { parlette::markCleanShutdown(shell.crashDir.get()); }

// Only presence matters for PARLETTE_DEBUG_CRASH and PARLETTE_CONSOLE_LOG, so even an empty value
// turns them on. PARLETTE_EXTRA_VIEW is read only when PARLETTE_PAGE_DIR is set and non-empty, and
// a relative page folder is made absolute against the current working folder.
ShellOptions ShellOptions::fromEnvironment() {
  ShellOptions o;
  if (auto dir = envValue("PARLETTE_PAGE_DIR"); dir && !dir->empty()) {
    o.pageDir = std::filesystem::absolute(*dir);
    o.extraViewUrl = envValue("PARLETTE_EXTRA_VIEW");
  }
  o.debugCrash = envSet("PARLETTE_DEBUG_CRASH");
  o.consoleLog = envSet("PARLETTE_CONSOLE_LOG");
  return o;
}

ShellApp::ShellApp(platform::Host& host, std::shared_ptr<Shell> shell, ShellOptions options,
                   std::string bridgeToken, ShellServices services)
    : host_(host),
      shell_(std::move(shell)),
      options_(std::move(options)),
      bridgeToken_(std::move(bridgeToken)),
      services_(std::move(services)) {
  // The store is built only when a backend is supplied and the shared Shell has no store yet.
  if (services_.secretBackend && !shell_->secrets) {
    services::SecretStore::Hooks hooks;
    hooks.log = logToShell;
    // Called from a worker thread; the page is reached from the UI thread only.
    hooks.emitSecretDown = [this] {
      host_.postToUi([this] { emit("shell://secret-down", "{}"); });
    };
    shell_->secrets = std::make_shared<services::SecretStore>(services_.secretBackend,
                                                              shell_->account, std::move(hooks));
  }
  buildUpdater();
}

ShellApp::~ShellApp() = default;

platform::HostCallbacks ShellApp::callbacks() {
  platform::HostCallbacks cb;
  cb.secondInstance = [this](const std::vector<std::string>& args, const std::string&) {
    secondInstance(args);
  };
  cb.setup = [this] { return setup(); };
  cb.bridgeMessage = [this](const platform::BridgeCaller& caller, const std::string& message,
                            const platform::Responder& reply) {
    // Checks run in a fixed order. A malformed message gets its parse error, a caller failing
    // callerAllowed gets only not_allowed, and only after that is the command looked up, so a
    // refused caller receives the same reply for every command.
    auto parsed = parseBridgeMessage(message);
    if (!parsed.message) {
      reply(failureReply(parsed.error));
      return;
    }
    if (!callerAllowed(caller, parsed.message->token, bridgeToken_)) {
      reply(failureReply(kNotAllowed));
      return;
    }
    bridgeCommand(caller, parsed.message->command, parsed.message->argsJson, reply);
  };
  cb.windowFocusGained = [this](const std::string& label) { windowFocusGained(label); };
  cb.windowCloseRequested = [this](const std::string& label) {
    return windowCloseRequested(label);
  };
  cb.pageTitleChanged = [this](const std::string& label, const std::string& title) {
    if (options_.pageDir) shellLog("page title (" + label + "): " + title);
  };
  cb.exiting = [this] { exiting(); };
  return cb;
}

bool ShellApp::setup() {
  // Steps 1-4: crash folder, panic hook, previous-run check, run marker and its heartbeat.
  std::string dataError;
  const auto dataDir = host_.appDataDir(kAppId, dataError);
  CrashReporting crash = startCrashReporting(dataDir, appVersion(), host_.osName(), logToShell);
  // Without a crash folder, crashDir and runMarkerPath stay unset and setup carries on.
  if (crash.folder) {
    shell_->crashDir.set(*crash.folder);
    shell_->runMarkerPath.set(*crash.folder / std::string(kMarkerFileName));
  }
  heartbeat_ = std::move(crash.heartbeat);

  // Step 5.
  shellLog("starting; account=" +
           (shell_->account.empty() ? std::string("<no server configured>") : shell_->account));

  // Step 6: scheme registration (best effort), then the launch links, which are always held.
  host_.registerUrlScheme(kDeepLinkScheme, kAppId, kProductName);
  // The main window is only created in step 8, which is why revealMainWindow checks hasWindow
  // before acting.
  intakeLinks(schemeArguments(host_.launchArgs()));

  // Step 7: the tray, with notifications and the badge on the same facility.
  if (!setupTray()) return false;

  // Step 8: the main window on the app origin.
  AssetLoader loader = options_.pageDir ? folderAssets(*options_.pageDir) : embeddedAssets();
  // Both schemes are registered before createWindow, as Host::registerScheme requires, and each
  // serving function holds its own copy of the loader.
  host_.registerScheme(kAppScheme,
                       [loader](const std::string& path) { return serveAppRequest(path, loader); });
  if (options_.pageDir) {
    // A second origin for pages that must not reach the bridge.
    host_.registerScheme(kForeignTestScheme, [loader](const std::string& path) {
      return serveAppRequest(path, loader, /*csp=*/false);
    });
  }
  platform::WindowConfig main;
  main.label = kMainWindowLabel;
  main.title = kProductName;
  main.url = std::string(kAppOrigin) + "/" + std::string(kEntryDocument);
  main.width = kMainWindowWidth;
  main.height = kMainWindowHeight;
  main.minWidth = kMainWindowMinWidth;
  main.minHeight = kMainWindowMinHeight;
  main.runtimeScript = pageRuntimeScript(bridgeToken_);
  main.runtimeUrlPrefix = std::string(kAppOrigin) + "/";
  main.consoleToStdout = options_.consoleLog;
  // A false from createWindow makes setup fail, which the host treats as fatal.
  if (!host_.createWindow(main, mainWindowGuard())) return false;

  if (options_.extraViewUrl) {
    platform::WindowConfig extra;
    extra.label = "extra";
    extra.title = "Parlette extra view";
    extra.url = *options_.extraViewUrl;
    extra.width = 400;
    extra.height = 300;
    // Its own origin is no app page, so only its downloads are guarded.
    platform::GuardHooks extraGuard;
    // mainWindowGuard() is built anew only to borrow its download decision. With no
    // allowNavigation, every navigation in this window is allowed; with no opener, the borrowed
    // decideDownload is empty and every download is refused.
    extraGuard.decideDownload = mainWindowGuard().decideDownload;
    if (!host_.createWindow(extra, extraGuard)) return false;
  }

  // Step 9: the update task, when this build has an endpoint and a key.
  startUpdateTask();

  if (options_.debugCrash) {
    // Throwing out of a noexcept function ends in std::terminate with the exception active,
    // which is what the panic hook records.
    host_.postToUi([]() noexcept { throwDebugCrash(); });  // NOLINT(bugprone-exception-escape)
  }
  return true;
}

void ShellApp::secondInstance(const std::vector<std::string>& args) {
  intakeLinks(schemeArguments(args));
  revealMainWindow();
}

void ShellApp::intakeLinks(const std::vector<std::string>& texts) {
  bool anyParsed = false;
  for (const std::string& text : texts) {
    auto parsed = parseDeepLink(text);
    if (!parsed) {
      // Only the error's name and the text's length are logged, never the link text itself.
      shellLog("ignored a malformed deep link (" + std::string(name(parsed.error())) + ", " +
               std::to_string(text.size()) + " bytes)");
      continue;
    }
    anyParsed = true;
    const DeepLink& link = parsed.value();
    const std::uint64_t now = shell_->msSinceStart();
    const Offer outcome =
        shell_->linkIntake.with([&](LinkIntake& intake) { return intake.offerLink(link, now); });
    switch (outcome) {
      case Offer::Held:
        shellLog("deeplink held until the page is ready " + redactDeepLink(link));
        break;
      case Offer::Duplicate:
        shellLog("deeplink ignored (duplicate) " + redactDeepLink(link));
        break;
      case Offer::Deliver:
        deliverLink(link);
        break;
    }
  }
  // Held and duplicate links also reveal the window; a batch made only of malformed links does
  // not.
  if (anyParsed) revealMainWindow();
}

void ShellApp::deliverLink(const DeepLink& link) {
  shellLog("deeplink delivered " + redactDeepLink(link));
  // The page receives {"url": ...} with the link as formatDeepLink writes it, while the log line
  // carries only the redacted form.
  emit("shell://link", json{{"url", formatDeepLink(link)}}.dump());
}

void ShellApp::revealMainWindow() {
  if (!host_.hasWindow(kMainWindowLabel)) return;
  host_.showWindow(kMainWindowLabel);
  host_.unminimizeWindow(kMainWindowLabel);
  host_.focusWindow(kMainWindowLabel);
}

void ShellApp::emit(std::string_view event, const std::string& payloadJson) {
  // Without a main window the event is dropped, not queued; links meant for a page that is not
  // ready wait in LinkIntake instead.
  if (!host_.hasWindow(kMainWindowLabel)) return;
  host_.evaluateScript(kMainWindowLabel, eventScript(event, payloadJson));
}

void ShellApp::windowFocusGained(const std::string& label) {
  if (label != kMainWindowLabel) return;
  // A link returned by takeOnFocus goes through intakeLinks, so it is filtered for duplicates and
  // held or delivered like any other link.
  const auto now = static_cast<std::int64_t>(shell_->msSinceStart());
  // The notification slot's lock is released before the intake takes its own.
  if (std::optional<std::string> fresh = shell_->notifyLink.takeOnFocus(now)) intakeLinks({*fresh});
}

bool ShellApp::windowCloseRequested(const std::string& label) {
  // Other windows close normally. The main one is only hidden and the answer is false, so the app
  // keeps running until the tray's quit or another exit request.
  if (label != kMainWindowLabel) return true;
  host_.hideWindow(label);
  return false;
}

void ShellApp::exiting() {
  // The clean-shutdown mark is written before the update task stops and the heartbeat is dropped.
  markCleanShutdown(*shell_);
  stopUpdateTask();
  heartbeat_.reset();
}

void ShellApp::bridgeCommand(const platform::BridgeCaller&, const std::string& command,
                             const std::string& argsJson, const platform::Responder& reply) {
  const CommandDef* def = findCommand(command);
  if (def == nullptr) {
    reply(failureReply("unknown command: " + command));
    return;
  }
  // argsJson from parseBridgeMessage is always object text; a non-object parse result would still
  // be checked as an empty object.
  const json args = json::parse(argsJson, nullptr, false);
  if (auto error = checkArguments(*def, args.is_object() ? args : json::object())) {
    reply(failureReply(*error));
    return;
  }
  const std::string_view name = def->name;
  // Dispatch compares def->name from the command table, and each of the ten names has a branch
  // here.
  if (name == "shell_config") {
    reply(shellConfig());
  } else if (name == "shell_ready") {
    reply(shellReady());
  } else if (name == "crash_take") {
    reply(crashTake());
  } else if (name == "secret_get" || name == "secret_set" || name == "secret_delete") {
    secretCommand(name, argsJson, reply);
  } else if (name == "update_apply") {
    updateApply(reply);
  } else if (name == "notify_show" || name == "badge_set") {
    notifyCommand(name, argsJson, reply);
  } else if (name == "open_external") {
    if (!services_.opener) {
      reply(unavailable("open"));
      return;
    }
    // url is a required text argument, so checkArguments has already ensured a string is present
    // before this line.
    const std::string url = args.is_object() ? args.value("url", std::string()) : std::string();
    auto opened = services::openExternal(url, *services_.opener, logToShell);
    reply(opened ? successReply("null") : failureReply(opened.error().text));
  }
}

void ShellApp::secretCommand(std::string_view name, const std::string& argsJson,
                             const platform::Responder& reply) {
  // The shared store is copied into the task, so it stays alive until the task finishes.
  std::shared_ptr<services::SecretStore> store = shell_->secrets;
  if (!store) {
    // No credential store in this build of the shell; never pretend success.
    host_.runAsync([reply] { reply(unavailable("secret")); });
    return;
  }
  const json args = json::parse(argsJson, nullptr, false);
  std::string value = args.is_object() ? args.value("value", std::string()) : std::string();
  host_.runAsync([store, reply, op = std::string(name), value = std::move(value)] {
    try {
      if (op == "secret_get") {
        auto got = store->get();
        if (!got) {
          reply(failureReply(got.error().text));
        } else {
          // A stored secret is sent as a JSON string, and an absent one as null.
          reply(successReply(got.value() ? json(*got.value()).dump() : "null"));
        }
        return;
      }
      auto done = op == "secret_set" ? store->set(value) : store->remove();
      reply(done ? successReply("null") : failureReply(done.error().text));
    } catch (const std::exception& e) {
      // An exception from the store becomes a failure reply prefixed "secret: ", so the page still
      // receives an answer.
      reply(failureReply(std::string("secret: ") + e.what()));
    }
  });
}

bool ShellApp::setupTray() {
  // A build without a notification backend skips the tray and setup continues. A backend that
  // fails to build makes setup fail.
  if (!services_.makeNotifyBackend) {
    shellLog("no tray or notifications in this build");
    return true;
  }
  const bool korean = services_.uiPrefersKorean && services_.uiPrefersKorean();
  const services::TrayTexts texts = services::trayTexts(korean);
  TraySetup tray;
  tray.tooltip = services::unreadLabel(korean, 0);
  tray.openText = texts.open;
  tray.quitText = texts.quit;
  tray.activate = [this] { revealMainWindow(); };
  tray.open = [this] { revealMainWindow(); };
  tray.quit = [this] {
    // Quit marks the clean shutdown before requestExit; exiting() marks it again when the loop
    // ends.
    markCleanShutdown(*shell_);
    host_.requestExit(0);
  };
  std::string error;
  notifyBackend_ = services_.makeNotifyBackend(std::move(tray), error);
  if (!notifyBackend_) {
    shellLog("tray: " + error);
    return false;
  }
  services::Notifier::Hooks hooks;
  // The clock hook holds its own shared pointer to Shell. The Notifier works on Shell's notifyLink
  // slot and unread count, which is the same slot windowFocusGained takes links from.
  hooks.nowMs = [shell = shell_] { return static_cast<std::int64_t>(shell->msSinceStart()); };
  hooks.log = logToShell;
  hooks.uiPrefersKorean = services_.uiPrefersKorean ? services_.uiPrefersKorean
                                                    : std::function<bool()>([] { return false; });
  notifier_ = std::make_unique<services::Notifier>(*notifyBackend_, shell_->notifyLink,
                                                   shell_->unreadCount, std::move(hooks));
  return true;
}

void ShellApp::notifyCommand(std::string_view name, const std::string& argsJson,
                             const platform::Responder& reply) {
  const json args = json::parse(argsJson, nullptr, false);
  if (name == "badge_set") {
    if (!notifier_) {
      reply(unavailable("badge"));
      return;
    }
    // checkArguments has already required count to fit in 32 bits with no fraction, so 3.0 arrives
    // here as 3.
    notifier_->setBadge(args.at("count").get<std::uint32_t>());
    reply(successReply("null"));
    return;
  }
  if (!notifier_) {
    reply(unavailable("notify"));
    return;
  }
  // An optional text that is absent, null or not a string becomes nullopt.
  auto optionalText = [&args](const char* key) -> std::optional<std::string> {
    if (!args.contains(key) || !args.at(key).is_string()) return std::nullopt;
    return args.at(key).get<std::string>();
  };
  const std::optional<std::string> link = optionalText("link");
  const std::optional<std::string> tag = optionalText("tag");
  const bool shown = notifier_->show(args.at("title").get<std::string>(),
                                     args.at("body").get<std::string>(), link, tag);
  reply(successReply(shown ? "true" : "false"));
}

platform::GuardHooks ShellApp::mainWindowGuard() {
  platform::GuardHooks guard;
  // Without an opener every hook stays empty: all navigation is then allowed and every download
  // refused.
  if (!services_.opener) return guard;
  std::shared_ptr<services::Opener> opener = services_.opener;
  guard.allowNavigation = [opener](const std::string& url) {
    return services::allowNavigation(url, *opener, logToShell);
  };
  guard.newWindowRequested = [opener](const std::string& url) {
    services::refuseNewWindow(url, *opener, logToShell);
  };
  std::optional<std::string> serverOrigin;
  // The server origin is copied when the hooks are built and stays nullopt when the server config
  // failed to load.
  if (shell_->endpoints) serverOrigin = shell_->endpoints.value().serverOrigin;
  guard.decideDownload = [serverOrigin, folder = services_.downloadsFolder](
                             const std::string& url, const std::string& suggested) {
    // The downloads folder function is called on each download, not once.
    return services::decideDownload(url, suggested, serverOrigin, folder ? folder() : std::nullopt,
                                    logToShell);
  };
  // A navigation to a file the download guard may accept (the server's, or a blob of the page)
  // is saved instead of refused; decideDownload still picks the name or refuses it.
  guard.isDownloadUrl = [serverOrigin](const std::string& url) {
    return isAllowedDownloadUrl(url, serverOrigin);
  };
  return guard;
}

std::string ShellApp::shellConfig() const {
  if (!shell_->endpoints) {
    // A bad server config surfaces here as "config: " followed by the error's name.
    return failureReply("config: " + std::string(name(shell_->endpoints.error())));
  }
  const ServerConfig& c = shell_->endpoints.value();
  ordered_json out;
  out["serverOrigin"] = c.serverOrigin;
  out["apiBase"] = c.apiBase;
  out["wsBase"] = c.wsBase;
  out["version"] = std::string(appVersion());
  out["platform"] = std::string(host_.osName());
  return successReply(out.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

std::string ShellApp::shellReady() {
  // markReady runs inside with(). The held links are delivered oldest first only after it returns,
  // and a later shell_ready finds none and answers pendingLinks 0.
  std::vector<DeepLink> links =
      shell_->linkIntake.with([](LinkIntake& intake) { return intake.markReady(); });
  shellLog("ready ms=" + std::to_string(shell_->msSinceStart()) +
           " held_links=" + std::to_string(links.size()));
  for (const DeepLink& link : links) deliverLink(link);
  ordered_json out;
  out["pendingLinks"] = links.size();
  return successReply(out.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

std::string ShellApp::crashTake() const {
  // Reports go out as an array of {name, message, stack, atMs} objects in the order
  // takeCrashReports returns them; with no reports the value is [].
  const std::vector<CrashReport> reports = takeCrashReports(shell_->crashDir.get(), logToShell);
  ordered_json out = ordered_json::array();
  for (const CrashReport& r : reports) {
    ordered_json o;
    o["name"] = r.name;
    o["message"] = r.message;
    o["stack"] = r.stack;
    o["atMs"] = r.atMs;
    out.push_back(std::move(o));
  }
  return successReply(out.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

int run(platform::Host& host, std::vector<std::string> args, ShellServices services) {
  auto shell = std::make_shared<Shell>();
  // 1. Server origin; a bad one only surfaces through shell_config.
  shell->endpoints = loadServerConfig();
  // account is "session@" plus the server origin, or empty when the config failed to load; setup
  // logs the empty case as no server configured.
  shell->account = shell->endpoints ? "session@" + shell->endpoints.value().serverOrigin : "";
  // 2. The start instant.
  shell->startedAt = std::chrono::steady_clock::now();

  // 3. The secret store is built with the application, over the platform's credential store.
  ShellApp app(host, shell, ShellOptions::fromEnvironment(), newBridgeToken(), std::move(services));
  const int code = host.run(kAppId, std::move(args), app.callbacks());
  // Only kHostBuildFailed goes to checkFailed; any other code is returned to the caller unchanged.
  if (code == platform::kHostBuildFailed) checkFailed(kBuildFailure);
  return code;
}

}  // namespace parlette::shell
