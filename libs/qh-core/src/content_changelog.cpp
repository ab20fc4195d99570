// Changelogs, the what-is-new state and the installed game version.
#include "qh_core/content.hpp"

#include <bitset>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qh_json/events.hpp"
#include "qh_json/value.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/files.hpp"

#include "qh_base/unicode.hpp"

namespace qh_core::content {

namespace {

namespace unicode = qh_base::unicode;

using qh_net::api::ApiError;
using Result = qh_json::EventSink::Result;

// Reads changelog records: one object, or an array of them. Fields keep their
// declared kinds; a repeated field, a wrong kind or a null version stops reading.
class ChangelogSink final : public qh_json::EventSink {
 public:
  enum class Shape : std::uint8_t { One, List };
  explicit ChangelogSink(Shape shape) : m_shape(shape), m_record_depth(shape == Shape::One ? 1 : 2) {}

  std::vector<ChangelogResponse> records;

  Result on_null() override { return scalar(qh_json::found::null(), Value::Null); }
  Result on_bool(bool v) override {
    m_bool = v;
    return scalar(qh_json::found::boolean(v), Value::Bool);
  }
  Result on_signed(std::int64_t v) override { return scalar(qh_json::found::integer(v), Value::Other); }
  Result on_unsigned(std::uint64_t v) override { return scalar(qh_json::found::integer(v), Value::Other); }
  Result on_float(double, std::string_view text) override { return scalar(qh_json::found::floating(text), Value::Other); }
  Result on_string(std::string&& v) override {
    std::string found = qh_json::found::string(v);
    m_string = std::move(v);
    return scalar(found, Value::String);
  }
  Result on_key(std::string&& key) override {
    if (m_depth != m_record_depth) return {};
    m_field = -1;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i] != key) continue;
      if (i == kContent && m_shape == Shape::List) break;  // summaries have no content
      if (m_seen.test(i)) return std::unexpected(qh_json::duplicate_field(key));
      m_seen.set(i);
      m_field = static_cast<int>(i);
    }
    return {};
  }
  Result on_begin_object() override {
    if (m_depth == m_record_depth - 1) {
      records.emplace_back();
      m_seen.reset();
      m_field = -1;
    } else if (auto r = container(qh_json::found::map()); !r) {
      return r;
    }
    ++m_depth;
    return {};
  }
  Result on_begin_array() override {
    if (!(m_shape == Shape::List && m_depth == 0)) {
      if (auto r = container(qh_json::found::sequence()); !r) return r;
    }
    ++m_depth;
    return {};
  }
  Result on_end_object() override {
    --m_depth;
    return {};
  }
  Result on_end_array() override {
    --m_depth;
    return {};
  }

 private:
  enum class Value : std::uint8_t { Null, Bool, String, Other };
  static constexpr std::array<std::string_view, 6> kFields = {"version", "title",     "subtitle",
                                                             "date",    "important", "content"};
  static constexpr std::size_t kImportant = 4;
  static constexpr std::size_t kContent = 5;

  std::string_view expected_here() const {
    if (m_depth == 0) return m_shape == Shape::One ? "struct ChangelogResponse" : "a sequence";
    return "struct ChangelogSummaryDto";
  }

  // An object or array where a record, a list or a listed field's value belongs.
  Result container(const std::string& found) {
    if (m_depth < m_record_depth) return std::unexpected(qh_json::invalid_type(found, expected_here()));
    if (m_depth == m_record_depth && m_field >= 0) return std::unexpected(field_type_error(found));
    return {};
  }

  std::string field_type_error(const std::string& found) const {
    const auto f = static_cast<std::size_t>(m_field);
    return qh_json::invalid_type(found, f == kImportant ? "a boolean" : "a string");
  }

  Result scalar(const std::string& found, Value kind) {
    if (m_depth < m_record_depth) return std::unexpected(qh_json::invalid_type(found, expected_here()));
    if (m_depth != m_record_depth || m_field < 0) return {};
    const auto f = static_cast<std::size_t>(m_field);
    m_field = -1;
    ChangelogResponse& r = records.back();
    if (f == kImportant) {
      if (kind == Value::Bool) r.important = m_bool;
      if (kind == Value::Bool || kind == Value::Null) return {};
      return std::unexpected(qh_json::invalid_type(found, "a boolean"));
    }
    if (kind == Value::Null && f != 0) return {};  // absent, or the empty content
    if (kind != Value::String) return std::unexpected(qh_json::invalid_type(found, "a string"));
    switch (f) {
      case 0: r.version = std::move(m_string); break;
      case 1: r.title = std::move(m_string); break;
      case 2: r.subtitle = std::move(m_string); break;
      case 3: r.date = std::move(m_string); break;
      default: r.content = std::move(m_string); break;
    }
    return {};
  }

  Shape m_shape;
  int m_record_depth;
  int m_depth = 0;
  int m_field = -1;
  std::bitset<6> m_seen;
  bool m_bool = false;
  std::string m_string;
};

}  // namespace

