// The log lines of the account store and the sign-in service: they go to the
// launcher's log (qh_log); tests capture them, with their target, through a sink.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qh_auth::detail {

enum class LogLevel { Debug, Info, Warn, Error };

inline constexpr std::string_view k_store_target = "qh_auth::store";
inline constexpr std::string_view k_service_target = "qh_auth::service";
inline constexpr std::string_view k_chain_target = "qh_auth::chain";

// Text from outside (a provider's error code) made safe for one log line:
// control characters become "\\xNN", so it can never start a line of its own.
[[nodiscard]] std::string printable(std::string_view text);

void log(LogLevel level, std::string_view target, std::string_view message);

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Replaces where the lines go (an empty sink restores the default); for tests.
void set_log_sink(LogSink sink);

}  // namespace qh_auth::detail
