#include <qh_core/migration.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qh_json/events.hpp>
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

// Reads the three members of the top-level object; any breach stops it.
class StateSink final : public qh_json::EventSink {
 public:
  LauncherState state;
  bool has_schema = false;

  Result on_null() override { return value(Kind::Null, {}, 0); }
  Result on_bool(bool) override { return value(Kind::Other, {}, 0); }
  Result on_signed(std::int64_t) override { return value(Kind::Other, {}, 0); }
  Result on_unsigned(std::uint64_t v) override { return value(Kind::Unsigned, {}, v); }
  Result on_float(double, std::string_view) override { return value(Kind::Other, {}, 0); }
  Result on_string(std::string&& t) override { return value(Kind::String, std::move(t), 0); }
  Result on_key(std::string&& key) override {
    m_member = -1;
    if (m_depth != 1) return {};
    const int member = key == "schema" ? 0 : key == "migratedFrom1xAt" ? 1 : key == "chromiumCleanup" ? 2 : -1;
    if (member < 0) return {};
    if (m_seen.test(static_cast<std::size_t>(member))) return std::unexpected(std::string("duplicate"));
    m_seen.set(static_cast<std::size_t>(member));
    m_member = member;
    return {};
  }
  Result on_begin_object() override { return open(true); }
  Result on_end_object() override { return close(); }
  Result on_begin_array() override { return open(false); }
  Result on_end_array() override { return close(); }

 private:
  enum class Kind { Null, Unsigned, String, Other };
  Result bad() { return std::unexpected(std::string("invalid")); }

  Result value(Kind kind, std::string text, std::uint64_t number) {
    if (m_depth == 0) return bad();
    if (m_depth != 1 || m_member < 0) return {};
    const int member = std::exchange(m_member, -1);
    switch (member) {
      case 0:
        if (kind != Kind::Unsigned || number > 4294967295u) return bad();
        state.schema = static_cast<std::uint32_t>(number);
        has_schema = true;
        return {};
      case 1:
        if (kind == Kind::Null) return {};
        if (kind != Kind::String) return bad();
        state.migratedFrom1xAt = std::move(text);
        return {};
      default:
        if (kind != Kind::String) return bad();
        state.chromiumCleanup = std::move(text);
        return {};
    }
  }
  Result open(bool object) {
    if (m_depth == 0 && !object) return bad();
    if (m_depth == 1 && m_member >= 0) return bad();
    ++m_depth;
    return {};
  }
  Result close() {
    --m_depth;
    return {};
  }

  int m_depth = 0;
  int m_member = -1;
  std::bitset<3> m_seen;
};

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
  StateSink sink;
  if (!qh_json::read_events(qh_paths::node::strip_utf8_bom(bytes), sink) || !sink.has_schema) return std::nullopt;
  return sink.state;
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
    qh_log::debug(fmt::format("[Migration] Could not remove {}: {}", shown, ec.message()));
    return;
  }
  qh_log::info("[Migration] Removed " + shown);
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
    qh_log::warn("[Migration] Failed to write launcher-state.json: " + written.error().to_string());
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
                                std::uint8_t window_state, std::atomic<bool>& flag) {
  if (window_state != 0 || flag.exchange(true)) return false;
  qh_rt::spawn(executor, run_migration(paths)).detach();
  return true;
}

bool start_once_on_window_state(const asio::any_io_executor& executor, const qh_paths::node::AppPaths& paths,
                                std::uint8_t window_state) {
  return start_once_on_window_state(executor, paths, window_state, g_migration_started);
}

}  // namespace qh_core::migration
