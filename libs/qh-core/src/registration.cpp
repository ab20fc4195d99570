#include <qh_core/registration.hpp>

#include <array>
#include <bitset>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qh_core/core_state.hpp>
#include <qh_json/events.hpp>
#include <qh_log/log.hpp>
#include <qh_net/api.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/machine_id.hpp>
#include <qh_rt/blocking.hpp>

#include "file_bytes.hpp"

namespace qh_core::startup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecord = "struct InstallResponse";

// Reads the two optional booleans of the top-level object.
class ResponseSink final : public qh_json::EventSink {
 public:
  bool is_new = false;

  Result on_null() override { return scalar(Kind::Null, false, qh_json::found::null()); }
  Result on_bool(bool v) override { return scalar(Kind::Bool, v, qh_json::found::boolean(v)); }
  Result on_signed(std::int64_t v) override { return scalar(Kind::Other, false, qh_json::found::integer(v)); }
  Result on_unsigned(std::uint64_t v) override { return scalar(Kind::Other, false, qh_json::found::integer(v)); }
  Result on_float(double, std::string_view t) override { return scalar(Kind::Other, false, qh_json::found::floating(t)); }
  Result on_string(std::string&& v) override { return scalar(Kind::Other, false, qh_json::found::string(v)); }
  Result on_key(std::string&& key) override {
    m_member = -1;
    if (m_depth != 1) return {};
    const int member = key == "ok" ? 0 : key == "isNew" ? 1 : -1;
    if (member < 0) return {};
    if (m_seen.test(static_cast<std::size_t>(member))) return std::unexpected(qh_json::duplicate_field(key));
    m_seen.set(static_cast<std::size_t>(member));
    m_member = member;
    return {};
  }
  Result on_begin_object() override { return open(qh_json::found::map()); }
  Result on_end_object() override { return close(); }
  Result on_begin_array() override { return open(qh_json::found::sequence()); }
  Result on_end_array() override { return close(); }

 private:
  enum class Kind { Null, Bool, Other };

  Result scalar(Kind kind, bool value, const std::string& found) {
    if (m_depth == 0) return std::unexpected(qh_json::invalid_type(found, kRecord));
    if (m_depth != 1 || m_member < 0) return {};
    const int member = std::exchange(m_member, -1);
    if (kind == Kind::Other) return std::unexpected(qh_json::invalid_type(found, "a boolean"));
    if (member == 1 && kind == Kind::Bool) is_new = value;
    return {};
  }
  Result open(const std::string& found) {
    if (m_depth == 0 && found != qh_json::found::map()) return std::unexpected(qh_json::invalid_type(found, kRecord));
    if (m_depth == 1 && m_member >= 0) return std::unexpected(qh_json::invalid_type(found, "a boolean"));
    ++m_depth;
    return {};
  }
  Result close() {
    --m_depth;
    return {};
  }

  int m_depth = 0;
  int m_member = -1;
  std::bitset<2> m_seen;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The file's bytes when they are readable UTF-8.
std::optional<std::string> read_id_file(const fs::path& path) {
  auto text = detail::read_file_bytes(path);
  if (!text || !qh_paths::node::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

asio::awaitable<std::string> machine_id(std::function<std::string()> compute) {
  if (!compute) compute = [] { return qh_platform::hw::machine_install_id(); };
  try {
    co_return co_await qh_rt::run_blocking(std::move(compute));
  } catch (const std::exception&) {
    co_return std::string();  // the blocking job ended without a result
  }
}

qh_http::Request install_request(const std::string& base, const std::string& id) {
  qh_http::Request request;
  request.method = qh_http::Method::Post;
  request.url = qh_net::api::join_url(base, "/api/install");
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  request.body = nlohmann::json{{"installId", id}}.dump();
  return request;
}

asio::awaitable<std::expected<bool, qh_net::api::ApiError>> post_install(qh_net::api::ApiContext api, std::string id,
                                                                       std::chrono::steady_clock::duration timeout) {
  qh_http::Request request = install_request(api.base_url, id);
  auto response = co_await qh_net::api::send_with_timeout(api.client, std::move(request), timeout);
  if (!response) co_return std::unexpected(response.error());
  auto ok = co_await qh_net::api::error_for_status(std::move(*response), qh_net::api::ReadBodyOnFailure::Yes,
                                                   api.body_chunk_timeout, api.max_body_bytes);
  if (!ok) co_return std::unexpected(ok.error());
  auto body = co_await qh_net::api::read_body(std::move(*ok), api.body_chunk_timeout, api.max_body_bytes);
  if (!body) co_return std::unexpected(body.error());
  auto answer = read_install_response(*body);
  if (!answer) co_return std::unexpected(qh_net::api::json_error(answer.error()));
  co_return *answer;
}

}  // namespace

bool is_valid_install_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<bool, qh_json::JsonError> read_install_response(std::string_view body) {
  ResponseSink sink;
  if (auto read = qh_json::read_events(body, sink); !read) return std::unexpected(read.error());
  return sink.is_new;
}

asio::awaitable<void> register_install(std::shared_ptr<CoreState> state, RegistrationOptions options) {
  const fs::path path = state->paths.data_dir / ".install_id";
  std::string id;
  if (auto stored = read_id_file(path)) {
    id = std::string(trimmed(*stored));
  } else {
    id = "hw-" + co_await machine_id(options.machine_id);
    // An id that fails the check is never stored: the next start makes it again.
    if (is_valid_install_id(id)) {
      std::error_code ignored;
      fs::create_directories(state->paths.data_dir, ignored);
      if (qh_paths::node::write_atomic(path, id)) qh_log::info("[App] Generated hardware-based install id for stats");
    }
  }
  if (!is_valid_install_id(id)) co_return;

  auto answer = co_await post_install(state->api, id, options.timeout);
  if (!answer) {
    qh_log::debug("[App] Install registration skipped: " + qh_net::api::to_string(answer.error()));
    co_return;
  }
  qh_log::info(fmt::format("[App] Install registered (new install: {})", *answer ? "true" : "false"));
}

}  // namespace qh_core::startup
