#pragma once
// The application's icon (a speech bubble on the accent colour), installed into the user's icon
// theme folder with the desktop entry; the window, the tray item and notifications name it.
#include <string_view>

namespace parlette::platform::linux_host {

inline constexpr std::string_view kAppIconSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
<rect x="4" y="4" width="56" height="56" rx="14" fill="#6d4aff"/>
<path d="M19 17h26a5 5 0 0 1 5 5v16a5 5 0 0 1-5 5H31l-10 8v-8h-2a5 5 0 0 1-5-5V22a5 5 0 0 1 5-5z" fill="#fff"/>
<circle cx="24" cy="30" r="3" fill="#6d4aff"/>
<circle cx="32" cy="30" r="3" fill="#6d4aff"/>
<circle cx="40" cy="30" r="3" fill="#6d4aff"/>
</svg>
)svg";

}  // namespace parlette::platform::linux_host