std::expected<ChangelogResponse, qh_json::JsonError> read_changelog(std::string_view json) {
  ChangelogSink sink(ChangelogSink::Shape::One);
  if (auto r = qh_json::read_events(json, sink); !r) return std::unexpected(r.error());
  return std::move(sink.records.front());
}

std::expected<std::vector<ChangelogSummaryDto>, qh_json::JsonError> read_changelog_list(std::string_view json) {
  ChangelogSink sink(ChangelogSink::Shape::List);
  if (auto r = qh_json::read_events(json, sink); !r) return std::unexpected(r.error());
  std::vector<ChangelogSummaryDto> list;
  list.reserve(sink.records.size());
  for (auto& r : sink.records) {
    list.push_back({std::move(r.version), std::move(r.title), std::move(r.subtitle), std::move(r.date), r.important});
  }
  return list;
}

std::string encode_path_segment(std::string_view version) {
  if (version == "." || version == "..") return version == "." ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(version.size());
  for (const char ch : version) {
    const auto b = static_cast<unsigned char>(ch);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      std::string_view("-_.!~*'()").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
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
  if (!written) qh_log::warn("[IPC] Failed to save changelog state: " + written.error().to_string());
}

asio::awaitable<std::expected<std::optional<ChangelogResponse>, ApiError>> fetch_changelog(qh_net::api::ApiContext api,
                                                                                          std::string version) {
  auto body = co_await qh_net::api::get_bytes(kContentTimeout, std::move(api), "/api/changelog/" + encode_path_segment(version));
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
    qh_log::warn("[IPC] Failed to fetch changelog for " + version + ": " + qh_net::api::to_string(fetched.error()));
    co_return std::nullopt;
  }
  if (!*fetched || !(*fetched)->important || (*fetched)->content.empty()) {
    save_changelog_state(data_dir, version, state.shown);
    co_return std::nullopt;
  }
  state.shown.push_back(version);
  save_changelog_state(data_dir, version, state.shown);
  qh_log::info("[IPC] Showing changelog for version " + version);
  co_return std::move(*fetched);
}

asio::awaitable<std::optional<ChangelogResponse>> current_changelog(qh_net::api::ApiContext api, std::string version) {
  auto fetched = co_await fetch_changelog(std::move(api), version);
  if (!fetched) {
    qh_log::warn("[IPC] Failed to fetch current changelog for " + version + ": " +
                 qh_net::api::to_string(fetched.error()));
    co_return std::nullopt;
  }
  co_return std::move(*fetched);
}

asio::awaitable<std::optional<ChangelogResponse>> changelog_of(qh_net::api::ApiContext api, std::string version) {
  if (version.empty()) co_return std::nullopt;
  auto fetched = co_await fetch_changelog(std::move(api), version);
  if (!fetched) {
    qh_log::warn("[IPC] Failed to fetch changelog for " + version + ": " + qh_net::api::to_string(fetched.error()));
    co_return std::nullopt;
  }
  co_return std::move(*fetched);
}

asio::awaitable<std::vector<ChangelogSummaryDto>> list_changelogs(qh_net::api::ApiContext api) {
  auto body = co_await qh_net::api::get_bytes(kContentTimeout, std::move(api), "/api/changelogs");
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
    while (e < s.size() && ((s[e] >= '0' && s[e] <= '9') || s[e] == '.')) ++e;
    if (e > p) return std::string(s.substr(p, e - p));
  }
  return id;
}

}  // namespace qh_core::content
