#include "qh_sync/steps.hpp"

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "leftovers.hpp"
#include "marker_file.hpp"
#include "step_support.hpp"
#include "qh_base/utf8.hpp"
#include "qh_base/ascii.hpp"
#include "qh_addons/addon_files.hpp"
#include "qh_addons/state.hpp"
#include "qh_hash/cache.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/fs_error.hpp"
#include "qh_paths/node.hpp"
#include "qh_paths/text.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_sync/client.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/integrity.hpp"
#include "qh_sync/overrides_step.hpp"
#include "qh_sync/zipx.hpp"
#include "qh_json/value.hpp"

#include <nlohmann/json.hpp>

namespace qh_sync {
namespace {

namespace fs = std::filesystem;
using qh_hash::digest::HashAlgorithm;

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// One of the launcher's own mods ("qh_", not an add-on's "qh_addon_"), by its name and
// type (not following a link): a plain file directly in mods, as the launcher installs
// them and as it removes the old version's.
bool launcher_mod(std::string_view name, const fs::file_status& type) {
  return name.starts_with("qh_") && !name.starts_with("qh_addon_") && fs::is_regular_file(type);
}

// What the launcher put in mods elsewhere than its own mods' names there, and can
// download again, as paths relative to mods ("/"-separated): its mods where the signed
// manifest's keys put them (a key with a folder keeps it), and the jars of the add-ons
// that the add-on state records as installed; with the folders on their way.
struct LauncherFiles {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;

