// The player's settings in settings.json: a tolerant reader, the record the
// interface edits, and the writer that rewrites the ten known keys and keeps
// every other key of the file.
//
//   qh_core::settings::Settings s = qh_core::settings::load_settings(state->settings_path);
//   s.ram = 6144;
//   auto saved = co_await qh_core::settings::save_settings(state, s);   // or a CommandError
//
// Reading never fails: a missing file gives the defaults silently, an
// unparsable one the defaults and one ERROR line, a value of a wrong JSON
// type that field's default. Every read-change-write holds the core's
// settings lock; writes replace the file atomically. A save that finds the
// file unparsable first keeps it aside as "settings.json.corrupt-<UTC time>".
// A file that is there but can't be read (permission, I/O error) is not an
// empty one: nothing is written over it, and a record answered while it could
// not be read (defaults), or before the first read, is never saved.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <qh_core/command_error.hpp>
#include <qh_paths/fs_error.hpp>

namespace qh_core {
struct CoreState;
}

namespace qh_core::settings {

enum class GpuPreference : std::uint8_t { Default = 0, Integrated = 1, Discrete = 2 };

// "default", "integrated", "discrete".
[[nodiscard]] std::string_view to_string(GpuPreference preference) noexcept;

struct Settings {
  std::string username{};
  std::uint32_t ram = 4096;  // MB
  std::string javaPath{};
  std::string gameDir{};
  bool fullscreen = false;
  bool autoConnect = true;
  bool soundsEnabled = true;
  bool reopenLauncher = false;
  bool terminalBgEnabled = true;
  GpuPreference gpuPreference = GpuPreference::Default;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The file's object in file order; empty for a missing, unreadable or
// unparsable file (the last logged at ERROR) and for any other JSON value.
[[nodiscard]] nlohmann::ordered_json read_settings_json(const std::filesystem::path& path);

// The file's object for a change that writes it back (under the settings
// lock): an unparsable file is first renamed aside to
// "settings.json.corrupt-<UTC time>" (WARN line), so that writing the new
// file never throws its bytes away; the object is then empty. The error is
// the rename's (kind AccessDenied), or, for a file that is there but can't be
// read, AccessDenied naming the file and the reason (nothing is to be written).
[[nodiscard]] std::expected<nlohmann::ordered_json, CommandError> read_settings_for_update(
    const std::filesystem::path& path);

// The record, key by key, with defaults for what is missing or mistyped.
[[nodiscard]] Settings load_settings(const std::filesystem::path& path);

// get_settings: load_settings of the state's file, noting in the state whether
// the file could be read (a WARN line when not), which save_settings requires.
[[nodiscard]] Settings answer_settings(CoreState& state);

// The "gameDir" string, or the empty text.
[[nodiscard]] std::string read_game_dir(const std::filesystem::path& path);

// Writes the object as the whole file (pretty, two-space indentation, no final
// line feed) through write_atomic; creates the parent folder first.
[[nodiscard]] std::expected<void, qh_paths::node::FsError> write_settings_json(const std::filesystem::path& path,
                                                                             const nlohmann::ordered_json& object);

// Under the settings lock: reads the file, writes the record's ten keys in
// their order followed by every other key of the file unchanged. A write
// failure is AccessDenied with the file error's text; so is a file that can't
// be read, and a record not answered from the file (no answer_settings that
// read it yet): neither is written.
[[nodiscard]] asio::awaitable<std::expected<void, CommandError>> save_settings(std::shared_ptr<CoreState> state,
                                                                              Settings settings);

// The record's ten keys merged before the other keys of `old` (a pure step of
// save_settings).
[[nodiscard]] nlohmann::ordered_json merge_settings(const Settings& settings, const nlohmann::ordered_json& old);

}  // namespace qh_core::settings
