/*
 * openExternal checks the link policy, then the PARLETTE_NO_OPEN switch, then asks the Opener.
 * Both guards log, pass the URL to openExternal and ignore its result, so refusal or success never
 * changes what they return.
 */
#include "services/external/open_external.hpp"

#include <cstdlib>

#include "parlette/link_policy.hpp"

namespace parlette::services {

Result<Unit, Failure> openExternal(std::string_view url, Opener& opener, const LogFn& log) {
  if (!isAllowedExternalUrl(url)) {
    log("external link refused");
    return Failure{"not_allowed"};
  }
  // Read on every call, so setting the variable at run time takes effect. An allowed URL then
  // reports success without being opened.
  if (std::getenv(std::string(kNoOpenEnv).c_str()) != nullptr) {
    log("external link allowed (PARLETTE_NO_OPEN: not opened)");
    return Unit{};
  }
  auto opened = opener.open(std::string(url));
  if (!opened.ok()) return Failure{"open: " + opened.error().text};
  return Unit{};
}

bool allowNavigation(std::string_view url, Opener& opener, const LogFn& log) {
  if (isAppUrl(url)) return true;
  log("navigation blocked");
  (void)openExternal(url, opener, log);
  return false;
}

void refuseNewWindow(std::string_view url, Opener& opener, const LogFn& log) {
  log("new window blocked");
  (void)openExternal(url, opener, log);
}

}  // namespace parlette::services
