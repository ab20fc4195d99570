// The crash notice: the card's one line, its entrance at 150 ms, closing at
// 2 s, the same text again, a long text cut, and reduced motion.
#include "qh_ui/views/crash.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <qh_gui/text.hpp>

#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/color.hpp"
#include "view_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::views::crash::CrashNoticeView;
using qh_ui::views::crash::crash_line;
using App = qh_ui::testing::ViewApp<CrashNoticeView>;
using Ctx = qh_gui::Context<OverlayStore>;

// Goes through the overlay store instead of the view, so the tests also cover how the view follows
// the store.
void show(App& a, std::string text) {
  a.with(a.stores().overlay, [&](OverlayStore& s, Ctx& cx) { s.show_crash_notice(std::move(text), cx); });
}

// The top of the card's row: 60 − 20 (1 − I).
float card_top(App& a) { return a.bounds("crash-notification")->y; }

TEST(CrashLine, BreaksBecomeSpacesAndTheTextIsBounded) {
  const std::string ascii(1500, 'a');
  const std::string ya = "\xD1\x8F";  // я, two bytes
  struct Case {
    const char* name;
    std::string text;
    // The limit applies to bytes but never splits a character: after 999 letters one byte is left,
    // я needs two, and the line ends there without taking "bc" instead. A CR LF at the same place
    // fits, since it becomes a single space.
    std::string line;
  } cases[] = {
      {"LF", "Exit code 1\nat java.lang", "Exit code 1 at java.lang"},
      {"CR LF is one break", "a\r\nb", "a b"},
      {"lone CR", "a\rb", "a b"},
      {"two breaks, two spaces", "a\n\nb", "a  b"},
      {"a stack trace's tab", "Exception\n\tat a.b(C.java:1)", "Exception  at a.b(C.java:1)"},
      {"vertical tab, form feed, NUL, DEL", std::string("a\vb\fc") + '\0' + "d\x7F" "e", "a b c d e"},
      {"next line, line and paragraph separators", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", "a b c d"},
      {"Cyrillic and symbols stay", "Ошибка № 1 — «игра»", "Ошибка № 1 — «игра»"},
      {"the first 1,000 bytes", ascii, std::string(1000, 'a')},
      {"a character that would cross the limit is left out", std::string(999, 'a') + ya + "bc",
       std::string(999, 'a')},
      {"a character ending at the limit stays", std::string(998, 'a') + ya + "bc", std::string(998, 'a') + ya},
      {"CR LF across the limit is one space", std::string(999, 'a') + "\r\nb", std::string(999, 'a') + " "},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crash_line(c.text), c.line);
  }
}

TEST(CrashNotice, EntranceAtHundredFiftyMilliseconds) {
  // Positions are expected to be the same at both scales, as bounds are in logical units.
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    App a({.scale = scale});
    a.open();
    EXPECT_FALSE(a.bounds("crash-notification"));
    show(a, "Minecraft crashed");
    EXPECT_NEAR(card_top(a), 40, 1e-3);
    a.advance(150ms);
    a.draw_now();
    // After 150 ms the entrance is halfway in time; the ease-out curve is further along than that,
    // which the next check uses to rule out linear motion.
    const float entered = qh_ui::widgets::ease_cubic_bezier({0, 0, 0.58f, 1}, 0.5f);
    EXPECT_GT(entered, 0.5f);
    EXPECT_NEAR(card_top(a), 60 - 20 * (1 - entered), 1e-3);
    bool faded = false;
    // The fade may be drawn as a layer with this opacity or multiplied into the border's own alpha
    // of 0.4, so either one is accepted.
    for (const auto& l : a.scene().all<qh_gui::LayerBegin>()) faded |= std::abs(l.opacity - entered) < 1e-4f;
    for (const auto& q : a.scene().quads()) {
      if (q.border_widths.top == 1) faded |= std::abs(q.border_color.a - 0.4f * entered) < 1e-4f;
    }
    EXPECT_TRUE(faded) << "the card's opacity follows the entrance";
    // 350 ms in total, past the end of the entrance.
    a.advance(200ms);
    EXPECT_NEAR(card_top(a), 60, 1e-3);
    // The count is taken after the last movement; an animation that kept asking for frames would
    // raise it during the next second.
    const auto frames = a.win().frame_count();
    a.advance(1s);
    EXPECT_EQ(a.win().frame_count(), frames) << "no frames once it has entered";
  }
}

TEST(CrashNotice, ReducedMotionShowsTheCardAtOnce) {
  App a({.reduced_motion = true});
  a.open();
  show(a, "Minecraft crashed");
  EXPECT_NEAR(card_top(a), 60, 1e-3);
}

