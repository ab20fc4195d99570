// Interface sounds: loading at start and playing by kind.
#include "qh_ui/sound.hpp"

#include <string>
#include <utility>

#include <qh_log/log.hpp>

#include "qh_ui/assets.hpp"

namespace qh_ui::sound {
namespace {

// Loads the interface sounds and plays them by kind, with all state in one Sounds global. defer
// stores just a function that opens the output; load_pending runs it once and passes the result to
// init, which decodes the files. Until then play finds no sound and stays silent. sound_of refers
// to these files by position, so their order must match its indexes.
constexpr std::array<std::string_view, 3> kFiles = {"sounds/click.mp3", "sounds/redirect.mp3", "sounds/start.mp3"};

struct KindSound {
  std::size_t index;
  float gain;
};

KindSound sound_of(SoundKind kind) {
  switch (kind) {
    case SoundKind::Click:
      return {0, 0.15f};
    case SoundKind::Redirect:
      return {1, 0.15f};
    case SoundKind::Start:
      return {2, 0.15f};
    case SoundKind::Slider:
      // The slider shares the click's file and differs just in gain, 0.20 against 0.15.
      return {0, 0.20f};
  }
  return {0, 0.15f};
}

// The audio back-end's warning without its own prefix.
std::string reason_of(std::string_view line) {
  constexpr std::string_view kPrefix = "qh_gui: no audio output, sounds are off: ";
  if (line.starts_with(kPrefix)) line.remove_prefix(kPrefix.size());
  return std::string(line);
}

}  // namespace

std::shared_ptr<qh_gui::AudioPlayer> open_default_output() {
  auto audio = qh_gui::SdlAudio::open([](std::string_view line) {
    if (line.starts_with("qh_gui: no audio output")) {
      qh_log::warn("[UI] No audio output device: {}", reason_of(line));
    } else {
      qh_log::warn("[UI] {}", line);
    }
  });
  // Null stands for "no output": init then skips decoding and play returns early.
  if (!audio->has_output()) return nullptr;
  return std::shared_ptr<qh_gui::AudioPlayer>(std::move(audio));
}

std::optional<qh_gui::SoundId> load_sound(qh_gui::AudioPlayer& output, std::string_view path) {
  const auto file = assets::Assets::get(path);
  if (!file) return std::nullopt;
  auto id = output.load(file->contents);
  if (!id) {
    qh_log::warn("[UI] Failed to decode sound {}: {}", path, id.error());
    return std::nullopt;
  }
  return *id;
}

void Sounds::init(qh_gui::App& cx, std::shared_ptr<qh_gui::AudioPlayer> output) {
  Sounds s;
  // set_global replaces the whole object, so the on/off choice has to be carried over from the old
  // one.
  if (const Sounds* before = cx.try_global<Sounds>()) s.enabled = before->enabled;
  if (output) {
    for (std::size_t i = 0; i < kFiles.size(); ++i) s.sounds[i] = load_sound(*output, kFiles[i]);
  }
  // Moved only after the loop, which still loads through it. A file that failed leaves its slot
  // empty and the others still play.
  s.output = std::move(output);
  cx.set_global(std::move(s));
}

void Sounds::defer(qh_gui::App& cx, std::function<std::shared_ptr<qh_gui::AudioPlayer>()> open) {
  Sounds s;
  if (const Sounds* before = cx.try_global<Sounds>()) s.enabled = before->enabled;
  s.pending = std::move(open);
  cx.set_global(std::move(s));
}

void Sounds::load_pending(qh_gui::App& cx) {
  Sounds* s = cx.try_global<Sounds>();
  if (s == nullptr || !s->pending) return;
  // Emptied before the opener runs, so a second call returns early. init then replaces the global
  // behind s, so s must not be used after it.
  auto open = std::exchange(s->pending, nullptr);
  init(cx, open());
}

void play(qh_gui::App& cx, SoundKind kind) {
  Sounds* s = cx.try_global<Sounds>();
  if (s == nullptr || !s->enabled) return;
  const KindSound k = sound_of(kind);
  const auto& id = s->sounds[k.index];
  if (!id || !s->output) return;
  s->output->play(*id, k.gain);
}

}  // namespace qh_ui::sound
