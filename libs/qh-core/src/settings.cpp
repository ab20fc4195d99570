/*
 * Reads, normalises and writes the JSON settings file. Loading goes through read_object, which
 * sorts the outcome into usable, corrupt or unreadable; settings_of then builds a full record from
 * whatever object came back, with a default for a missing or mistyped key. Saving holds
 * settings_lock while the file is read again, a corrupt one is renamed aside, and the record is
 * merged over the old object so that foreign keys survive. The settings_read flag in CoreState
 * joins the two paths: answer_settings sets it, and save_settings refuses to write while it is
 * false.
 */
#include <qh_base/try.hpp>
#include <qh_core/settings.hpp>

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <qh_core/core_state.hpp>
#include <qh_json/value.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/text.hpp>

namespace qh_core::settings {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The keys merge_settings writes from the record. A new field must be listed here as well, or its
// old value, copied last as a foreign key, would overwrite the new one.
constexpr std::array<std::string_view, 10> kKeys = {"username",      "ram",           "javaPath",
                                                    "gameDir",       "fullscreen",    "autoConnect",
                                                    "soundsEnabled", "reopenLauncher", "terminalBgEnabled",
                                                    "gpuPreference"};

// Usable: read, or missing (the defaults are the truth then). Corrupt: read, not
// JSON. Unreadable: there, but reading it failed (permission, I/O error, a folder in
// its place): its content is unknown, never empty.
enum class FileState { Usable, Corrupt, Unreadable };

// The object stays an empty object unless a JSON object was read, so callers can look keys up in
// it whatever the state.
struct ReadResult {
  ordered_json object = ordered_json::object();
  FileState state = FileState::Usable;
  std::optional<qh_paths::node::FsError> error;  // Unreadable only
};

ReadResult read_object(const fs::path& path) {
  ReadResult result;
  auto text = qh_paths::node::read_text_file(path);
  if (!text) {
    const auto os_error = text.error().raw_os_error();
    // A missing file (ENOENT) or a path that runs through something that is not a folder (ENOTDIR)
    // stays Usable with no keys, which reads as all defaults.
    if (os_error != ENOENT && os_error != ENOTDIR) {
      result.state = FileState::Unreadable;
      result.error = std::move(text.error());
    }
    return result;
  }
  auto value = qh_json::parse_value(*text);
  if (!value) {
    qh_log::error("[Settings] Ошибка загрузки настроек: {}", value.error().message());
    result.state = FileState::Corrupt;
    return result;
  }
  // Valid JSON of another type, such as [1], leaves the object empty and the state Usable.
  if (value->is_object()) result.object = std::move(*value);
  return result;
}

std::string text_or_default(const ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool bool_or(const ordered_json& object, std::string_view key, bool fallback) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

// Accepts a JSON number of any kind and fits it into 32 bits: 2048.9 gives 2048, -5 gives 4096,
// and 5000000000 gives 4294967295. A string such as "2048" is not a number and gives 4096.
std::uint32_t ram_of(const ordered_json& object) {
  constexpr std::uint32_t kDefault = 4096;
  auto it = object.find("ram");
  if (it == object.end() || !it->is_number()) return kDefault;
  // Must come before is_number_integer, which is true for unsigned values too: one above the
  // signed 64-bit range would turn negative there and fall back to the default instead of the cap.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < 0) return kDefault;
    return v > 4294967295 ? 4294967295u : static_cast<std::uint32_t>(v);
  }
  const double v = it->get<double>();
  if (!std::isfinite(v) || v < 0) return kDefault;  // -0.0 is not below 0
  // Tested before the cast, because converting a double outside the target's range is undefined
  // behaviour.
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::trunc(v));
}

// Reads the words to_string writes; an unknown word, a missing key or a non-string value gives
// Default.
GpuPreference gpu_of(const ordered_json& object) {
  const auto text = text_or_default(object, "gpuPreference");
  if (text == "integrated") return GpuPreference::Integrated;
  if (text == "discrete") return GpuPreference::Discrete;
  return GpuPreference::Default;
}

// Renames the unparsable file to "<name>.corrupt-YYYYMMDDTHHMMSSZ" (a suffix
// "-N" when that name is taken), never replacing another file.
std::expected<fs::path, qh_paths::node::FsError> keep_corrupt_aside(const fs::path& path) {
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", now);
  const std::string base = path.filename().native() + ".corrupt-" + stamp;
  // Tries the plain name, then "-1" up to "-100". Only EEXIST moves on to the next name; another
  // error, or a hundredth suffix that is taken too, ends the loop with that errno.
  for (int n = 0;; ++n) {
    const fs::path target = path.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
    // RENAME_NOREPLACE makes the test for a free name and the move one step, so a file created in
    // between is not lost.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST || n >= 100) return std::unexpected(qh_paths::node::FsError::from_errno("rename", path, errno));
  }
}

// The record of the file's object, key by key.
Settings settings_of(const ordered_json& object) {
  Settings s;
  s.username = text_or_default(object, "username");
  s.ram = ram_of(object);
  s.javaPath = text_or_default(object, "javaPath");
  s.gameDir = text_or_default(object, "gameDir");
  // The fallbacks differ by key: a missing fullscreen or reopenLauncher means off, while the other
  // three switches mean on.
  s.fullscreen = bool_or(object, "fullscreen", false);
  s.autoConnect = bool_or(object, "autoConnect", true);
  s.soundsEnabled = bool_or(object, "soundsEnabled", true);
  s.reopenLauncher = bool_or(object, "reopenLauncher", false);
  s.terminalBgEnabled = bool_or(object, "terminalBgEnabled", true);
  s.gpuPreference = gpu_of(object);
  return s;
}

