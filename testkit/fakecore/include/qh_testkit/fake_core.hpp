// A fake of the core's command surface for the interface's tests. Every
// operation is recorded with its arguments; an asynchronous one answers at
// once when the test has set a standing answer, and otherwise waits until the
// test completes it, fails it (the caller then gets the operation's fallback,
// as from a task the core's runtime lost) or leaves it pending (the future
// never completes; when the fake goes, its waiting callers are told nothing).
//
//   auto core = std::make_shared<qh_testkit::FakeCore>();
//   core->get_news_op.answer_always({});                 // every call: an empty feed
//   auto f = core->save_settings(s);                     // held
//   core->save_settings_op.waiting();                    // 1
//   core->save_settings_op.args().back();                // std::tuple<Settings>{s}
//   core->save_settings_op.complete({});                 // the oldest call succeeds
//   core->emit(qh_core::CoreEvent::Online{});            // to every subscriber
//
// Thread-safe: a test may complete answers from any thread. Callbacks that
// take the answers run on the completing thread, as with the real core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <qh_core/command.hpp>
#include <qh_core/core_api.hpp>
#include <qh_core/events.hpp>
#include <qh_rt/channel.hpp>

namespace qh_testkit {

// One asynchronous operation of the fake: its calls and their answers.
template <class T, class... Args>
class FakeOperation {
 public:
  using Value = qh_core::detail::Stored<T>;

  // Every later call answers at once with a copy of `value`; calls already
  // waiting stay waiting.
  void answer_always(Value value) {
    std::lock_guard lock(m_mutex);
    m_standing = std::move(value);
  }
  // Later calls wait again for the test.
  void hold() {
    std::lock_guard lock(m_mutex);
    m_standing.reset();
  }
  // The answer a failed call gives (the operation's fallback; the default is
  // the core's own for this result type).
  void set_fallback(Value value) {
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(value);
  }

  // Completes the oldest waiting call with `value`; false when none waits.
  bool complete(Value value = {}) {
    auto cell = take_oldest();
    if (!cell) return false;
    cell->deliver(qh_core::detail::Outcome<T>(std::in_place, std::move(value)));
    return true;
  }
  // Fails the oldest waiting call: its caller gets the fallback.
  bool fail(std::string why = "task failed") {
    auto cell = take_oldest();
    if (!cell) return false;
    cell->deliver(qh_core::detail::Outcome<T>(std::unexpect, std::move(why)));
    return true;
  }

  // Drops the oldest waiting call unanswered, as a core that lost it without
  // a word: its caller is told nothing.
  bool drop() { return take_oldest() != nullptr; }

  [[nodiscard]] std::size_t waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
  }
  [[nodiscard]] std::size_t calls() const {
    std::lock_guard lock(m_mutex);
    return m_args.size();
  }
  // The arguments of every call so far, oldest first.
  [[nodiscard]] std::vector<std::tuple<Args...>> args() const {
    std::lock_guard lock(m_mutex);
    return m_args;
  }

  // The fake's side: records a call and hands back its future.
  qh_core::CommandFuture<T> call(Args... args) {
    std::lock_guard lock(m_mutex);
    m_args.emplace_back(std::move(args)...);
    auto cell = std::make_shared<qh_core::detail::CommandCell<T>>();
    if (m_standing) {
      cell->deliver(qh_core::detail::Outcome<T>(std::in_place, *m_standing));
    } else {
      m_waiting.push_back(cell);
    }
    return qh_core::run_command_or(qh_core::CommandTask<T>{std::move(cell)}, m_fallback);
  }

 private:
  std::shared_ptr<qh_core::detail::CommandCell<T>> take_oldest() {
    std::lock_guard lock(m_mutex);
    if (m_waiting.empty()) return nullptr;
    auto cell = std::move(m_waiting.front());
    m_waiting.pop_front();
    return cell;
  }

