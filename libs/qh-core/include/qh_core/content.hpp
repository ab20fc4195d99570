// Changelogs of the launcher versions, the what-is-new state, and the installed game
// version.
//
//   auto log = co_await qh_core::content::fetch_changelog(api, "2.0.0");
//   // a ChangelogResponse, none when the API has no changelog (404), or an ApiError
//   auto offer = co_await qh_core::content::pending_changelog(data_dir, api, "2.0.0");
//   // the running version's changelog once after an update, when marked important
//   qh_core::content::installed_game_version(home_dir);  // "0.16.9" for "1.21.1 Fabric 0.16.9"
//
// None of these reports an error to the interface: a failure becomes none or an empty
// list, with at most one "[IPC]" log line.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_json/error.hpp"
#include "qh_net/api.hpp"

namespace qh_core::content {

// One changelog as the launcher API sends it.
struct ChangelogResponse {
  std::string version;
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<std::string> date;
  bool important = false;
  std::string content;  // Markdown
  friend bool operator==(const ChangelogResponse&, const ChangelogResponse&) = default;
};

// One entry of the list of changelogs.
struct ChangelogSummaryDto {
  std::string version;
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<std::string> date;
  bool important = false;
  friend bool operator==(const ChangelogSummaryDto&, const ChangelogSummaryDto&) = default;
};

// The what-is-new state of data_dir/changelog-state.json.
struct ChangelogState {
  std::optional<std::string> last_version;  // "lastVersion"
  std::vector<std::string> shown;           // versions whose changelog was offered
  friend bool operator==(const ChangelogState&, const ChangelogState&) = default;
};

inline constexpr std::string_view kChangelogStateFile = "changelog-state.json";
// The longest wait for an answer of the launcher API.
inline constexpr std::chrono::seconds kContentTimeout{5};

// Strict readers of the API's records: duplicate keys, wrong types and a null
// "version" are errors; unknown keys are skipped.
[[nodiscard]] std::expected<ChangelogResponse, qh_json::JsonError> read_changelog(std::string_view json);
[[nodiscard]] std::expected<std::vector<ChangelogSummaryDto>, qh_json::JsonError> read_changelog_list(
    std::string_view json);

// The version as a path segment: letters, digits and "-_.!~*'()" kept, every other
// byte "%XX"; "." and ".." are encoded whole so that they never act as path steps.
[[nodiscard]] std::string encode_version(std::string_view version);

// The lenient reading of the state file: anything unreadable is an empty state.
[[nodiscard]] ChangelogState read_changelog_state(const std::filesystem::path& data_dir);
// The state file's bytes (two keys, pretty-printed).
[[nodiscard]] std::string changelog_state_text(std::string_view last_version, const std::vector<std::string>& shown);
// Replaces the state file; a failure is logged at WARN.
void save_changelog_state(const std::filesystem::path& data_dir, std::string_view last_version,
                          const std::vector<std::string>& shown);

// GET /api/changelog/<version>: none for a 404; a body that does not read is
// ApiError::Network with the reader's text.
[[nodiscard]] asio::awaitable<std::expected<std::optional<ChangelogResponse>, qh_net::api::ApiError>> fetch_changelog(
    qh_net::api::ApiContext api, std::string version);

// The changelog of `version` (the running one) when the player should see it now;
// records the decision in the state file.
[[nodiscard]] asio::awaitable<std::optional<ChangelogResponse>> pending_changelog(std::filesystem::path data_dir,
                                                                                  qh_net::api::ApiContext api,
                                                                                  std::string version);

// The running version's changelog; a failure is logged and gives none.
[[nodiscard]] asio::awaitable<std::optional<ChangelogResponse>> current_changelog(qh_net::api::ApiContext api,
                                                                                  std::string version);
// A chosen version's changelog; none at once for an empty version; a failure is
// logged and gives none.
[[nodiscard]] asio::awaitable<std::optional<ChangelogResponse>> changelog_of(qh_net::api::ApiContext api,
                                                                             std::string version);

// GET /api/changelogs; the empty list on any failure, silently.
[[nodiscard]] asio::awaitable<std::vector<ChangelogSummaryDto>> list_changelogs(qh_net::api::ApiContext api);

// The game version from dir/client/version.json: its "id", or the number after
// "Fabric" and white space in it; none when the file or the id is unusable.
[[nodiscard]] std::optional<std::string> installed_game_version(const std::filesystem::path& dir);

}  // namespace qh_core::content
