// The toast layer: the timeline of one toast, a second toast taking over, the
// width rule, and reduced motion.
#include "qh_ui/views/toast.hpp"

#include <chrono>
#include <string>

#include <qh_gui/text.hpp>

#include "qh_ui/modals/settings/para.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "view_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::views::toast::ToastLayer;
using App = qh_ui::testing::ViewApp<ToastLayer>;
using Ctx = qh_gui::Context<OverlayStore>;

void show(App& a, std::string title, std::string message, std::uint64_t ms = 5000) {
  a.with(a.stores().overlay, [&](OverlayStore& s, Ctx& cx) { s.show_toast(std::move(title), std::move(message), ms, cx); });
}

// How far the toast's bottom edge sits above the window's bottom edge: 24 − 100 (1 − v).
std::optional<float> lift(App& a) {
  const auto b = a.bounds("copied-toast");
  if (!b) return std::nullopt;
  return 700 - (b->y + b->height);
}

float eased(float p) { return qh_ui::widgets::ease_cubic_bezier({0.4f, 0, 0.2f, 1}, p); }

TEST(Toast, TimelineOfOneToast) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    App a({.scale = scale});
    a.open();
    show(a, "Скопировано: @quendarholm", "Откройте Telegram");
    struct Step {
      const char* name;
      std::chrono::milliseconds at;
      std::optional<float> v;  // none: nothing drawn
    } steps[] = {
        {"new toast, not visible yet", 0ms, 0.0f},
        {"rising", 160ms, eased(0.5f)},
        {"up", 310ms, 1.0f},
        {"held", 4990ms, 1.0f},
        {"sinking (the store hides it after its 5000 ms)", 5150ms, 1 - eased(0.5f)},
        {"down", 5299ms, 1 - eased(299.0f / 300)},
        {"removed 300 ms later", 5300ms, std::nullopt},
    };
    std::chrono::milliseconds at = 0ms;
    for (const auto& s : steps) {
      SCOPED_TRACE(s.name);
      a.advance(s.at - at);
      at = s.at;
      a.draw_now();
      if (!s.v) {
        EXPECT_FALSE(a.bounds("copied-toast"));
        continue;
      }
      ASSERT_TRUE(lift(a));
      EXPECT_NEAR(*lift(a), 24 - 100 * (1 - *s.v), 1e-2);
      EXPECT_NEAR(a.read().fade.value_at(a.t.now()), *s.v, 1e-4);
    }
    a.advance(100ms);  // the fade's last animation frame
    const auto frames = a.win().frame_count();
    a.advance(2s);
    EXPECT_EQ(a.win().frame_count(), frames) << "no frames once the toast is gone";
  }
}

TEST(Toast, ASecondToastTakesOverFromNothing) {
  App a;
  a.open();
  show(a, "Первый", "Сообщение");
  a.advance(1s);
  EXPECT_NEAR(*lift(a), 24, 1e-2);
  show(a, "Второй", "Сообщение");
  EXPECT_NEAR(*lift(a), -76, 1e-2) << "the new generation starts out of sight";
  a.advance(4500ms);  // 5.5 s after the first: its timing must not touch the second
  EXPECT_NEAR(*lift(a), 24, 1e-2);
  EXPECT_TRUE(a.stores().overlay.read().toast->visible);
  a.advance(510ms);  // the second's own 5010 ms
  a.advance(300ms);
  EXPECT_FALSE(a.bounds("copied-toast"));
}

// The toast's width, and every line centred in it.
TEST(Toast, WidthRuleAndCentredLines) {
  App a;
  a.open();
  auto* engine = a.t->global<qh_gui::ElementServices>().text.get();
  struct Case {
    const char* name;
    std::string title, message;
    bool wide;
  } cases[] = {
      {"both fit: as wide as the longer line plus padding", "Скопировано: quendarholm", "Откройте Discord", false},
      {"a message of two lines: 400", "Скопировано: quendarholm",
       "Откройте Discord → Добавить друга → вставьте имя → добавьте и напишите сообщение", true},
      {"a title of two lines: 400", "Скопировано: quendarholm, quendarholm, quendarholm, quendarholm", "ok", true},
      {"a title shorter than the message", "Скопировано", "Откройте Discord и добавьте друга", false},
      {"a title shorter than a message of two lines", "Скопировано",
       "Откройте Discord, добавьте друга, вставьте имя и напишите ему сообщение", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(a, c.title, c.message);
    a.advance(400ms);
    const auto box = a.bounds("copied-toast");
    ASSERT_TRUE(box);
    bool wide = false;
    (void)a.t->update_window(a.window, [&](qh_gui::Window& w, qh_gui::App&) {
      wide = qh_ui::views::toast::is_wide(c.title, c.message, w);
    });
    EXPECT_EQ(wide, c.wide);
    if (c.wide) {
      EXPECT_NEAR(box->width, 400, 1e-3);
    } else {
      const qh_gui::TextRun bold{.font = {"Onest", 600}};
      const qh_gui::TextRun medium{.font = {"Onest", 500}};
      const float title = engine->shape_line(c.title, 13, std::span<const qh_gui::TextRun>(&bold, 1)).width;
      const float message = engine->shape_line(c.message, 12, std::span<const qh_gui::TextRun>(&medium, 1)).width;
      EXPECT_NEAR(box->width, std::max(title, message) + 48, 1.0);
    }
    EXPECT_NEAR(box->x + box->width / 2, 500, 0.5) << "centred";

    // The first line of the title and of the message start where a centred line does.
    const auto centred_start = [&](std::string_view line, float size, float weight) {
      const auto runs = qh_ui::modals::settings::para::text_runs(line, weight, {});
      return 500 - engine->shape_line(line, size, runs).width / 2;
    };
    const auto first_line = [&](const std::string& text, float size, float weight) {
      const auto [from, to] = qh_ui::widgets::wrap_lines(text, size, weight, 352, *engine).front();
      return std::string_view(text).substr(from, to - from);
    };
    std::optional<float> title_x;
    std::optional<float> message_x;
    for (const auto& run : a.scene().glyph_runs()) {
      auto& x = run.font_size == 13 ? title_x : message_x;
      if (!x) x = run.origin.x;
    }
    ASSERT_TRUE(title_x && message_x);
    EXPECT_NEAR(*title_x, centred_start(first_line(c.title, 13, 600), 13, 600), 1.0) << "title";
    EXPECT_NEAR(*message_x, centred_start(first_line(c.message, 12, 500), 12, 500), 1.0) << "message";
  }
}

TEST(Toast, ReducedMotionShowsAndRemovesWithoutMoving) {
  App a({.reduced_motion = true});
  a.open();
  show(a, "Скопировано: @quendarholm", "Откройте Telegram");
  a.advance(10ms);
  EXPECT_NEAR(*lift(a), 24, 1e-3);
  EXPECT_FALSE(a.read().fade.is_running(a.t.now()));
  a.advance(5000ms);
  EXPECT_NEAR(*lift(a), -76, 1e-3);
  a.advance(300ms);
  EXPECT_FALSE(a.bounds("copied-toast"));
}

}  // namespace

}  // namespace QH_TEST_FILE
