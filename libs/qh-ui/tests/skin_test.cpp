// The skin store: keys, the name rule, the typing delay, stale answers and
// the built-in face.
#include <chrono>
#include <optional>
#include <string>

#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::Context;
using qh_ui::state::skin::DEFAULT_FACE;
using qh_ui::state::skin::Face;
using qh_ui::state::skin::SkinStore;
using Ctx = Context<SkinStore>;

// The PNG bytes are a placeholder. Every byte of the face gets the same shade, so a test can tell
// which answer arrived from the first byte alone.
qh_core::skin::SkinImage skin_with_face(std::uint8_t shade) {
  qh_core::skin::SkinImage image;
  image.png = std::make_shared<const std::string>("png");
  image.face.fill(shade);
  return image;
}

class SkinTest : public qh_ui::testing::StoreTest {
 protected:
  template <class F>
  decltype(auto) skin(F&& f) {
    return with(stores().skin, std::forward<F>(f));
  }
  const SkinStore& read() { return stores().skin.read(); }
  void set(std::string name, std::optional<std::string> url = std::nullopt) {
    skin([&](SkinStore& s, Ctx& c) { s.set_player(name, url, c); });
    run();
  }
};

TEST_F(SkinTest, TheDefaultFaceIsDrawnFromItsRows) {
  auto at = [](int x, int y) {
    // Rows run top to bottom with eight pixels each and four bytes a pixel: (1, 4) is pixel 33 and
    // starts at byte 132.
    const std::size_t i = static_cast<std::size_t>((y * 8 + x) * 4);
    return std::array<int, 4>{DEFAULT_FACE[i], DEFAULT_FACE[i + 1], DEFAULT_FACE[i + 2], DEFAULT_FACE[i + 3]};
  };
  EXPECT_EQ(at(0, 0), (std::array<int, 4>{58, 42, 28, 255}));
  EXPECT_EQ(at(1, 4), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(at(2, 4), (std::array<int, 4>{74, 58, 160, 255}));
  EXPECT_EQ(at(3, 6), (std::array<int, 4>{122, 79, 56, 255}));
  EXPECT_EQ(at(6, 7), (std::array<int, 4>{169, 128, 90, 255}));
}

TEST_F(SkinTest, NamesThatCannotBePlayersShowTheDefaultFaceWithoutALookup) {
  // Too short at two characters, too long at seventeen, then a space, a hyphen, a letter outside
  // ASCII and the empty name.
  for (const char* name : {"ab", "abcdefghijklmnopq", "has space", "has-hyphen", "Ärger", ""}) {
    SCOPED_TRACE(name);
    set(name);
    EXPECT_EQ(read().face, std::optional<Face>(DEFAULT_FACE));
  }
  EXPECT_EQ(core->get_skin_op.calls(), 0u);
  // With a URL the lookup starts whatever the name.
  set("x y", "https://textures/skin");
  EXPECT_EQ(core->get_skin_op.calls(), 1u);
  // The prefix keeps keys made from a URL apart from keys made from a name.
  EXPECT_EQ(read().key, std::optional<std::string>("url:https://textures/skin"));
}

TEST_F(SkinTest, OneKeyOneLookup) {
  set("  Steve ");
  set("steve");
  set("STEVE");
  EXPECT_EQ(core->get_skin_op.calls(), 1u);
  // The key is trimmed and lower-cased, which makes the three spellings one, but the request keeps
  // the case of the first spelling and loses only the spaces.
  EXPECT_EQ(std::get<0>(core->get_skin_op.args()[0]), "Steve");
  EXPECT_EQ(read().key, std::optional<std::string>("name:steve"));
  // A failed lookup shows the default face and is not repeated for the key.
  core->get_skin_op.complete(std::nullopt);
  run();
  EXPECT_EQ(read().face, std::optional<Face>(DEFAULT_FACE));
  set("Steve");
  EXPECT_EQ(core->get_skin_op.calls(), 1u);
}

TEST_F(SkinTest, StaleAnswersAreDropped) {
  set("Alex_1");
  set("Steve");
  EXPECT_EQ(core->get_skin_op.calls(), 2u);
  core->get_skin_op.complete(skin_with_face(7));  // Alex_1's answer, late
  run();
  // The key has moved on to Steve, so the late answer is not shown, and no face stands in while
  // Steve's own lookup is still waiting.
  EXPECT_FALSE(read().face.has_value());
  core->get_skin_op.complete(skin_with_face(9));
  run();
  ASSERT_TRUE(read().face.has_value());
  EXPECT_EQ((*read().face)[0], 9);
  // Still the first revision: the dropped answer did not count as a change.
  EXPECT_EQ(read().face_revision, 1u);
  // The same face again: no new revision.
  skin([](SkinStore& s, Ctx& c) { s.set_face(*s.face, c); });
  EXPECT_EQ(read().face_revision, 1u);
}

TEST_F(SkinTest, TypingLooksUpOnceAfterThePause) {
  const char* typed[] = {"S", "St", "Ste", "Stev", "Steve"};
  for (const char* text : typed) {
    skin([&](SkinStore& s, Ctx& c) { s.schedule_player(text, c); });
    advance(80ms);
  }
  // 400 ms have passed since "S" and still nothing was asked, so each new text restarts the wait
  // instead of letting the earlier one run out.
  EXPECT_EQ(core->get_skin_op.calls(), 0u);
  // Together with the last 80 ms step this makes 400 ms since "Steve" was typed.
  advance(320ms);
  ASSERT_EQ(core->get_skin_op.calls(), 1u);
  EXPECT_EQ(std::get<0>(core->get_skin_op.args()[0]), "Steve");
}

}  // namespace

}  // namespace QH_TEST_FILE
