// Text from outside (a provider's error code, an account name) made safe for
// one log line.
#pragma once

#include <string>
#include <string_view>

namespace qh_auth::detail {

// Control characters become "\xNN", so the text can never start a line of its own.
[[nodiscard]] std::string printable(std::string_view text);

}  // namespace qh_auth::detail
