// The fake command surface: each operation records its call in its
// FakeOperation and hands back that operation's future.
#include "qh_testkit/fake_core.hpp"

namespace qh_testkit {

using qh_core::CommandFuture;
using qh_core::CommandResult;

// Holds m_mutex for the whole round, so the count and the list agree. A subscriber whose send is
// refused is dropped here and not counted: with three subscribers and one refusal this gives 2,
// and subscribers() then gives 2 as well. The mutex is not recursive, so nothing reached from a
// send may call back into a method that locks it.
std::size_t FakeCore::emit(qh_core::CoreEvent event) {
  std::lock_guard lock(m_mutex);
  std::size_t delivered = 0;
  // The predicate does the sending as well as the choosing. That works because std::erase_if
  // applies it exactly once to each element, so no subscriber gets the event twice.
  std::erase_if(m_subscribers, [&](const qh_rt::Sender<qh_core::CoreEvent>& tx) {
    // Passed without a move, since the next subscriber needs the same event intact.
    if (!tx.send(event)) return true;
    ++delivered;
    return false;
  });
  return delivered;
}

// Counts the senders still held. One whose receiver has gone stays in the count until an emit
// finds its send refused.
std::size_t FakeCore::subscribers() const {
  std::lock_guard lock(m_mutex);
  return m_subscribers.size();
}

// Only changes what reconnect_status() answers from now on. Subscribers hear nothing unless the
// test also calls emit.
void FakeCore::set_reconnect_status(qh_core::ReconnectStatus status) {
  std::lock_guard lock(m_mutex);
  m_reconnect = std::move(status);
}

void FakeCore::set_app_version(std::string version) {
  std::lock_guard lock(m_mutex);
  m_version = std::move(version);
}

// Gives a copy, so the test can inspect it while other threads go on adding states.
std::vector<qh_core::WindowState> FakeCore::window_states() const {
  std::lock_guard lock(m_mutex);
  return m_window_states;
}

std::vector<std::uint64_t> FakeCore::resolved_dialogs() const {
  std::lock_guard lock(m_mutex);
  return m_resolved;
}

std::size_t FakeCore::core_flag_calls() const {
  std::lock_guard lock(m_mutex);
  return m_core_flag_calls;
}

// Like the other forwarding commands, this does not take m_mutex: each operation locks its own
// state, so a held call never blocks the rest of the fake.
CommandFuture<FakeCore::StartupAnswer> FakeCore::check_and_update_launcher() {
  return check_and_update_launcher_op.call();
}

// Events emitted before this call are not replayed, so a test must subscribe first and emit
// afterwards.
qh_rt::Receiver<qh_core::CoreEvent> FakeCore::subscribe_events() {
  auto [tx, rx] = qh_rt::make_channel<qh_core::CoreEvent>();
  std::lock_guard lock(m_mutex);
  m_subscribers.push_back(std::move(tx));
  // The move is needed because a structured binding is not moved implicitly on return.
  return std::move(rx);
}

qh_core::ReconnectStatus FakeCore::reconnect_status() {
  std::lock_guard lock(m_mutex);
  return m_reconnect;
}

// Repeats are kept: setting the same state twice leaves two entries, in call order.
void FakeCore::set_window_state(qh_core::WindowState state) {
  std::lock_guard lock(m_mutex);
  m_window_states.push_back(state);
}

// The id is recorded as given and not matched against a dialog the fake handed out.
void FakeCore::resolve_dialog(std::uint64_t id) {
  std::lock_guard lock(m_mutex);
  m_resolved.push_back(id);
}

CommandFuture<void> FakeCore::request_shutdown(qh_core::ShutdownReason reason) {
  return request_shutdown_op.call(reason);
}

CommandFuture<qh_core::settings::Settings> FakeCore::get_settings() { return get_settings_op.call(); }

// Saving does not feed get_settings(). A test that expects the new settings back must set that
// operation's answer itself.
CommandFuture<CommandResult> FakeCore::save_settings(qh_core::settings::Settings settings) {
  return save_settings_op.call(std::move(settings));
}

CommandFuture<std::uint64_t> FakeCore::get_system_memory_mb() { return get_system_memory_mb_op.call(); }

CommandFuture<qh_core::FileDialogRequest> FakeCore::pick_java_path() { return pick_java_path_op.call(); }

CommandFuture<qh_core::FileDialogRequest> FakeCore::pick_game_dir() { return pick_game_dir_op.call(); }

// Touches no directory. An error completed as the value reaches the caller as that error, whereas
// fail() gives the operation's fallback.
CommandFuture<std::expected<std::string, qh_core::CommandError>> FakeCore::change_game_dir(std::string new_dir,
                                                                                          bool delete_old) {
  return change_game_dir_op.call(std::move(new_dir), delete_old);
}

CommandFuture<std::expected<std::optional<std::string>, qh_core::CommandError>> FakeCore::reset_game_dir() {
  return reset_game_dir_op.call();
}

CommandFuture<CommandResult> FakeCore::uninstall(qh_core::UninstallMode mode) { return uninstall_op.call(mode); }

CommandFuture<void> FakeCore::open_external(std::string url) { return open_external_op.call(std::move(url)); }

CommandFuture<qh_core::FolderOpened> FakeCore::open_mods_folder(std::optional<std::string> game_dir) {
  return open_mods_folder_op.call(std::move(game_dir));
}

CommandFuture<qh_core::FolderOpened> FakeCore::open_logs_folder() { return open_logs_folder_op.call(); }

CommandFuture<qh_core::FolderOpened> FakeCore::open_game_logs_folder() { return open_game_logs_folder_op.call(); }

// Answers directly, with no future to complete, and the call is not recorded.
std::string FakeCore::app_version() {
  std::lock_guard lock(m_mutex);
  return m_version;
}

CommandFuture<std::optional<std::string>> FakeCore::get_installed_game_version() {
  return get_installed_game_version_op.call();
}

CommandFuture<FakeCore::MaybeChangelog> FakeCore::get_pending_changelog() { return get_pending_changelog_op.call(); }

CommandFuture<FakeCore::MaybeChangelog> FakeCore::get_current_changelog() { return get_current_changelog_op.call(); }

CommandFuture<std::vector<qh_core::content::ChangelogSummaryDto>> FakeCore::list_changelogs() {
  return list_changelogs_op.call();
}

CommandFuture<FakeCore::MaybeChangelog> FakeCore::get_changelog(std::string version) {
  return get_changelog_op.call(std::move(version));
}

CommandFuture<std::vector<qh_core::content::NewsItem>> FakeCore::get_news() { return get_news_op.call(); }

CommandFuture<std::optional<qh_core::RemoteImage>> FakeCore::fetch_bytes(std::string address) {
  return fetch_bytes_op.call(std::move(address));
}

CommandFuture<std::optional<qh_core::skin::SkinImage>> FakeCore::get_skin(std::string name,
                                                                          std::optional<std::string> skin_url) {
  return get_skin_op.call(std::move(name), std::move(skin_url));
}

CommandFuture<qh_core::servers::ServerStatus> FakeCore::ping_server() { return ping_server_op.call(); }

// Taking does not use up a standing answer: after answer_always each call gets the same crash
// text. For a single report, hold the operation and complete one call.
CommandFuture<std::optional<std::string>> FakeCore::take_last_crash() { return take_last_crash_op.call(); }

CommandFuture<CommandResult> FakeCore::launch_game(qh_core::launch::LaunchRequest request) {
  return launch_game_op.call(std::move(request));
}

CommandFuture<qh_addons::service::AddonListing> FakeCore::list_addons() {
  return list_addons_op.call();
}

CommandFuture<CommandResult> FakeCore::install_addon(std::string slug) {
  return install_addon_op.call(std::move(slug));
}

CommandFuture<CommandResult> FakeCore::remove_addon(std::string slug) { return remove_addon_op.call(std::move(slug)); }

CommandFuture<std::expected<qh_core::MinecraftProfile, qh_core::CommandError>> FakeCore::sign_in_microsoft() {
  return sign_in_microsoft_op.call();
}

// Has no future and no effect beyond the count that core_flag_calls() reads.
void FakeCore::set_core_flag() {
  std::lock_guard lock(m_mutex);
  ++m_core_flag_calls;
}

CommandFuture<FakeCore::Account> FakeCore::get_profile() { return get_profile_op.call(); }

// Leaves get_profile() as it was; the test changes that answer separately to show a signed-out
// account.
CommandFuture<void> FakeCore::logout(std::string account) { return logout_op.call(std::move(account)); }

}  // namespace qh_testkit