  mutable std::mutex m_mutex;
  std::deque<std::shared_ptr<qh_core::detail::CommandCell<T>>> m_waiting;  // guarded by m_mutex
  std::vector<std::tuple<Args...>> m_args;                                 // guarded by m_mutex
  std::optional<Value> m_standing;                                         // guarded by m_mutex
  Value m_fallback = qh_core::command_fallback<T>();                       // guarded by m_mutex
};

class FakeCore final : public qh_core::CoreApi {
 public:
  using StartupAnswer = std::expected<qh_core::startup::StartupOutcome, std::string>;
  using MaybeChangelog = std::optional<qh_core::content::ChangelogResponse>;
  using Account = std::optional<std::pair<std::string, qh_core::MinecraftProfile>>;

  FakeCore() = default;

  // ---- The test's side -----------------------------------------------------
  FakeOperation<StartupAnswer> check_and_update_launcher_op;
  FakeOperation<void, qh_core::ShutdownReason> request_shutdown_op;
  FakeOperation<qh_core::settings::Settings> get_settings_op;
  FakeOperation<qh_core::CommandResult, qh_core::settings::Settings> save_settings_op;
  FakeOperation<std::uint64_t> get_system_memory_mb_op;
  FakeOperation<qh_core::FileDialogRequest> pick_java_path_op;
  FakeOperation<qh_core::FileDialogRequest> pick_game_dir_op;
  FakeOperation<std::expected<std::string, qh_core::CommandError>, std::string, bool> change_game_dir_op;
  FakeOperation<std::expected<std::optional<std::string>, qh_core::CommandError>> reset_game_dir_op;
  FakeOperation<qh_core::CommandResult, qh_core::UninstallMode> uninstall_op;
  FakeOperation<void, std::string> open_external_op;
  FakeOperation<qh_core::FolderOpened, std::optional<std::string>> open_mods_folder_op;
  FakeOperation<qh_core::FolderOpened> open_logs_folder_op;
  FakeOperation<qh_core::FolderOpened> open_game_logs_folder_op;
  FakeOperation<std::optional<std::string>> get_installed_game_version_op;
  FakeOperation<MaybeChangelog> get_pending_changelog_op;
  FakeOperation<MaybeChangelog> get_current_changelog_op;
  FakeOperation<std::vector<qh_core::content::ChangelogSummaryDto>> list_changelogs_op;
  FakeOperation<MaybeChangelog, std::string> get_changelog_op;
  FakeOperation<std::vector<qh_core::content::NewsItem>> get_news_op;
  FakeOperation<std::optional<qh_core::RemoteImage>, std::string> fetch_bytes_op;
  FakeOperation<std::optional<qh_core::skin::SkinImage>, std::string, std::optional<std::string>> get_skin_op;
  FakeOperation<qh_core::servers::ServerStatus> ping_server_op;
  FakeOperation<std::optional<std::string>> take_last_crash_op;
  FakeOperation<qh_core::CommandResult, qh_core::launch::LaunchRequest> launch_game_op;
  FakeOperation<qh_addons::service::AddonListing> list_addons_op;
  FakeOperation<qh_core::CommandResult, std::string> install_addon_op;
  FakeOperation<qh_core::CommandResult, std::string> remove_addon_op;
  FakeOperation<std::expected<qh_core::MinecraftProfile, qh_core::CommandError>> sign_in_microsoft_op;
  FakeOperation<Account> get_profile_op;
  FakeOperation<void, std::string> logout_op;

  // Sends `event` to every subscriber; gives how many took it.
  std::size_t emit(qh_core::CoreEvent event);
  [[nodiscard]] std::size_t subscribers() const;

  void set_reconnect_status(qh_core::ReconnectStatus status);
  void set_app_version(std::string version);
  [[nodiscard]] std::vector<qh_core::WindowState> window_states() const;
  [[nodiscard]] std::vector<std::uint64_t> resolved_dialogs() const;
  [[nodiscard]] std::size_t core_flag_calls() const;

