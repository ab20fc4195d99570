// Interface sounds: the three embedded MP3 files decoded once at start and
// played by kind. Each sound has a channel of its own, so a new click cuts
// a click (or slider) sound still playing while different sounds overlap.
//
//   qh_ui::sound::Sounds::init(cx, qh_ui::sound::open_default_output());   // once, at start
//   qh_ui::sound::Sounds::defer(cx, [] { return qh_ui::sound::open_default_output(); });
//   qh_ui::sound::Sounds::load_pending(cx);   // later: opens the output and loads them then
//   qh_ui::sound::play(cx, qh_ui::sound::SoundKind::Click);               // from a click handler
//
// With no output device start-up logs "[UI] No audio output device: …" and
// every play is silent; a file that does not decode silences only the kinds
// using it. The settings store writes `enabled` from soundsEnabled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <qh_gui/app.hpp>
#include <qh_gui/audio.hpp>

namespace qh_ui::sound {

enum class SoundKind : std::uint8_t { Click = 0, Redirect = 1, Start = 2, Slider = 3 };

struct Sounds {
  // Null when no output device opened.
  std::shared_ptr<qh_gui::AudioPlayer> output;
  // 0 click, 1 redirect, 2 start; none when missing or not decoded.
  std::array<std::optional<qh_gui::SoundId>, 3> sounds{};
  bool enabled = true;
  // Where the output comes from while loading waits (see defer); empty once loaded.
  std::function<std::shared_ptr<qh_gui::AudioPlayer>()> pending;

  // Loads the three sounds into `output` (none: no device) and sets the
  // global; a global already there keeps its `enabled`.
  static void init(qh_gui::App& cx, std::shared_ptr<qh_gui::AudioPlayer> output);
  // Sets the global without sounds yet (every play is silent); `open` gives
  // the output when load_pending runs.
  static void defer(qh_gui::App& cx, std::function<std::shared_ptr<qh_gui::AudioPlayer>()> open);
  // Opens the deferred output and loads the sounds into it; nothing when
  // none is pending.
  static void load_pending(qh_gui::App& cx);
};

// The system's default output through SDL, or none (after the warning).
[[nodiscard]] std::shared_ptr<qh_gui::AudioPlayer> open_default_output();

// The embedded sound at `path` decoded into `output`; none when missing
// (silently) or undecodable (a warning).
[[nodiscard]] std::optional<qh_gui::SoundId> load_sound(qh_gui::AudioPlayer& output, std::string_view path);

// Plays the kind's sound when sounds are enabled; never fails, never blocks.
void play(qh_gui::App& cx, SoundKind kind);

}  // namespace qh_ui::sound
