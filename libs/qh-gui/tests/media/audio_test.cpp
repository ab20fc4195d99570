/*
 * Exercises sound playback under SDL's dummy driver, then with a driver that doesn't exist, then
 * through a fake that records plays. The two SDL tests choose the driver through the environment
 * before opening the audio, because SDL reads the variable when audio starts up. Sounds go from
 * bytes to ids, and the id's index doubles as the mixer channel, so the mixer's own state can be
 * read back to check what a play did.
 */
#include "qh_gui/audio.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

// Short tones of our own.
const std::filesystem::path kSounds = std::filesystem::path(QH_GUI_FIXTURE_DIR) / "sounds";

// A file that can't be opened gives an empty vector here, not an error.
std::vector<std::uint8_t> read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AudioTest, SoundsDecodeOnceAndReplayOnTheirOwnChannel) {
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
  std::vector<std::string> logged;
  auto audio = SdlAudio::open([&](std::string_view line) { logged.emplace_back(line); });
  ASSERT_TRUE(audio->has_output()) << (logged.empty() ? "" : logged[0]);

  auto click = audio->load(read(kSounds / "click.wav"));
  auto start = audio->load(read(kSounds / "start.wav"));
  ASSERT_TRUE(click.has_value()) << click.error();
  ASSERT_TRUE(start.has_value()) << start.error();
  EXPECT_NE(*click, *start);

  audio->play(*click, 0.5f);
  EXPECT_EQ(Mix_Playing(static_cast<int>(click->index)), 1);
  // A volume of -1 only queries the channel. With a maximum of 128, gain 0.5 reads back as 64 and
  // the later 0.25 as 32.
  EXPECT_EQ(Mix_Volume(static_cast<int>(click->index), -1), MIX_MAX_VOLUME / 2);
  audio->play(*start, 2.0f);  // clamped
  EXPECT_EQ(Mix_Volume(static_cast<int>(start->index), -1), MIX_MAX_VOLUME);
  EXPECT_EQ(Mix_Playing(-1), 2);
  audio->play(*click, 0.25f);  // restarts on the same channel instead of stacking
  EXPECT_EQ(Mix_Playing(-1), 2);
  EXPECT_EQ(Mix_Volume(static_cast<int>(click->index), -1), MIX_MAX_VOLUME / 4);

  const std::vector<std::uint8_t> junk(64, 0x42);
  auto bad = audio->load(junk);
  EXPECT_FALSE(bad.has_value());
  audio->play(SoundId{99}, 1.0f);  // unknown id: nothing
  // Undecodable bytes come back as an error value; neither they nor the unknown id write a log
  // line.
  EXPECT_TRUE(logged.empty());
}

TEST(AudioTest, NoOutputDeviceIsAWarningAndSilence) {
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "qh-no-such-driver", 1), 0);
  std::vector<std::string> logged;
  auto audio = SdlAudio::open([&](std::string_view line) { logged.emplace_back(line); });
  EXPECT_FALSE(audio->has_output());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("no audio output"), std::string::npos) << logged[0];

  // Loading still succeeds without a device, and playing adds no second warning.
  auto click = audio->load(read(kSounds / "click.wav"));
  ASSERT_TRUE(click.has_value());
  audio->play(*click, 1.0f);
  EXPECT_EQ(logged.size(), 1u);
  // The variable belongs to the whole process, so the dummy driver is put back for tests that run
  // later.
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
}

TEST(AudioTest, FakeRecordsPlays) {
  FakeAudio audio;
  auto a = audio.load(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_TRUE(a.has_value());
  // The fake accepts bytes that are no real sound but refuses empty input. It records the gain
  // after clamping, so 7.0 is kept as 1.0.
  EXPECT_FALSE(audio.load({}).has_value());
  audio.play(*a, 0.3f);
  audio.play(*a, 7.0f);
  ASSERT_EQ(audio.played().size(), 2u);
  EXPECT_FLOAT_EQ(audio.played()[0].gain, 0.3f);
  EXPECT_FLOAT_EQ(audio.played()[1].gain, 1.0f);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