  // ---- The command surface -------------------------------------------------
  qh_core::CommandFuture<StartupAnswer> check_and_update_launcher() override;
  qh_rt::Receiver<qh_core::CoreEvent> subscribe_events() override;
  qh_core::ReconnectStatus reconnect_status() override;
  void set_window_state(qh_core::WindowState state) override;
  void resolve_dialog(std::uint64_t id) override;
  qh_core::CommandFuture<void> request_shutdown(qh_core::ShutdownReason reason) override;
  qh_core::CommandFuture<qh_core::settings::Settings> get_settings() override;
  qh_core::CommandFuture<qh_core::CommandResult> save_settings(qh_core::settings::Settings settings) override;
  qh_core::CommandFuture<std::uint64_t> get_system_memory_mb() override;
  qh_core::CommandFuture<qh_core::FileDialogRequest> pick_java_path() override;
  qh_core::CommandFuture<qh_core::FileDialogRequest> pick_game_dir() override;
  qh_core::CommandFuture<std::expected<std::string, qh_core::CommandError>> change_game_dir(std::string new_dir,
                                                                                           bool delete_old) override;
  qh_core::CommandFuture<std::expected<std::optional<std::string>, qh_core::CommandError>> reset_game_dir() override;
  qh_core::CommandFuture<qh_core::CommandResult> uninstall(qh_core::UninstallMode mode) override;
  qh_core::CommandFuture<void> open_external(std::string url) override;
  qh_core::CommandFuture<qh_core::FolderOpened> open_mods_folder(std::optional<std::string> game_dir) override;
  qh_core::CommandFuture<qh_core::FolderOpened> open_logs_folder() override;
  qh_core::CommandFuture<qh_core::FolderOpened> open_game_logs_folder() override;
  std::string app_version() override;
  qh_core::CommandFuture<std::optional<std::string>> get_installed_game_version() override;
  qh_core::CommandFuture<MaybeChangelog> get_pending_changelog() override;
  qh_core::CommandFuture<MaybeChangelog> get_current_changelog() override;
  qh_core::CommandFuture<std::vector<qh_core::content::ChangelogSummaryDto>> list_changelogs() override;
  qh_core::CommandFuture<MaybeChangelog> get_changelog(std::string version) override;
  qh_core::CommandFuture<std::vector<qh_core::content::NewsItem>> get_news() override;
  qh_core::CommandFuture<std::optional<qh_core::RemoteImage>> fetch_bytes(std::string address) override;
  qh_core::CommandFuture<std::optional<qh_core::skin::SkinImage>> get_skin(
      std::string name, std::optional<std::string> skin_url) override;
  qh_core::CommandFuture<qh_core::servers::ServerStatus> ping_server() override;
  qh_core::CommandFuture<std::optional<std::string>> take_last_crash() override;
  qh_core::CommandFuture<qh_core::CommandResult> launch_game(qh_core::launch::LaunchRequest request) override;
  qh_core::CommandFuture<qh_addons::service::AddonListing> list_addons() override;
  qh_core::CommandFuture<qh_core::CommandResult> install_addon(std::string slug) override;
  qh_core::CommandFuture<qh_core::CommandResult> remove_addon(std::string slug) override;
  qh_core::CommandFuture<std::expected<qh_core::MinecraftProfile, qh_core::CommandError>> sign_in_microsoft() override;
  void set_core_flag() override;
  qh_core::CommandFuture<Account> get_profile() override;
  qh_core::CommandFuture<void> logout(std::string account) override;

 private:
  mutable std::mutex m_mutex;
  std::vector<qh_rt::Sender<qh_core::CoreEvent>> m_subscribers;  // guarded by m_mutex
  qh_core::ReconnectStatus m_reconnect{};                        // guarded by m_mutex
  std::string m_version = "2.0.0";                               // guarded by m_mutex
  std::vector<qh_core::WindowState> m_window_states;                     // guarded by m_mutex
  std::vector<std::uint64_t> m_resolved;                         // guarded by m_mutex
  std::size_t m_core_flag_calls = 0;                             // guarded by m_mutex
};

}  // namespace qh_testkit
