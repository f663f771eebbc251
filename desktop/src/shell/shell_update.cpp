// Updates in the shell: the update task started by setup step 9 and stopped at exit, its
// findings and reportable failures as page events, and update_apply on the async runtime.
#include "shell/shell_update.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "parlette/crash_spool.hpp"
#include "shell/bridge.hpp"
#include "shell/log.hpp"
#include "shell/shell.hpp"

namespace parlette::shell {
namespace {

using ordered_json = nlohmann::ordered_json;

std::string dumpPayload(const ordered_json& payload) {
  return payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string updateEventPayload(const std::string& version) {
  ordered_json payload;
  payload["version"] = version;
  return dumpPayload(payload);
}

std::string updateErrorEventPayload(const std::string& kind, const std::string& detail) {
  ordered_json payload;
  payload["stage"] = "check";
  payload["kind"] = kind;
  payload["detail"] = detail;
  return dumpPayload(payload);
}

void ShellApp::buildUpdater() {
  if (!services_.makeUpdater) return;
  services::UpdateService::Hooks hooks;
  hooks.log = [](std::string_view text) { shellLog(text); };
  // Checks run on the task thread and installs on the async runtime; the page is reached from
  // the UI thread only. The host outlives this application; a posted function runs only while
  // the run loop does, when this application is alive too.
  platform::Host& host = host_;
  hooks.emitUpdate = [this, &host](const std::string& version) {
    host.postToUi(
        [this, payload = updateEventPayload(version)] { emit("shell://update", payload); });
  };
  hooks.emitUpdateError = [this, &host](const std::string& kind, const std::string& detail) {
    host.postToUi([this, payload = updateErrorEventPayload(kind, detail)] {
      emit("shell://update-error", payload);
    });
  };
  hooks.markCleanShutdown = [shell = shell_] { markCleanShutdown(*shell); };
  hooks.clearCleanShutdown = [] { parlette::clearCleanShutdown(); };
  hooks.restart = [this, &host] {
    host.postToUi([this] {
      shellLog("restarting for the update");
      // The new copy starts once this process has ended, so it becomes the first instance.
      if (services_.relaunch) services_.relaunch();
      host_.requestExit(0);
    });
  };
  updater_ = services_.makeUpdater(std::move(hooks));
}

void ShellApp::startUpdateTask() {
  if (!updater_) {
    shellLog("updates off: no updater in this build");
  } else if (!updater_->configured()) {
    shellLog("updates off: this build has no update endpoint or key");
  } else {
    updater_->startTask();
  }
}

void ShellApp::stopUpdateTask() {
  if (updater_) updater_->stopTask();
}

void ShellApp::updateApply(const platform::Responder& reply) {
  platform::Host& host = host_;
  host.runAsync([this, &host, updater = updater_, reply] {
    if (!updater) {
      reply(failureReply("update: unavailable"));
      return;
    }
    auto applied = updater->apply();
    if (!applied) {
      reply(failureReply(applied.error().text));
      return;
    }
    // Installed and restarting: the command never answers. The reply is kept unanswered until
    // the process ends rather than dropped, so the page sees no failure meanwhile.
    host.postToUi([this, reply] { unansweredReplies_.push_back(reply); });
  });
}

}  // namespace parlette::shell
