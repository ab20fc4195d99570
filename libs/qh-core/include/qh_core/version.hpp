// The launcher's version and the User-Agent built from it, in one place.
//
//   qh_core::kAppVersion  -> "2.0.0"  (logged at start, answered by app_version)
//   qh_core::kUserAgent   -> "Quendarholm-Launcher/2.0.0"  (every HTTP request)
#pragma once

#include <string_view>

#define QH_APP_VERSION "2.0.0"

namespace qh_core {

inline constexpr std::string_view kAppVersion = QH_APP_VERSION;
inline constexpr std::string_view kUserAgent = "Quendarholm-Launcher/" QH_APP_VERSION;

}  // namespace qh_core
