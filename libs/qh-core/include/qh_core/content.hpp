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

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_json/error.hpp"
#include "qh_net/api.hpp"

namespace qh_core {
struct CoreState;
}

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
// The longest wait for an answer of the launcher API (its head).
inline constexpr std::chrono::seconds kContentTimeout{5};
// The longest time a news or changelog request takes in all, its body included: a
// body that trickles cannot hold the news panel or the changelog for long. A feed
// of a few hundred kilobytes needs a few seconds on a slow line; the pictures of
// the news have the same bound (qh_core/remote_bytes.hpp).
inline constexpr std::chrono::seconds kContentDeadline{20};

// Strict readers of the API's records: duplicate keys, wrong types and a null
// "version" are errors; unknown keys are skipped.
[[nodiscard]] std::expected<ChangelogResponse, qh_json::JsonError> read_changelog(std::string_view json);
[[nodiscard]] std::expected<std::vector<ChangelogSummaryDto>, qh_json::JsonError> read_changelog_list(
    std::string_view json);

// The version as a path segment: letters, digits and "-_.!~*'()" kept, every other
// byte "%XX"; "." and ".." are encoded whole so that they never act as path steps.
[[nodiscard]] std::string encode_path_segment(std::string_view version);

// The lenient reading of the state file: anything unreadable is an empty state.
[[nodiscard]] ChangelogState read_changelog_state(const std::filesystem::path& data_dir);
// The state file's bytes (two keys, pretty-printed).
[[nodiscard]] std::string changelog_state_text(std::string_view last_version, const std::vector<std::string>& shown);
// Replaces the state file; a failure is logged at WARN.
void save_changelog_state(const std::filesystem::path& data_dir, std::string_view last_version,
                          const std::vector<std::string>& shown);

// GET /api/changelog/<version>: none for a 404; a body that does not read is
// ApiError::Network with the reader's text; one still coming at the deadline is
// ApiError::Timeout.
[[nodiscard]] asio::awaitable<std::expected<std::optional<ChangelogResponse>, qh_net::api::ApiError>> fetch_changelog(
    qh_net::api::ApiContext api, std::string version, qh_net::api::Duration deadline = kContentDeadline);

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

// GET /api/changelogs; the empty list on any failure (the deadline's included), silently.
[[nodiscard]] asio::awaitable<std::vector<ChangelogSummaryDto>> list_changelogs(
    qh_net::api::ApiContext api, qh_net::api::Duration deadline = kContentDeadline);

// The game version from dir/client/version.json: its "id", or the number after
// "Fabric" and white space in it; none when the file or the id is unusable.
[[nodiscard]] std::optional<std::string> installed_game_version(const std::filesystem::path& dir);

// ---- News ----
//
//   auto items = co_await qh_core::content::fetch_news(api);   // empty on any failure
//   qh_core::content::news_title("@everyone\n\nBig update", 0);   // "Big update"
//   qh_core::content::format_news_date(0);                     // "1 января 1970 г." in UTC

// One attached file or video of a news post.
struct NewsAttachment {
  std::string url;
  std::optional<std::string> filename;
  std::int64_t size = 0;
  std::optional<std::string> content_type;  // "contentType"
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  bool video = false;  // "video" or "isVideo"

  // A picture by its file name, its media type or its dimensions; never a video.
  [[nodiscard]] bool is_image() const;
  // Anything whose media type is not a picture's; never a video.
  [[nodiscard]] bool is_file() const;
  friend bool operator==(const NewsAttachment&, const NewsAttachment&) = default;
};

// One post as the launcher API relays it.
struct NewsDto {
  std::string id;
  std::optional<std::string> content;  // Markdown
  std::optional<std::string> author;
  std::optional<std::string> author_avatar;  // "authorAvatar"
  std::int64_t timestamp = 0;                // milliseconds since 1970-01-01 UTC
  std::optional<std::string> channel_id;     // "channelId"
  std::optional<std::vector<NewsAttachment>> attachments;
  std::optional<std::vector<NewsAttachment>> videos;
  friend bool operator==(const NewsDto&, const NewsDto&) = default;
};

// The answer to GET /api/news.
struct NewsResponse {
  std::vector<NewsDto> news;
  friend bool operator==(const NewsResponse&, const NewsResponse&) = default;
};

struct NewsVideo {
  std::string url;
  std::string src;  // the url again
  std::optional<std::string> filename;
  friend bool operator==(const NewsVideo&, const NewsVideo&) = default;
};

struct NewsFile {
  std::string url;
  std::optional<std::string> filename;
  std::uint64_t size = 0;
  friend bool operator==(const NewsFile&, const NewsFile&) = default;
};

// One post as the interface shows it.
struct NewsItem {
  std::string id;  // the post's position in decimal when it came without one
  std::string title;
  std::string date;
  std::string content;
  std::vector<std::string> images;
  std::vector<NewsVideo> videos;
  std::vector<NewsFile> files;
  std::optional<std::string> author;
  std::optional<std::string> author_avatar;
  std::int64_t timestamp = 0;
  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

// Strict reader of the news answer: a repeated key ("video" and "isVideo" are one),
// a wrong kind, an integer out of its range or a null "id"/"url" rejects the whole
// body; unknown keys are skipped.
[[nodiscard]] std::expected<NewsResponse, qh_json::JsonError> read_news(std::string_view json);

// The first line of the post that is neither blank nor an "@everyone" mention, as
// written, cut to 100 UTF-16 units; "Новость <position + 1>" when there is none.
[[nodiscard]] std::string news_title(std::string_view content, std::size_t position);

// "5 марта 2024 г.": the local calendar date of the instant; "Invalid Date" outside
// the years -262143 to 262142.
[[nodiscard]] std::string format_news_date(std::int64_t millis);

// The post at `position` as the interface shows it.
[[nodiscard]] NewsItem news_item(NewsDto post, std::size_t position);

// GET /api/news; any failure (a body still coming at the deadline included) is one
// ERROR line and the empty list.
[[nodiscard]] asio::awaitable<std::vector<NewsItem>> fetch_news(qh_net::api::ApiContext api,
                                                               qh_net::api::Duration deadline = kContentDeadline);

// ---- Command bodies ----
//
// Each runs as a task of its own on the core's runtime, with the core's API access,
// folders and the running launcher version.

// The game version installed under the launcher's home folder.
[[nodiscard]] asio::awaitable<std::optional<std::string>> installed_game_version(std::shared_ptr<CoreState> state);
// The running version's changelog once after an update (data_dir's state file).
[[nodiscard]] asio::awaitable<std::optional<ChangelogResponse>> pending_changelog(std::shared_ptr<CoreState> state);
// The running version's changelog.
[[nodiscard]] asio::awaitable<std::optional<ChangelogResponse>> current_changelog(std::shared_ptr<CoreState> state);
// The changelog of a version chosen from the list.
[[nodiscard]] asio::awaitable<std::optional<ChangelogResponse>> changelog_of(std::shared_ptr<CoreState> state,
                                                                             std::string version);
// Every published changelog.
[[nodiscard]] asio::awaitable<std::vector<ChangelogSummaryDto>> list_changelogs(std::shared_ptr<CoreState> state);
// The news feed.
[[nodiscard]] asio::awaitable<std::vector<NewsItem>> fetch_news(std::shared_ptr<CoreState> state);

}  // namespace qh_core::content
