// Short interface sounds. Each sound is decoded once from memory (MP3, WAV, OGG)
// and replayed on a channel of its own, so that a replay cuts the previous
// one short; each has its own gain. Playing never blocks and never fails: with
// no output device the player logs one warning and stays silent.
//
//   auto audio = qh_gui::SdlAudio::open();            // main thread
//   qh_gui::SoundId click = audio->load(click_mp3);   // decoded here, once
//   audio->play(click, 0.5f);
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qh_gui {

struct SoundId {
  std::uint32_t index = 0;
  friend bool operator==(const SoundId&, const SoundId&) = default;
};

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  // Decodes `bytes` once; the error text when they are not a sound. Without an
  // output device nothing is decoded and an id that plays silence comes back.
  [[nodiscard]] virtual std::expected<SoundId, std::string> load(std::span<const std::uint8_t> bytes) = 0;
  // `gain` 0…1 (clamped). Starts at once; a replay of the same sound restarts it.
  virtual void play(SoundId sound, float gain) = 0;
};

// Where the player's warnings go (stderr by default).
using AudioLog = std::function<void(std::string_view line)>;

// SDL2_mixer. Opens the default output device; without one (or with
// SDL_AUDIODRIVER naming none that works) it is silent after a warning.
class SdlAudio final : public AudioPlayer {
 public:
  [[nodiscard]] static std::unique_ptr<SdlAudio> open(AudioLog log = {});
  ~SdlAudio() override;
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  [[nodiscard]] std::expected<SoundId, std::string> load(std::span<const std::uint8_t> bytes) override;
  void play(SoundId sound, float gain) override;
  [[nodiscard]] bool has_output() const { return m_open; }

 private:
  struct Chunks;
  SdlAudio(AudioLog log, bool open);
  AudioLog m_log;
  bool m_open;
  std::unique_ptr<Chunks> m_chunks;
};

// Records what was loaded and played.
class FakeAudio final : public AudioPlayer {
 public:
  struct Played {
    SoundId sound;
    float gain = 0;
  };
  [[nodiscard]] std::expected<SoundId, std::string> load(std::span<const std::uint8_t> bytes) override;
  void play(SoundId sound, float gain) override;
  [[nodiscard]] const std::vector<Played>& played() const { return m_played; }
  [[nodiscard]] std::size_t loaded() const { return m_loaded; }

 private:
  std::size_t m_loaded = 0;
  std::vector<Played> m_played;
};

}  // namespace qh_gui
