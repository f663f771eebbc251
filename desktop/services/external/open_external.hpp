#pragma once
// open_external and the link half of the navigation guard: policy check, the PARLETTE_NO_OPEN
// switch (read at every use), then the desktop's default handler behind Opener.
#include <functional>
#include <string>
#include <string_view>

#include "parlette/result.hpp"
#include "services/failure.hpp"

namespace parlette::services {

inline constexpr std::string_view kNoOpenEnv = "PARLETTE_NO_OPEN";

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands the URL to the default handler of its scheme; the handler's failure text otherwise.
  virtual Result<Unit, Failure> open(const std::string& url) = 0;
};

using LogFn = std::function<void(std::string_view)>;

// Success, "not_allowed" or "open: " + the opener's failure text.
Result<Unit, Failure> openExternal(std::string_view url, Opener& opener, const LogFn& log);

// Navigation guard: app pages stay in the view; anything else goes to openExternal and is denied.
bool allowNavigation(std::string_view url, Opener& opener, const LogFn& log);
// New-window guard: never a new window; the URL goes to openExternal.
void refuseNewWindow(std::string_view url, Opener& opener, const LogFn& log);

}  // namespace parlette::services