TEST(CrashNotice, CloseAtTwoSecondsHidesAtOnceWithoutSound) {
  App a;
  a.open();
  show(a, "Minecraft crashed");
  // Still before the store hides the notice by itself, so its disappearance is due to the click.
  a.advance(2s);
  const auto close = a.bounds("crash-close");
  ASSERT_TRUE(close);
  a.t.simulate_click(a.window, {close->x + close->width / 2, close->y + close->height / 2});
  EXPECT_FALSE(a.stores().overlay.read().crash_text);
  EXPECT_FALSE(a.stores().overlay.read().crash_task.valid()) << "the auto-hide is dropped";
  EXPECT_FALSE(a.bounds("crash-notification"));
  EXPECT_TRUE(a.audio->played().empty());
  // Long enough for the auto-hide to have run, to show that nothing returns later.
  a.advance(10s);
  EXPECT_FALSE(a.bounds("crash-notification"));
}

TEST(CrashNotice, SameTextKeepsTheEntranceAnotherRestartsIt) {
  App a;
  a.open();
  show(a, "first");
  const auto shown_at = a.read().shown_at;
  a.advance(200ms);
  show(a, "first");
  // Repeating the text 200 ms later must not move the start time, or the card would jump back and
  // enter again.
  EXPECT_EQ(a.read().shown_at, shown_at);
  show(a, "second");
  EXPECT_EQ(a.read().shown_at, a.t.now());
  // A different text starts from the beginning, so the card is at its initial position again.
  EXPECT_NEAR(card_top(a), 40, 1e-3);
  a.advance(10s);
  EXPECT_FALSE(a.bounds("crash-notification")) << "the store's auto-hide";
  // Cleared together with the card, so the next notice starts a new entrance.
  EXPECT_FALSE(a.read().shown_at);
}

TEST(CrashNotice, BreaksAndTabsAreDrawnAsSpaceNotAsMissingGlyphs) {
  App a;
  a.open();
  show(a, "Exit code 1\r\n\tat Main.run\vx\xE2\x80\xA8y");
  a.advance(1s);
  const auto line = a.bounds("crash-text");
  ASSERT_TRUE(line);
  auto* engine = a.t->global<qh_gui::ElementServices>().text.get();
  const qh_gui::TextRun style{.font = {"Onest", 500}};
  // CR LF and the tab give one space each, hence two after the 1; the vertical tab and the line
  // separator give one each.
  const auto expected = engine->shape_line("Exit code 1  at Main.run x y", 12,
                                           std::span<const qh_gui::TextRun>(&style, 1));
  const qh_gui::Rgba grey = qh_ui::widgets::to_rgba(qh_ui::widgets::Color::hex(0xA1A1AA));
  std::vector<std::uint32_t> drawn;
  for (const auto& g : a.scene().glyph_runs()) {
    // The close sign has the same grey, so runs that start to the right of the text box are left
    // out.
    if (g.color != grey || g.origin.x >= line->x + line->width) continue;
    for (const auto& glyph : g.glyphs) drawn.push_back(glyph.glyph_id);
  }
  ASSERT_FALSE(drawn.empty());
  // Glyph 0 is what a font draws for a character it lacks.
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 0u), 0) << "no missing-glyph box";
  std::vector<std::uint32_t> wanted;
  for (const auto& glyph : expected.glyphs) wanted.push_back(glyph.glyph_id);
  EXPECT_EQ(drawn, wanted);
}

TEST(CrashNotice, LongTextIsCutToOneLine) {
  App a;
  a.open();
  std::string text;
  // More than 9,000 bytes, so the text is shortened twice: first to the byte limit, then to the
  // width of the card.
  for (int i = 0; i < 200; ++i) text += "at net.minecraft.client.Main.run(Main.java:" + std::to_string(i) + ")\n";
  show(a, text);
  a.advance(1s);
  const auto card = a.bounds("crash-notification");
  const auto line = a.bounds("crash-text");
  ASSERT_TRUE(card && line);
  EXPECT_LE(card->width, 500);
  EXPECT_LE(line->width, 350);
  EXPECT_EQ(line->height, 16);
  // The line ends with the ellipsis, in the crash text's grey (the "×" beside it is grey too).
  const qh_gui::Rgba grey = qh_ui::widgets::to_rgba(qh_ui::widgets::Color::hex(0xA1A1AA));
  std::optional<qh_gui::GlyphRun> run;
  for (const auto& g : a.scene().glyph_runs()) {
    // Keeps the last matching run, the one that holds the end of the line.
    if (g.color == grey && g.origin.x < line->x + line->width) run = g;
  }
  ASSERT_TRUE(run);
  auto* engine = a.t->global<qh_gui::ElementServices>().text.get();
  const qh_gui::TextRun style{.font = {"Onest", 500}};
  const auto ellipsis = engine->shape_line("…", 12, std::span<const qh_gui::TextRun>(&style, 1));
  // Checked first because front() on an empty list is undefined.
  ASSERT_FALSE(ellipsis.glyphs.empty());
  EXPECT_EQ(run->glyphs.back().glyph_id, ellipsis.glyphs.front().glyph_id);
  // Glyph positions are relative to their run, so the run's origin is added before comparing with
  // the edge of the box.
  EXPECT_LE(run->glyphs.back().position.x + run->origin.x, line->x + line->width);
}

}  // namespace

}  // namespace QH_TEST_FILE
