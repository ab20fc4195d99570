#include <qh_core/registration.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qh_base/ascii.hpp>
#include <qh_base/try.hpp>
#include <qh_base/utf8.hpp>
#include <qh_core/core_state.hpp>
#include <qh_json/records.hpp>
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

// The answer to the registration; null is false.
struct InstallResponse {
  bool ok = false;
  bool is_new = false;
};
constexpr qh_json::Field kInstallFields[] = {
    qh_json::field<&InstallResponse::ok>("ok", qh_json::kBoolean<bool>, qh_json::Null::Empties),
    qh_json::field<&InstallResponse::is_new>("isNew", qh_json::kBoolean<bool>, qh_json::Null::Empties),
};
constexpr auto kInstallResponse = qh_json::record_of<InstallResponse>("struct InstallResponse", kInstallFields);


std::string_view trimmed(std::string_view text) {
  while (!text.empty() && qh_base::is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && qh_base::is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// The file's bytes when they are readable UTF-8.
std::optional<std::string> read_id_file(const fs::path& path) {
  auto text = detail::read_file_bytes(path);
  if (!text || !qh_base::is_valid_utf8(*text)) return std::nullopt;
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

asio::awaitable<std::expected<bool, qh_net::api::ApiError>> post_install(qh_net::api::ApiContext api, std::string id,
                                                                       qh_net::api::RequestBounds bounds) {
  std::string request = nlohmann::json{{"installId", id}}.dump();
  auto body = co_await qh_net::api::post_json(bounds, std::move(api), "/api/install", std::move(request),
                                              qh_net::api::ReadBodyOnFailure::Yes);
  if (!body) co_return std::unexpected(body.error());
  auto answer = read_install_response(*body);
  if (!answer) co_return std::unexpected(qh_net::api::json_error(answer.error()));
  co_return *answer;
}

}  // namespace

bool is_valid_install_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::ranges::all_of(id, [](char c) { return qh_base::is_ascii_alnum(c) || c == '-' || c == '_'; });
}

std::expected<bool, qh_json::JsonError> read_install_response(std::string_view body) {
  return QH_TRY(qh_json::read_record(body, kInstallResponse)).is_new;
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

  const qh_net::api::RequestBounds bounds(options.timeout, options.deadline);
  auto answer = co_await post_install(state->api, id, bounds);
  if (!answer) {
    qh_log::debug("[App] Install registration skipped: {}", qh_net::api::to_string(answer.error()));
    co_return;
  }
  qh_log::info("[App] Install registered (new install: {})", *answer ? "true" : "false");
}

}  // namespace qh_core::startup
