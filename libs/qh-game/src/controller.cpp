// The start of the game: guard, preparation, spawn and hand-over.
#include <qh_base/try.hpp>
#include <qh_game/controller.hpp>

#include <time.h>

#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qh_game/classpath.hpp>
#include <qh_game/env.hpp>
#include <qh_game/jvm.hpp>
#include <qh_game/template.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/hw.hpp>
#include <qh_rt/blocking.hpp>
#include <qh_rt/task.hpp>

namespace qh_game::controller {
namespace fs = std::filesystem;
using qh_paths::node::path_to_text;

namespace {

// Clears `starting` however the start ends: success, a stop, or a start
// abandoned while it waits for a detection.
class StartingGuard {
 public:
  explicit StartingGuard(std::atomic<bool>& flag) : m_flag(flag) {}
  StartingGuard(const StartingGuard&) = delete;
  StartingGuard& operator=(const StartingGuard&) = delete;
  ~StartingGuard() { m_flag.store(false); }

 private:
  // Refers to the controller's own flag, so the controller must outlive a start that is still in
  // progress.
  std::atomic<bool>& m_flag;
};

// A JSON string value's debug form: Some("...") for a non-empty string, else None.
std::string debug_form(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return "None";
  return "Some(" + it->dump() + ")";
}

// An absent key, a value of another type and an empty string all count as nothing, so callers need
// a single test.
std::optional<std::string> non_empty_string(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

struct VersionRecord {
  std::optional<std::string> id;
  std::optional<std::string> assets;
};

// No failure here stops the launch: a missing, malformed or non-object file gives an empty record,
// and the placeholder values are then built without a version id or asset index.
VersionRecord read_version_record(const fs::path& file) {
  auto text = qh_paths::node::read_text_file(file);
  if (!text) {
    qh_log::warn("[GameController] version.json not found at: {}", path_to_text(file));
    return {};
  }
  // With exceptions switched off, bad JSON comes back as a discarded value, which the next test
  // catches.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded()) {
    qh_log::error("[GameController] Failed to parse version.json");
    return {};
  }
  if (!json.is_object()) {
    qh_log::info("[GameController] Version loaded from version.json - ID: None, JAR: None, Assets: None");
    return {};
  }
  qh_log::info("[GameController] Version loaded from version.json - ID: {}, JAR: {}, Assets: {}",
               debug_form(json, "id"), debug_form(json, "jar"), debug_form(json, "assets"));
  VersionRecord out;
  out.id = non_empty_string(json, "id");
  // The jar name stands in for a missing or empty id: {"id": "", "jar": "1.21"} gives the id
  // "1.21". The assets field has no such substitute.
  if (!out.id) out.id = non_empty_string(json, "jar");
  out.assets = non_empty_string(json, "assets");
  return out;
}

bool path_exists(const fs::path& p) {
  // The error_code overload does not throw on a file system error; a path that cannot be examined
  // counts as absent.
  std::error_code ec;
  return fs::exists(p, ec);
}

// Moves the blocking search off the coroutine. A dropped job reads as "no Java found", so the
// start goes on with the Java under the home folder.
asio::awaitable<std::optional<fs::path>> detect_java(std::shared_ptr<java::JavaCache> cache, java::JavaSearch search) {
  try {
    // A named job (g++ 12 destroys a capturing lambda temporary of a co_await
    // twice) that owns what it uses: an abandoned start leaves it running.
    auto job = [cache, search = std::move(search)] { return java::detect_system_java(*cache, search); };
    co_return co_await qh_rt::run_blocking(std::move(job));
  } catch (const qh_rt::BlockingDropped&) {
    co_return std::nullopt;
  }
}

// Takes its arguments by value and moves them into the job, so the job stays valid if the waiting
// start is destroyed. A dropped job gives Undetected and the launch continues.
asio::awaitable<GpuVendor> detect_vendor(std::shared_ptr<files::GpuVendorCell> cell, fs::path data_dir,
                                         std::string detected_at, files::VideoControllerQuery query) {
  try {
    auto job = [cell, data_dir = std::move(data_dir), detected_at = std::move(detected_at),
                query = std::move(query)] {
      return files::detect_gpu_vendor_cached(*cell, data_dir, detected_at, query);
    };
    co_return co_await qh_rt::run_blocking(std::move(job));
  } catch (const qh_rt::BlockingDropped&) {
    co_return GpuVendor::Undetected;
  }
}

// Called once the game is already running, so a failed write is only logged. The ordered JSON type
// keeps the keys in the order they are set here.
void write_process_record(const fs::path& data_dir, std::uint32_t pid, const fs::path& java,
                          const std::string& started_at, const std::string& version) {
  nlohmann::ordered_json record;
  record["pid"] = pid;
  record["javaPath"] = path_to_text(java);
  record["startedAt"] = started_at;
  record["launcherVersion"] = version;
  if (auto w = qh_paths::node::write_atomic(data_dir / "game_process.json", record.dump(2)); !w)
    qh_log::warn("[GameController] Failed to save game PID: {}", w.error().to_string());
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Whole seconds go through gmtime_r and the remainder becomes the fraction: 1234 ms after the
  // epoch gives "1970-01-01T00:00:01.234Z".
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm utc {};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

// Runs from the guard to a spawned process and returns then, not when the game ends; watch_exit
// takes over from there. Both parameters are taken by value, so they live in the coroutine frame
// and stay valid across the two waits.
asio::awaitable<std::expected<void, GameError>> GameController::start(StartContext ctx, StartRequest req) {
  // 1. Guard: one start at a time, none while a game runs.
  if (m_running->load() || m_starting.exchange(true)) {
    qh_log::warn("[GameController] Game is already running or launching, ignoring start request");
    co_return std::unexpected(GameError{GameError::AlreadyRunning{}});
  }
  // Created only after the claim succeeded; any earlier, a refused call would clear the flag that
  // belongs to the start in progress.
  StartingGuard starting_guard(m_starting);

  const fs::path& home = ctx.home_dir;
  qh_log::info("[GameController] ========== GAME LAUNCH START ==========");
  qh_log::info("[GameController] Username: {}, reopenLauncher: {}, autoConnect: {}, ram: {}MB", req.player_name,
               req.options.reopen_launcher, req.options.auto_connect, req.options.ram_mb);

  const VersionRecord version = read_version_record(home / "client" / "version.json");
  const auto prepared = tmpl::prepare_template(req.template_text, req.options.auto_connect, req.server_address,
                                               ctx.default_server_address);

  const fs::path libraries = home / "libraries";
  const fs::path client_jar = home / "client" / "client.jar";
  if (!path_exists(libraries)) co_return std::unexpected(GameError{GameError::LibrariesNotFound{path_to_text(libraries)}});
  if (!path_exists(client_jar))
    co_return std::unexpected(GameError{GameError::ClientJarNotFound{path_to_text(client_jar)}});
  std::vector<fs::path> jars;
  if (auto walk = files::list_files_recursive(libraries, jars); !walk)
    co_return std::unexpected(GameError{std::move(walk).error()});
  // Comes last, after the sorted library jars. The JVM takes a class from the first classpath
  // entry that has it, so a library wins over the client jar for a duplicate class.
  jars.push_back(client_jar);
  const std::string cp = classpath::join_classpath(jars);

  const auto identity = tmpl::select_identity(req.player_name, req.access_token, req.profile_id);
  const auto values = tmpl::placeholder_values({.home_dir = home,
                                                .game_dir = ctx.game_dir,
                                                .classpath = cp,
                                                .player_name = req.player_name,
                                                .version_id = version.id,
                                                .asset_index = version.assets,
                                                .identity = identity,
                                                .server_address = prepared.server_address});

  java::JavaSearch search{
      .env = ctx.environment, .jvm_dir = ctx.jvm_dir, .probe_timeout = ctx.timings.java_probe_timeout};
  // First suspension point: other work on the executor can run before the start resumes, while
  // m_starting keeps further starts out.
  const auto system_java = co_await detect_java(ctx.java_cache, std::move(search));
  fs::path java;
  if (system_java) {
    java = *system_java;
    qh_log::info("[GameController] Using system Java: {}", path_to_text(java));
  } else {
    qh_log::info("[GameController] No suitable system Java found, using local Java");
    // Only a path is chosen here; whether the file exists is tested further down, together with a
    // detected one.
    java = home / "java" / "bin" / "java";
    qh_log::info("[GameController] Using local Java: {}", path_to_text(java));
  }

  // Expansion refuses unknown placeholders and blocked JVM arguments, and such an error ends the
  // start before a temporary folder is probed or a process created.
  auto template_args = QH_CO_TRY(tmpl::expand_template(prepared.text, values));

  const std::uint64_t total_memory =
      ctx.total_memory_bytes ? ctx.total_memory_bytes() : qh_platform::hw::total_memory_bytes();
  const auto heap = jvm::heap_sizes(req.options.ram_mb, total_memory);

  // Stays empty when the system folder is usable. The same value feeds the JVM flags and the
  // environment below, so both name the same folder.
  auto tmpdir = QH_CO_TRY(env::probe_temp_dir(env::system_temp_dir(ctx.environment), home));

  std::string detected_at = utc_timestamp(std::chrono::system_clock::now());
  const GpuVendor vendor =
      co_await detect_vendor(ctx.gpu_vendor, ctx.data_dir, std::move(detected_at), ctx.video_controllers);

  const auto arguments = jvm::jvm_arguments(
      {.vendor = vendor, .tmpdir_override = tmpdir, .heap = heap, .launch_token = req.launch_token},
      template_args);

  classpath::log_classpath_summary(cp);

  if (!path_exists(java)) {
    qh_log::error("[GameController] Java executable not found: {}", path_to_text(java));
    co_return std::unexpected(GameError{GameError::JavaNotFound{path_to_text(java)}});
  }

  auto environment = env::game_environment(ctx.environment, tmpdir, req.options.gpu_preference);
  const std::string started_at = utc_timestamp(std::chrono::system_clock::now());

  // Repeats the guard's test after the waits. It also stops a call that read m_running just before
  // another start set it, then claimed m_starting just after that start released it.
  if (m_running->load()) co_return std::unexpected(GameError{GameError::AlreadyRunning{}});

  std::vector<std::string> secrets;
  // "0" is the offline token, not a secret. Masking it would replace each zero in the logged line,
  // turning a heap of 2048 into 2***48.
  if (identity.access_token != "0") secrets.push_back(identity.access_token);
  if (req.launch_token && !req.launch_token->empty()) secrets.push_back(*req.launch_token);
  qh_log::info("[GameController] Spawning: {} {}", path_to_text(java), jvm::printable_command_line(arguments, secrets));

  const qh_platform::process::Command command{
      .program = java.string(), .args = arguments, .env = std::move(environment), .cwd = ctx.game_dir};
  auto job = qh_platform::process::launcher_job();
  if (!job) qh_log::warn("[GameController] Job Object assignment failed: {}", job.error());
  // Without a job object the game is still started, through the plain piped spawn; the missing job
  // costs only the warning above.
  auto child = job ? (*job)->spawn(command) : qh_platform::process::spawn_piped(command);
  if (!child) {
    const std::string e = child.error().to_string();
    qh_log::error("[GameController] Failed to start game: {}", e);
    // Written whether or not a sink listens, so the reason for the failure is still there to be
    // read later.
    files::write_last_crash(ctx.data_dir, "Failed to start: " + e);
    if (ctx.sink && ctx.sink->game_events_wanted()) {
      // The order matters to a listener: first the error text, then the launcher window, and last
      // the state that ends the run. A null sink is allowed and skips all three.
      ctx.sink->on_game_event({GameEvent::Output{"Failed to start game: " + e, OutputStream::Stderr}});
      ctx.sink->on_game_event({GameEvent::ShowLauncher{}});
      ctx.sink->on_game_event({GameEvent::State{GameState::Stopped}});
    }
    co_return std::unexpected(GameError{GameError::SpawnFailed{e}});
  }

  const std::uint32_t pid = child->pid();
  qh_log::info("[GameController] Game process spawned, PID: {}", pid);
  // Set before the guard's destructor clears m_starting, so at least one of the two flags is up
  // throughout the hand-over.
  m_running->store(true);
  write_process_record(ctx.data_dir, pid, java, started_at, ctx.launcher_version);
  // Asked once, here, and passed on as a fixed answer; without a sink it is false.
  const bool wanted = ctx.sink ? ctx.sink->game_events_wanted() : false;

  auto executor = co_await asio::this_coro::executor;
  // Gathers what the watcher needs, because ctx and req end with this coroutine. The child is
  // moved in and must not be used here afterwards, which is why pid was read earlier.
  WatchInputs watch{.child = std::move(*child),
                    .pid = pid,
                    .sink = ctx.sink,
                    .running = m_running,
                    .events_wanted = wanted,
                    .reopen_launcher = req.options.reopen_launcher,
                    .game_dir = ctx.game_dir,
                    .data_dir = ctx.data_dir,
                    .timings = ctx.timings};
  // Detached, so nobody waits for the watcher and the caller gets its success while the game is
  // running. It runs on the executor of this start, which has to keep running for the exit to be
  // noticed.
  qh_rt::spawn(executor, watch_exit(std::move(watch))).detach();
  co_return std::expected<void, GameError>{};
}

}  // namespace qh_game::controller
