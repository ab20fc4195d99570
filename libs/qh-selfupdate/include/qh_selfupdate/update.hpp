// The self-update: given the launcher-version answer, download a different
// published version's installer into a fresh private folder, accept it only
// when the answer is signed and the file has the published digest and the
// platform's installer type, then start it; what it reports while it runs and
// how it ends.
//
//   auto outcome = co_await qh_selfupdate::check_and_update(record, object, "2.0.0", true,
//       qh_selfupdate::Platform::Linux, temp_dir, http, sink);
//   // the sink receives Progress{"Лаунчер актуален!", 50} (splash progress)
//   // and Notice{"Обновление отклонено: ..."} (splash status)
//   std::get_if<qh_selfupdate::UpdateOutcome::Started>(&outcome.value)->delay
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>
#include <qh_net/config.hpp>
#include <qh_net/download.hpp>
#include <qh_selfupdate/version.hpp>

namespace qh_http {
class HttpClient;
}

namespace qh_selfupdate {

struct UpdateEvent {
  struct Progress {
    std::string text{};
    std::uint8_t percent = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  struct Notice {
    std::string text{};
    friend bool operator==(const Notice&, const Notice&) = default;
  };
  std::variant<Progress, Notice> value;

  friend bool operator==(const UpdateEvent&, const UpdateEvent&) = default;
};

using UpdateSink = std::function<void(UpdateEvent)>;

struct UpdateOutcome {
  // Up to date, no version information, or the self-update is switched off.
  struct NoUpdate {
    friend bool operator==(const NoUpdate&, const NoUpdate&) = default;
  };
  // The installer runs; the launcher must quit after the delay.
  struct Started {
    std::chrono::milliseconds delay{0};
    friend bool operator==(const Started&, const Started&) = default;
  };
  // An acceptance check refused the installer; its text went out as a Notice.
  struct Refused {
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  // An error, for the caller to log and show.
  struct Failed {
    std::string text{};
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<NoUpdate, Started, Refused, Failed> value;

  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
};

// The download's bounds and the clock of the update folder's name; tests shorten them.
struct UpdateLimits {
  // From sending the request to the answer's head (redirects included).
  std::chrono::steady_clock::duration head_timeout = std::chrono::seconds(60);
  // The longest wait for each body chunk, and the span of the body's low-speed
  // rule: a body that brings fewer than low_speed_limit bytes a second over a
  // span (600 KiB in 600 s) ends as a stall does, with "Body Timeout Error".
  std::chrono::steady_clock::duration chunk_timeout = std::chrono::seconds(600);
  std::uint64_t low_speed_limit = qh_net::download::kLowSpeedLimit;
  // The shortest time between two download reports.
  std::chrono::steady_clock::duration report_interval = std::chrono::milliseconds(500);
  // The most bytes the installer may have: its announced length, and never more
  // than this.
  std::uint64_t max_bytes = qh_net::kDefaultDownloadSizeCap;
  // Milliseconds since 1970 for the update folder's name; empty: unix_millis.
  std::function<std::uint64_t()> millis{};
};

// The whole procedure. The update folder is a new private folder
// "quendarholm-launcher-update-<millis>" in temp_dir; a name already taken,
// by anything, is never used (the next number is tried). The installer
// address must be on the launcher API host (the client's trust policy names
// it). No update folder remains after a refusal or a failed download; after
// Started, or a failure of the platform's runner, it stays.
[[nodiscard]] asio::awaitable<UpdateOutcome> check_and_update(LauncherVersionResponse record,
                                                              nlohmann::ordered_json object,
                                                              std::string current_version, bool release_build,
                                                              Platform platform, std::filesystem::path temp_dir,
                                                              std::shared_ptr<qh_http::HttpClient> http,
                                                              UpdateSink sink, UpdateLimits limits = {});

}  // namespace qh_selfupdate