  void add(std::string path) {
    for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
      folders.insert(path.substr(0, cut));
    }
    files.insert(std::move(path));
  }
};

// `mod_keys`: the keys of the manifest's mods; `addons_data_dir`: where the add-on state
// lies (empty: no add-on is known).
LauncherFiles launcher_files(const std::vector<std::string>& mod_keys, const fs::path& addons_data_dir) {
  LauncherFiles known;
  for (const std::string& key : mod_keys) known.add(overrides::local_file_name(OverrideSection::Mods, key));
  if (addons_data_dir.empty()) return known;
  for (const auto& record : qh_addons::state::load_addons_state(addons_data_dir)) {
    for (const auto& file : record.addon.files) {
      // Only such names are ever installed.
      if (!qh_addons::service::validate_addon_file_name(file.file_name)) continue;
      known.add(qh_addons::service::addon_file_name(file.file_name));
    }
  }
  return known;
}

// What a step cut off left in mods of the launcher's own making, which it makes again
// and removes: an add-on's download ("qh_addon_<jar>.part", directly in mods) and an
// unpack's temporary (".qh-part.…") directly in mods or in a folder of its mods.
bool launcher_leftover(std::string_view name, bool top, bool in_launcher_folder, const fs::file_status& type) {
  using qh_addons::service::kAddonPrefix;
  using qh_addons::service::kPartSuffix;
  if (!fs::is_regular_file(type)) return false;
  if (detail::is_unpack_temp(name)) return top || in_launcher_folder;
  if (!top || !name.starts_with(kAddonPrefix) || !name.ends_with(kPartSuffix)) return false;
  const std::string_view jar = name.substr(kAddonPrefix.size(), name.size() - kAddonPrefix.size() - kPartSuffix.size());
  return qh_addons::service::validate_addon_file_name(jar).has_value();
}

// The player's files and folders in mods, relative to it and "/"-separated, a
// folder's name ending in "/", in walking order; the error when the folder can't be
// walked whole (it may hold more of them). Only what the launcher put there and can
// download or make again is its own: its mods directly in mods, whatever version put
// them there, what `known` names, and its leftovers; links and special files are
// passed over, as no archive keeps them. Anything else is the player's: every other
// file, and every other folder whatever it holds, hidden names and "qh_" ones
// included. A folder that is not there holds nothing.
std::expected<std::vector<std::string>, qh_paths::node::FsError> players_files(const fs::path& mods,
                                                                              const LauncherFiles& known) {
  std::vector<std::string> found;
  const auto failed = [&mods](std::error_code ec) { return std::unexpected(qh_paths::node::FsError("scandir", mods, ec)); };
  std::error_code ec;
  fs::recursive_directory_iterator it(mods, ec);
  if (ec) {
    std::error_code there_ec;
    if (fs::symlink_status(mods, there_ec).type() == fs::file_type::not_found) return found;
    return failed(ec);
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return failed(ec);
    std::error_code type_ec;
    const fs::file_status type = it->symlink_status(type_ec);
    if (type_ec) return failed(type_ec);
    const std::string name = it->path().filename().string();
    const bool top = it.depth() == 0;
    const std::string relative = it->path().lexically_relative(mods).generic_string();
    if (fs::is_directory(type)) {
      if (!known.folders.contains(relative)) found.push_back(zipx::backup_entry_name(relative, true));
    } else if (fs::is_regular_file(type)) {
      const std::string folder = top ? std::string() : fs::path(relative).parent_path().generic_string();
      const bool launchers = (top && launcher_mod(name, type)) || known.files.contains(relative) ||
                             launcher_leftover(name, top, known.folders.contains(folder), type);
      if (!launchers) found.push_back(zipx::backup_entry_name(relative, false));
    }
  }
  if (ec) return failed(ec);
  return found;
}

// Writes the game folder's installation mark and makes its name durable; false, with
// a WARN line, when either fails.
bool mark_installation(const fs::path& game) {
  if (!detail::write_pending_mark(game / overrides::kInstallPending, "the installation")) return false;
  if (const std::error_code flushed = flush::durable(game, flush::Folder::JustWritten)) {
    qh_log::warn("[UpdateController] Failed to mark the installation as pending: {}", flushed.message());
    return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace pipeline {

asio::awaitable<StepResult> manifest_integrity_step(RunState& run) {
  const auto& session = run.session();
  auto manifest = co_await session->manifest();
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  const double now = std::max(0.0, run.now_ms());
  if (!integrity::check_due(session->home_dir, now)) co_return StepResult{};

  session->report(SyncProgress("Проверка целостности файлов...", SyncPhase::CheckingFiles, 1));
  auto context = std::make_shared<integrity::IntegrityContext>();
  context->home_dir = session->home_dir;
  context->game_dir = session->game_dir;
  context->manifest = std::move(*manifest);
  context->cancel = session->cancel;
  context->hash_cache = session->hash_cache.get();
  auto checked = co_await integrity::run_scheduled_check(context, now);
  if (!checked) co_return checked;
  co_await detail::save_hash_cache_async(session);
  co_return StepResult{};
}

}  // namespace pipeline

namespace client {

CheckProgress::CheckProgress(ProgressCallback sink, std::chrono::steady_clock::duration interval, Clock clock)
    : m_sink(std::move(sink)), m_interval(interval), m_clock(std::move(clock)) {}

void CheckProgress::report(std::uint64_t done, std::uint64_t size, std::uint32_t percent) {
  {
    std::lock_guard lock(m_mutex);
    const auto now = m_clock ? m_clock() : std::chrono::steady_clock::now();
    if (percent < 100 && m_last && now - *m_last < m_interval) return;
    m_last = now;
  }
  if (!m_sink) return;
  const auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; };
  SyncProgress p(fmt::format("Проверка client.jar ({:.1f}/{:.1f} МБ)", mib(done), mib(size)), SyncPhase::CheckingFiles,
                 100);
  p.percent = static_cast<double>(percent);
  p.done = percent;
  m_sink(p);
}

asio::awaitable<std::expected<void, SyncError>> sync_client_jar(std::shared_ptr<SyncSession> session) {
  auto description = co_await session->client();
  if (!description) co_return std::unexpected(SyncError{SyncError::Api{std::move(description).error()}});
  const fs::path dir = session->home_dir / "client";
  const fs::path jar = dir / "client.jar";

  SyncProgress start("Проверка client.jar...", SyncPhase::CheckingFiles, 100);
  start.percent = 0.0;
  session->report(start);

  bool same = false;
  if (qh_paths::node::stat(jar)) {
    const auto& entry = description->client;
    const bool by_sha256 = entry && present(entry->sha256);
    auto progress = std::make_shared<CheckProgress>(session->progress, session->timing.check_report_interval);
    qh_hash::digest::ProgressFn on_progress = [progress](std::uint64_t done, std::uint64_t size, std::uint32_t pct) {
      progress->report(done, size, pct);
    };
    if (session->hash_cache) {
      auto digest = co_await qh_hash::cache::hash_file_cached(*session->hash_cache, jar,
                                                             by_sha256 ? HashAlgorithm::Sha256 : HashAlgorithm::Sha1,
                                                             std::move(on_progress));
      if (digest) {
        if (by_sha256) {
          same = qh_base::iequals(*digest, *entry->sha256);
        } else if (entry && entry->sha1) {
          same = qh_base::iequals(*digest, *entry->sha1);
        }
      }
      co_await detail::save_hash_cache_async(session);
    }
  }

  if (!same) {
    auto manifest = co_await session->manifest();
    if (!manifest) co_return std::unexpected(std::move(manifest).error());
    session::FileDownload file;
    if (manifest->client && present(manifest->client->sha256)) {
      file.expected = manifest->client->sha256;
      file.kind = qh_hash::digest::HashAlgorithm::Sha256;
    } else if (manifest->client && present(manifest->client->sha1)) {
      file.expected = manifest->client->sha1;
      file.kind = qh_hash::digest::HashAlgorithm::Sha1;
    } else {
      co_return std::unexpected(SyncError{SyncError::ClientJarNotSigned{}});
    }
    file.url = description->client && description->client->url ? *description->client->url : std::string();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) co_return std::unexpected(SyncError{SyncError::Io{qh_paths::node::FsError("mkdir", dir, ec)}});
    file.target = jar;
    file.label = "client.jar";
    file.attempts = 3;
    file.size = session::known_size(manifest->client->size);
    auto done = co_await session::download_verified(session, std::move(file));
    if (!done) co_return done;
    co_await detail::flush_step(dir);
  }

  if (qh_paths::node::stat(jar)) {
    auto extraction = spawn_version_json_extraction(co_await asio::this_coro::executor, dir);
    (void)co_await extraction.join();  // its outcome is only logged
  }
  co_return std::expected<void, SyncError>{};
}

asio::awaitable<pipeline::StepResult> client_step(pipeline::RunState& run) {
  co_return co_await sync_client_jar(run.session());
}

}  // namespace client

namespace version_change {

VersionCheck check_version_change(const fs::path& home_dir) {
  const auto text = detail::read_marker_file(home_dir / "client" / "version.json");
  if (!text || !qh_base::is_valid_utf8(*text)) {
    qh_log::info("[UpdateController] No version.json yet (first install)");
    return {};
  }
  auto value = qh_json::parse_value(qh_paths::node::strip_utf8_bom(*text));
  if (!value) return {};
  std::string id = "unknown";
  if (value->is_object()) {
    for (const char* key : {"id", "jar"}) {
      const auto it = value->find(key);
      if (it != value->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        id = it->get<std::string>();
        break;
      }
    }
  }
  const fs::path marker = home_dir / ".game_version";
  std::optional<std::string> previous;
  if (auto old = detail::read_marker_file(marker)) previous = std::string(trim(*old));
  const fs::path pending = home_dir / kChangePending;
  // A change that an earlier run recorded but did not finish clearing for.
  const bool unfinished = detail::entry_present(pending);
  const bool differs = previous && !previous->empty() && *previous != id;
  // The mark reaches the disk before the new version is recorded, so that a run cut
  // off before the old version's files are gone leaves it for the next run.
  const bool marking = differs && !unfinished;
  if (marking && !detail::write_pending_mark(pending, "the game version change")) return {};
  if (!detail::write_marker_file(marker, id)) {
    if (marking) detail::remove_pending_mark(pending);
    return {};
  }
  if (differs) {
    qh_log::info("[UpdateController] Game version changed: {} -> {}", *previous, id);
  } else if (unfinished) {
    qh_log::info("[UpdateController] Game version change to {} was cut off, clearing again", id);
  }
  return {.changed = differs || unfinished, .again = unfinished};
}

bool check_game_version(const fs::path& home_dir) { return check_version_change(home_dir).changed; }

void remove_launcher_mods(const fs::path& mods) {
  std::error_code ec;
  fs::directory_iterator it(mods, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code type_ec;
    const fs::file_status type = entry.symlink_status(type_ec);
    if (type_ec || !launcher_mod(entry.path().filename().string(), type)) continue;
    std::error_code remove_ec;
    fs::remove(entry.path(), remove_ec);
  }
}

asio::awaitable<bool> handle_version_change(std::shared_ptr<SyncSession> session) {
  VersionCheck check;
  try {
    auto checking = [home = session->home_dir] { return check_version_change(home); };
    check = co_await qh_rt::run_blocking(std::move(checking));
  } catch (const std::exception&) {
    check = {};  // a check that ended abnormally is no change
  }
  if (!check.changed) co_return false;
  session->report(SyncProgress("Версия игры изменилась, очистка данных...", SyncPhase::CheckingFiles, 1));
  // Only the change's first backup replaces the archive. One gone through again (a run
  // cut off or refused after its backup) finds the player's old mods perhaps only in
  // the archive, and what was added to mods since: it keeps the one and adds the other.
  const session::BackupMode mode = check.again ? session::BackupMode::Add : session::BackupMode::Replace;
  const session::BackupOutcome backup = co_await session::backup_mods(session, mode);
  const fs::path mods = session->game_dir / "mods";
  const bool clear_mods = backup != session::BackupOutcome::Failed;
  if (!clear_mods) {
    qh_log::warn("[UpdateController] Mods backup failed: keeping the player's mods, removing only the launcher's");
  }
  // A backup is on the disk before it counts as made (zip_dir flushes it), so the mods
  // it holds may go.
  auto clear = [home = session->home_dir, game = session->game_dir, mods, clear_mods] {
    // An empty path is skipped by remove_old_dirs.
    remove_old_dirs(home / "libraries", home / "natives", home / "assets", clear_mods ? mods : fs::path());
    if (!clear_mods) remove_launcher_mods(mods);
    // The removals on the disk, then the marks: until the change's mark goes, every
    // run clears again.
    qh_paths::node::sync_parent_dir(home / "libraries");
    qh_paths::node::sync_parent_dir(mods);
    // What is left of the change is the new version's override sections, every one of
    // them (the mods kept after a failed backup leave no other sign of it): the game
    // folder counts as being installed until the overrides step has put them all in
    // place, however many runs that takes. That mark takes over from the change's,
    // which goes only once the new one is written and on the disk, so that a cut at
    // any moment leaves one of them. When the game folder can't take it (a full or
    // read-only disk) the change's mark stays, and the next run clears again. That is
    // sound even after this run's overrides step got through (a disk that refused the
    // mark mostly refuses the new files as well, and the run ends before): the repeated
    // backup adds to the archive what of the player's is in mods now and drops none of
    // its entries, so every file of the player's is in the archive before mods goes;
    // the cost is one more download of the new version.
    if (mark_installation(game)) detail::remove_pending_mark(home / kChangePending);
  };
  try {
    co_await qh_rt::run_blocking(std::move(clear));
  } catch (const std::exception&) {
    // Clearing that ended abnormally leaves what it did not reach, and the mark.
  }
  co_return true;
}

asio::awaitable<pipeline::StepResult> version_change_step(pipeline::RunState& run) {
  run.game_version_changed = co_await handle_version_change(run.session());
  co_return pipeline::StepResult{};
}

}  // namespace version_change

namespace session {

asio::awaitable<BackupOutcome> backup_mods(std::shared_ptr<SyncSession> session, BackupMode mode) {
  auto guard = co_await session->mods_backup_lock.lock();
  if (session->mods_backed_up.exchange(true)) {
    co_return static_cast<BackupOutcome>(session->mods_backup_outcome.load());
  }
  BackupOutcome outcome = BackupOutcome::Failed;
  // The manifest the run has fetched: a backup asks for nothing.
  std::vector<std::string> mod_keys;
  if (const std::optional<FileManifest> manifest = session->manifest_slot.peek()) {
    for (const auto& [key, entry] : manifest->mods) mod_keys.push_back(key);
  }
  auto pack = [source = session->game_dir / "mods", target = session->home_dir / "mods_backup.zip",
               mod_keys = std::move(mod_keys), addons = session->addons_data_dir, mode] {
    auto players = players_files(source, launcher_files(mod_keys, addons));
    // Nothing of the player's to keep: the previous archive stays, which may hold the
    // player's mods that a version change removed (a run cut off in that change's
    // overrides finds only the new version's mods here).
    if (players && players->empty()) return BackupOutcome::NothingToBackUp;
    zipx::Result<bool> packed = false;
    if (mode == BackupMode::Replace) {
      // zip_dir writes nothing for a folder that is not there, and fails for one that
      // is there but can't be read whole (a folder or file of another user's): the
      // mods then stay where they are. It builds the archive under a temporary name
      // and flushes it before the rename: a failure keeps the old one.
      packed = zipx::zip_dir(source, target);
    } else if (players) {
      packed = zipx::add_to_zip(source, *players, target);
    } else {
      packed = std::unexpected(SyncError{SyncError::Io{std::move(players).error()}});
    }
    if (!packed) {
      qh_log::warn("[UpdateController] Failed to backup mods: {}", packed.error().to_string());
      return BackupOutcome::Failed;
    }
    if (mode == BackupMode::Replace && !*packed) return BackupOutcome::NothingToBackUp;
    if (*packed) {
      qh_log::info("[UpdateController] Mods backed up");
    } else {
      qh_log::info("[UpdateController] Mods backup already holds the player's files");
    }
    return BackupOutcome::BackedUp;
  };
  try {
    outcome = co_await qh_rt::run_blocking(std::move(pack));
  } catch (const std::exception& e) {
    qh_log::warn("[UpdateController] Failed to backup mods: {}", e.what());
    outcome = BackupOutcome::Failed;
  }
  session->mods_backup_outcome.store(static_cast<std::uint8_t>(outcome));
  co_return outcome;
}

}  // namespace session

}  // namespace qh_sync
