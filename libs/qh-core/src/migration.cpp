#include <qh_core/migration.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qh_json/records.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/uninstall.hpp>
#include <qh_rt/blocking.hpp>
#include <qh_rt/task.hpp>

#include "file_bytes.hpp"

namespace qh_core::migration {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLeftoverPrefix = "quendarholm-launcher-update-";
constexpr std::array<std::string_view, 5> kMarkers = {"Local State", "Cache", "GPUCache", "Code Cache", "Preferences"};

// The state file as written; "schema" must be there and fit in 32 bits.
struct StoredState {
  std::optional<std::uint64_t> schema;
  std::optional<std::string> migrated_from_1x_at;
  std::string chromium_cleanup = LauncherState{}.chromiumCleanup;
};
constexpr qh_json::Field kStateFields[] = {
    qh_json::field<&StoredState::schema>("schema", qh_json::kUnsigned<std::optional<std::uint64_t>>),
    qh_json::field<&StoredState::migrated_from_1x_at>("migratedFrom1xAt", qh_json::kText<std::optional<std::string>>),
    qh_json::field<&StoredState::chromium_cleanup>("chromiumCleanup", qh_json::kText<std::string>),
};
constexpr auto kState = qh_json::record_of<StoredState>("struct LauncherState", kStateFields);

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string utc_now_text() {
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now);
}

}  // namespace

std::optional<LauncherState> read_launcher_state(std::string_view bytes) {
  auto read = qh_json::read_record(qh_paths::node::strip_utf8_bom(bytes), kState);
  if (!read || !read->schema || *read->schema > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return LauncherState{.schema = static_cast<std::uint32_t>(*read->schema),
                       .migratedFrom1xAt = std::move(read->migrated_from_1x_at),
                       .chromiumCleanup = std::move(read->chromium_cleanup)};
}

std::string write_launcher_state(const LauncherState& state) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["schema"] = state.schema;
  if (state.migratedFrom1xAt) object["migratedFrom1xAt"] = *state.migratedFrom1xAt;
  object["chromiumCleanup"] = state.chromiumCleanup;
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_leftover_name(std::string_view name) { return name.starts_with(kLeftoverPrefix); }

void remove_leftover(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (st.st_uid != ::geteuid()) return;  // another user's entry stays
  const std::string shown = qh_paths::node::path_to_text(path);
  if (const auto ec = qh_platform::uninstall::remove_tree(path); ec) {
    qh_log::debug("[Migration] Could not remove {}: {}", shown, ec.message());
    return;
  }
  qh_log::info("[Migration] Removed {}", shown);
}

void migrate_from_1x(const qh_paths::node::AppPaths& paths, std::optional<std::string> now_text) {
  const std::string now = now_text ? *now_text : utc_now_text();
  const fs::path file = paths.data_dir / "launcher-state.json";
  LauncherState state;
  if (auto bytes = detail::read_file_bytes(file))
    if (auto read = read_launcher_state(*bytes)) state = std::move(*read);
  const LauncherState before = state;

  if (!state.migratedFrom1xAt) {
    for (auto marker : kMarkers) {
      if (!entry_exists(paths.data_dir / marker)) continue;
      qh_log::info("[Migration] First 2.0 run over 1.x data");
      state.migratedFrom1xAt = now;
      break;
    }
  }

  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(paths.temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_leftover_name(qh_paths::node::path_to_text(it->path().filename()))) leftovers.push_back(it->path());
  }
  for (const auto& path : leftovers) remove_leftover(path);
  // The 1.x updater folder under LOCALAPPDATA exists only on Windows.

  if (state == before && entry_exists(file)) return;
  if (auto written = qh_paths::node::write_atomic(file, write_launcher_state(state)); !written)
    qh_log::warn("[Migration] Failed to write launcher-state.json: {}", written.error().to_string());
}

namespace {

std::atomic<bool> g_migration_started{false};

// The state comes as a parameter: a spawned coroutine must not capture.
asio::awaitable<void> run_migration(qh_paths::node::AppPaths paths) {
  try {
    // A named job: g++ 12 destroys capturing lambda temporaries of a co_await twice.
    std::function<void()> job = [paths] { migrate_from_1x(paths); };
    co_await qh_rt::run_blocking(std::move(job));
  } catch (const std::exception&) {
    // dropped at shutdown: the next process runs it
  }
}

}  // namespace

bool start_once_on_window_state(const asio::any_io_executor& executor, const qh_paths::node::AppPaths& paths,
                                WindowState window_state, std::atomic<bool>& flag) {
  if (window_state != WindowState::Active || flag.exchange(true)) return false;
  qh_rt::spawn(executor, run_migration(paths)).detach();
  return true;
}

bool start_once_on_window_state(const asio::any_io_executor& executor, const qh_paths::node::AppPaths& paths,
                                WindowState window_state) {
  return start_once_on_window_state(executor, paths, window_state, g_migration_started);
}

}  // namespace qh_core::migration