// The player's text for a settings file that is there but could not be read.
std::string unreadable_text(const qh_paths::node::FsError& error) {
  return "Настройки не сохранены: не удалось прочитать файл настроек, он оставлен как есть (" + error.to_string() +
         ")";
}

}  // namespace

// The result is stored in the file and read back by gpu_of, so a word changed on one side alone
// would turn a saved choice into Default.
std::string_view to_string(GpuPreference preference) noexcept {
  switch (preference) {
    case GpuPreference::Integrated: return "integrated";
    case GpuPreference::Discrete: return "discrete";
    case GpuPreference::Default: break;
  }
  return "default";
}

// Drops the state, so a corrupt or unreadable file looks like a missing one. Code that is going to
// write needs read_settings_for_update instead.
ordered_json read_settings_json(const fs::path& path) { return read_object(path).object; }

// Gives the object to merge into before a write. After a corrupt file the path is free and the
// object is empty; on an error nothing has been written and the file is still in place.
std::expected<ordered_json, CommandError> read_settings_for_update(const fs::path& path) {
  ReadResult current = read_object(path);
  if (current.state == FileState::Unreadable) {
    // Writing now would put a record over settings the player has and we can't see.
    qh_log::warn("[Settings] Settings file not written, it could not be read: {}", current.error->to_string());
    return std::unexpected(error_text(ErrorKind::AccessDenied, unreadable_text(*current.error)));
  }
  if (current.state == FileState::Corrupt) {
    auto kept = keep_corrupt_aside(path);
    // Without a kept copy the write would destroy the damaged text, so a failed rename stops the
    // save.
    if (!kept) return std::unexpected(error_text(ErrorKind::AccessDenied, kept.error().to_string()));
    qh_log::warn("[Settings] Damaged settings file kept as {}", qh_paths::node::path_to_text(*kept));
  }
  return std::move(current.object);
}

Settings load_settings(const fs::path& path) { return settings_of(read_settings_json(path)); }

Settings answer_settings(CoreState& state) {
  ReadResult read = read_object(state.settings_path);
  if (read.state == FileState::Unreadable) {
    qh_log::warn("[Settings] Failed to read settings: {}", read.error->to_string());
  }
  // A corrupt file counts as read, since a later save keeps it aside before writing. Only an
  // unreadable one blocks saving, and a later successful call lifts the block.
  state.settings_read.store(read.state != FileState::Unreadable);
  return settings_of(read.object);
}

std::string read_game_dir(const fs::path& path) { return text_or_default(read_settings_json(path), "gameDir"); }

std::expected<void, qh_paths::node::FsError> write_settings_json(const fs::path& path, const ordered_json& object) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);  // the write reports the real problem
  // Indents by two spaces and keeps non-ASCII text as it is. The replace handler swaps invalid
  // UTF-8 for a replacement character, where the library's default would throw.
  return qh_paths::node::write_atomic(path, object.dump(2, ' ', false, ordered_json::error_handler_t::replace));
}

// The record's keys come first, then the foreign ones in their old order: an old {"x": 1, "ram":
// 2048} saved with ram 4096 keeps x, after the known keys, and drops 2048.
ordered_json merge_settings(const Settings& settings, const ordered_json& old) {
  ordered_json out = ordered_json::object();
  out["username"] = settings.username;
  out["ram"] = settings.ram;
  out["javaPath"] = settings.javaPath;
  out["gameDir"] = settings.gameDir;
  out["fullscreen"] = settings.fullscreen;
  out["autoConnect"] = settings.autoConnect;
  out["soundsEnabled"] = settings.soundsEnabled;
  out["reopenLauncher"] = settings.reopenLauncher;
  out["terminalBgEnabled"] = settings.terminalBgEnabled;
  out["gpuPreference"] = std::string(to_string(settings.gpuPreference));
  for (auto it = old.begin(); it != old.end(); ++it) {
    bool known = false;
    for (auto key : kKeys) known = known || it.key() == key;
    if (!known) out[it.key()] = it.value();
  }
  return out;
}

asio::awaitable<std::expected<void, CommandError>> save_settings(std::shared_ptr<CoreState> state,
                                                                Settings settings) {
  // Held until the coroutine ends, so two saves cannot interleave their read, merge and write and
  // lose one another's result.
  auto guard = co_await state->settings_lock.lock();
  const fs::path& path = state->settings_path;
  if (!state->settings_read.load()) {
    // The record did not come from the file: it holds defaults, not the player's settings.
    const ReadResult now = read_object(path);
    // The second read only chooses the message. Even if it succeeds the flag stays false, and the
    // save is refused until answer_settings has run.
    std::string text = now.state == FileState::Unreadable
                           ? unreadable_text(*now.error)
                           : "Настройки не сохранены: файл настроек ещё не прочитан (" +
                                 qh_paths::node::path_to_text(path) + ")";
    qh_log::warn("[Settings] Settings not saved, they were not read from the file: {}", text);
    co_return std::unexpected(error_text(ErrorKind::AccessDenied, std::move(text)));
  }
  // Read afresh under the lock, so foreign keys changed on disk since the last load are carried
  // over.
  auto current = QH_CO_TRY(read_settings_for_update(path));
  auto written = write_settings_json(path, merge_settings(settings, current));
  if (!written) co_return std::unexpected(error_text(ErrorKind::AccessDenied, written.error().to_string()));
  co_return std::expected<void, CommandError>{};
}

}  // namespace qh_core::settings
