// Changelogs, the what-is-new state and the installed game version.
#include "qh_core/content.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "qh_json/records.hpp"
#include "qh_json/value.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/files.hpp"

#include "qh_base/ascii.hpp"
#include "qh_base/percent.hpp"
#include "qh_base/unicode.hpp"

namespace qh_core::content {

namespace {

namespace unicode = qh_base::unicode;

using qh_net::api::ApiError;

// The changelog records. "version" may be absent but not null; a null in another
// field leaves it empty. The summaries of the list have no content.
using qh_json::field;
using qh_json::kText;
using qh_json::Null;
using OptionalText = std::optional<std::string>;

constexpr qh_json::Field kChangelogFields[] = {
    field<&ChangelogResponse::version>("version", kText<std::string>),
    field<&ChangelogResponse::title>("title", kText<OptionalText>),
    field<&ChangelogResponse::subtitle>("subtitle", kText<OptionalText>),
    field<&ChangelogResponse::date>("date", kText<OptionalText>),
    field<&ChangelogResponse::important>("important", qh_json::kBoolean<bool>, Null::Empties),
    field<&ChangelogResponse::content>("content", kText<std::string>, Null::Empties),
};
constexpr auto kChangelog = qh_json::record_of<ChangelogResponse>("struct ChangelogResponse", kChangelogFields);

constexpr qh_json::Field kSummaryFields[] = {
    field<&ChangelogSummaryDto::version>("version", kText<std::string>),
    field<&ChangelogSummaryDto::title>("title", kText<OptionalText>),
    field<&ChangelogSummaryDto::subtitle>("subtitle", kText<OptionalText>),
    field<&ChangelogSummaryDto::date>("date", kText<OptionalText>),
    field<&ChangelogSummaryDto::important>("important", qh_json::kBoolean<bool>, Null::Empties),
};
constexpr auto kSummary = qh_json::record_of<ChangelogSummaryDto>("struct ChangelogSummaryDto", kSummaryFields);
constexpr auto kSummaries = qh_json::sequence_of<std::vector<ChangelogSummaryDto>>(kSummary);

}  // namespace

std::expected<ChangelogResponse, qh_json::JsonError> read_changelog(std::string_view json) {
  return qh_json::read_record(json, kChangelog);
}

std::expected<std::vector<ChangelogSummaryDto>, qh_json::JsonError> read_changelog_list(std::string_view json) {
  return qh_json::read_record(json, kSummaries);
}

std::string encode_path_segment(std::string_view version) {
  if (version == "." || version == "..") return version == "." ? "%2E" : "%2E%2E";
  return qh_base::encode_uri_component(version);
}

ChangelogState read_changelog_state(const std::filesystem::path& data_dir) {
  ChangelogState state;
  auto text = qh_paths::node::read_text_file(data_dir / kChangelogStateFile);
  if (!text) return state;
  auto value = qh_json::parse_value(*text);
  if (!value || !value->is_object()) return state;
  if (auto it = value->find("lastVersion"); it != value->end() && it->is_string()) {
    auto last = it->get<std::string>();
    if (!last.empty()) state.last_version = std::move(last);
  }
  if (auto it = value->find("shown"); it != value->end() && it->is_array()) {
    for (const auto& element : *it) {
      if (element.is_string()) state.shown.push_back(element.get<std::string>());
    }
  }
  return state;
}

std::string changelog_state_text(std::string_view last_version, const std::vector<std::string>& shown) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["lastVersion"] = std::string(last_version);
  doc["shown"] = nlohmann::ordered_json::array();
  for (const auto& v : shown) doc["shown"].push_back(v);
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void save_changelog_state(const std::filesystem::path& data_dir, std::string_view last_version,
                          const std::vector<std::string>& shown) {
  auto written = qh_paths::node::write_atomic(data_dir / kChangelogStateFile, changelog_state_text(last_version, shown));
  if (!written) qh_log::warn("[IPC] Failed to save changelog state: {}", written.error().to_string());
}

asio::awaitable<std::expected<std::optional<ChangelogResponse>, ApiError>> fetch_changelog(qh_net::api::ApiContext api,
                                                                                          std::string version,
                                                                                          qh_net::api::Duration deadline) {
  const qh_net::api::RequestBounds bounds(kContentTimeout, deadline);
  std::string path = "/api/changelog/" + encode_path_segment(version);
  auto body = co_await qh_net::api::get_bytes(bounds, std::move(api), std::move(path));
  if (!body) {
    const auto* status = std::get_if<ApiError::Status>(&body.error().kind);
    if (status != nullptr && status->status == 404) co_return std::optional<ChangelogResponse>();
    co_return std::unexpected(body.error());
  }
  auto record = read_changelog(*body);
  if (!record) co_return std::unexpected(qh_net::api::json_error(record.error()));
  co_return std::optional<ChangelogResponse>(std::move(*record));
}

asio::awaitable<std::optional<ChangelogResponse>> pending_changelog(std::filesystem::path data_dir,
                                                                    qh_net::api::ApiContext api, std::string version) {
  ChangelogState state = read_changelog_state(data_dir);
  const bool seen = std::find(state.shown.begin(), state.shown.end(), version) != state.shown.end();
  if (!state.last_version || *state.last_version == version || seen) {
    save_changelog_state(data_dir, version, state.shown);
    co_return std::nullopt;
  }
  auto fetched = co_await fetch_changelog(std::move(api), version);
  if (!fetched) {
    qh_log::warn("[IPC] Failed to fetch changelog for {}: {}", version, qh_net::api::to_string(fetched.error()));
    co_return std::nullopt;
  }
  if (!*fetched || !(*fetched)->important || (*fetched)->content.empty()) {
    save_changelog_state(data_dir, version, state.shown);
    co_return std::nullopt;
  }
  state.shown.push_back(version);
  save_changelog_state(data_dir, version, state.shown);
  qh_log::info("[IPC] Showing changelog for version {}", version);
  co_return std::move(*fetched);
}

asio::awaitable<std::optional<ChangelogResponse>> current_changelog(qh_net::api::ApiContext api, std::string version) {
  auto fetched = co_await fetch_changelog(std::move(api), version);
  if (!fetched) {
    qh_log::warn("[IPC] Failed to fetch current changelog for {}: {}", version,
                 qh_net::api::to_string(fetched.error()));
    co_return std::nullopt;
  }
  co_return std::move(*fetched);
}

asio::awaitable<std::optional<ChangelogResponse>> changelog_of(qh_net::api::ApiContext api, std::string version) {
  if (version.empty()) co_return std::nullopt;
  auto fetched = co_await fetch_changelog(std::move(api), version);
  if (!fetched) {
    qh_log::warn("[IPC] Failed to fetch changelog for {}: {}", version, qh_net::api::to_string(fetched.error()));
    co_return std::nullopt;
  }
  co_return std::move(*fetched);
}

asio::awaitable<std::vector<ChangelogSummaryDto>> list_changelogs(qh_net::api::ApiContext api,
                                                                  qh_net::api::Duration deadline) {
  const qh_net::api::RequestBounds bounds(kContentTimeout, deadline);
  auto body = co_await qh_net::api::get_bytes(bounds, std::move(api), "/api/changelogs");
  if (!body) co_return std::vector<ChangelogSummaryDto>();
  auto list = read_changelog_list(*body);
  if (!list) co_return std::vector<ChangelogSummaryDto>();
  co_return std::move(*list);
}

std::optional<std::string> installed_game_version(const std::filesystem::path& dir) {
  auto text = qh_paths::node::read_text_file(dir / "client" / "version.json");
  if (!text) return std::nullopt;
  auto value = qh_json::parse_value(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("id");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  const std::string id = it->get<std::string>();
  if (id.empty()) return std::nullopt;
  const std::string_view s = id;
  for (std::size_t at = s.find("Fabric"); at != std::string_view::npos; at = s.find("Fabric", at + 1)) {
    std::size_t p = at + 6;
    if (p >= s.size()) continue;
    if (std::size_t next = p; !unicode::is_white_space(unicode::next_code_point(s, next))) continue;
    while (p < s.size()) {
      std::size_t next = p;
      if (!unicode::is_white_space(unicode::next_code_point(s, next))) break;
      p = next;
    }
    std::size_t e = p;
    while (e < s.size() && (qh_base::is_ascii_digit(s[e]) || s[e] == '.')) ++e;
    if (e > p) return std::string(s.substr(p, e - p));
  }
  return id;
}

}  // namespace qh_core::content
