// Sounds through SDL2_mixer: one chunk and one channel per sound.
#include "qh_gui/audio.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "qh_gui/diagnostics.hpp"

namespace qh_gui {

// Plays short sounds, with one number serving as a sound's id, its place in the chunk list and its
// mixer channel. open() always yields an object: without an output device, load still hands out
// ids over null chunks and play does nothing, so callers need no special case. FakeAudio uses no
// device and records what it was asked to play.
struct SdlAudio::Chunks {
  std::vector<Mix_Chunk*> list;  // index = SoundId = channel; null when silent
};

namespace {

void log_to_sink(std::string_view line) {
  if (line.starts_with("qh_gui: ")) line.remove_prefix(8);
  report_diagnostic(DiagnosticLevel::Warning, line);
}

}  // namespace

std::unique_ptr<SdlAudio> SdlAudio::open(AudioLog log) {
  if (!log) log = log_to_sink;
  bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!ok) {
    log(std::string("qh_gui: no audio output, sounds are off: ") + SDL_GetError());
  } else {
    Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG);
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
      log(std::string("qh_gui: no audio output, sounds are off: ") + Mix_GetError());
      // Undone here because the destructor skips its cleanup when the output is not open.
      Mix_Quit();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      ok = false;
    } else {
      // Starts with no channels; load adds one with each sound.
      Mix_AllocateChannels(0);
    }
  }
  return std::unique_ptr<SdlAudio>(new SdlAudio(std::move(log), ok));
}

SdlAudio::SdlAudio(AudioLog log, bool open) : m_log(std::move(log)), m_open(open), m_chunks(std::make_unique<Chunks>()) {}

SdlAudio::~SdlAudio() {
  if (!m_open) return;
  Mix_HaltChannel(-1);
  for (Mix_Chunk* c : m_chunks->list) {
    if (c != nullptr) Mix_FreeChunk(c);
  }
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::expected<SoundId, std::string> SdlAudio::load(std::span<const std::uint8_t> bytes) {
  // Taken before the push, so it equals the new chunk's index. A failed load pushes nothing, and
  // the next one reuses the number.
  const SoundId id{static_cast<std::uint32_t>(m_chunks->list.size())};
  if (!m_open) {
    m_chunks->list.push_back(nullptr);
    return id;
  }
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr) return std::unexpected(std::string(SDL_GetError()));
  // The 1 makes the mixer close `rw` itself, on failure too.
  Mix_Chunk* chunk = Mix_LoadWAV_RW(rw, 1);  // decodes the whole sound now
  if (chunk == nullptr) return std::unexpected(std::string("sound cannot be decoded: ") + Mix_GetError());
  m_chunks->list.push_back(chunk);
  // The third sound has index 2 and so needs three channels.
  Mix_AllocateChannels(static_cast<int>(m_chunks->list.size()));
  return id;
}

void SdlAudio::play(SoundId sound, float gain) {
  if (!m_open || sound.index >= m_chunks->list.size()) return;
  Mix_Chunk* chunk = m_chunks->list[sound.index];
  if (chunk == nullptr) return;
  const int channel = static_cast<int>(sound.index);
  // The mixer's full volume is 128: a gain of 0.5 gives 64, and 1.5 is clamped to 128.
  Mix_Volume(channel, static_cast<int>(std::lround(std::clamp(gain, 0.0f, 1.0f) * MIX_MAX_VOLUME)));
  // Playing on the sound's own channel stops what that channel was playing.
  if (Mix_PlayChannel(channel, chunk, 0) < 0) m_log(std::string("qh_gui: sound not played: ") + Mix_GetError());
}

std::expected<SoundId, std::string> FakeAudio::load(std::span<const std::uint8_t> bytes) {
  // Any bytes but none at all count as a sound here.
  if (bytes.empty()) return std::unexpected(std::string("sound cannot be decoded: empty"));
  return SoundId{static_cast<std::uint32_t>(m_loaded++)};
}

void FakeAudio::play(SoundId sound, float gain) { m_played.push_back({sound, std::clamp(gain, 0.0f, 1.0f)}); }

}  // namespace qh_gui
