#pragma once
// The native texts live in the core library so that parlette-core can print them too.
#include "parlette/notification_text.hpp"

namespace parlette::services {

using parlette::cleanNotificationText;
using parlette::kNotificationBodyMaxChars;
using parlette::kNotificationTitleMaxChars;
using parlette::kProductName;
using parlette::prefersKorean;
using parlette::trayTexts;
using parlette::TrayTexts;
using parlette::unreadLabel;

}  // namespace parlette::services
