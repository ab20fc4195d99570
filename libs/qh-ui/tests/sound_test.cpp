/*
 * Checks which sound is played for each kind, at what gain, and when nothing is played. The sounds
 * are loaded once by init, which stores their ids in a global; play then looks up the id for a
 * kind there and hands it to the output. The tests therefore run init first and read the result
 * from a fake output, except where the missing global is the case under test. One test opens the
 * real default output with a driver that does not exist.
 */
#include "qh_ui/sound.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <qh_gui/headless.hpp>
#include <qh_log/capture.hpp>

#include "qh_ui/assets.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_ui::sound::SoundKind;
using qh_ui::sound::Sounds;

// Refuses the bytes of one embedded file, as a decoder refuses a corrupt one.
class RefusingAudio final : public qh_gui::AudioPlayer {
 public:
  explicit RefusingAudio(std::string_view refused) : m_refused(qh_ui::assets::Assets::get(refused)->contents) {}
  std::expected<qh_gui::SoundId, std::string> load(std::span<const std::uint8_t> bytes) override {
    // Compares addresses, not contents: this works because init passes on the embedded bytes
    // themselves. A copy made on the way would be accepted here.
    if (bytes.data() == m_refused.data()) return std::unexpected(std::string("no decodable track"));
    return m_inner.load(bytes);
  }
  void play(qh_gui::SoundId id, float gain) override { m_inner.play(id, gain); }
  const qh_gui::FakeAudio& inner() const { return m_inner; }

 private:
  std::span<const std::uint8_t> m_refused;
  qh_gui::FakeAudio m_inner;
};

TEST(Sounds, KindsPlayTheirSoundAtTheirGain) {
  qh_gui::TestApp t;
  auto audio = std::make_shared<qh_gui::FakeAudio>();
  Sounds::init(*t, audio);
  // Three files serve four kinds, since Click and Slider share the first one and differ only in
  // gain.
  EXPECT_EQ(audio->loaded(), 3u);
  const auto& ids = t->global<Sounds>().sounds;
  struct Case {
    SoundKind kind;
    std::size_t index;
    float gain;
  } cases[] = {{SoundKind::Click, 0, 0.15f},
               {SoundKind::Redirect, 1, 0.15f},
               {SoundKind::Start, 2, 0.15f},
               {SoundKind::Slider, 0, 0.20f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    qh_ui::sound::play(*t, c.kind);
    ASSERT_FALSE(audio->played().empty());
    EXPECT_EQ(audio->played().back().sound, *ids[c.index]);
    EXPECT_FLOAT_EQ(audio->played().back().gain, c.gain);
  }

  // The switch is read at each play, so it takes effect with the sounds already loaded.
  t->global<Sounds>().enabled = false;
  const auto before = audio->played().size();
  for (auto k : {SoundKind::Click, SoundKind::Redirect, SoundKind::Start, SoundKind::Slider})
    qh_ui::sound::play(*t, k);
  EXPECT_EQ(audio->played().size(), before);
}

TEST(Sounds, ACorruptFileSilencesOnlyItsKinds) {
  qh_gui::TestApp t;
  qh_log::LogCapture log;
  auto audio = std::make_shared<RefusingAudio>("sounds/click.mp3");
  Sounds::init(*t, audio);
  EXPECT_TRUE(log.contains("[WARN] [UI] Failed to decode sound sounds/click.mp3: no decodable track"));
  qh_ui::sound::play(*t, SoundKind::Click);
  qh_ui::sound::play(*t, SoundKind::Slider);
  // Slider is silent as well, because it plays the refused click file.
  EXPECT_TRUE(audio->inner().played().empty());
  qh_ui::sound::play(*t, SoundKind::Redirect);
  qh_ui::sound::play(*t, SoundKind::Start);
  EXPECT_EQ(audio->inner().played().size(), 2u);
}

TEST(Sounds, NoOutputOrNoGlobalIsSilent) {
  qh_gui::TestApp t;
  qh_ui::sound::play(*t, SoundKind::Click);  // no global yet: nothing
  // Without an output the global is still installed, but its sound slots stay empty.
  Sounds::init(*t, nullptr);
  qh_ui::sound::play(*t, SoundKind::Click);
  EXPECT_FALSE(t->global<Sounds>().sounds[0].has_value());
}

TEST(Sounds, NoDeviceIsOneWarning) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // The capture has to exist before the output is opened, or the warning would be missed.
  qh_log::LogCapture log;
  EXPECT_EQ(qh_ui::sound::open_default_output(), nullptr);
  const auto warnings = log.messages(qh_log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  // Only the start is compared, which leaves the reason after the colon free to differ between
  // systems.
  EXPECT_TRUE(warnings[0].starts_with("[UI] No audio output device: ")) << warnings[0];
  ::unsetenv("SDL_AUDIODRIVER");
}

}  // namespace

}  // namespace QH_TEST_FILE
