// The confirmation dialog in the main window: what each press answers, the
// card's layout and a second question replacing the first.
#include "qh_ui/modals/confirm.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "main_window_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_gui::Bounds;
using qh_ui::sound::SoundKind;
using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::testing::MainWindow;

// The answer is held by a shared pointer because the waiting task writes to it after ask() has
// returned; both sides own it.
struct Asked {
  // Two levels of optional: the outer one is empty until the wait ends, the inner one is what the
  // wait gave, which can itself be empty if no answer came.
  std::shared_ptr<std::optional<std::optional<bool>>> answer = std::make_shared<std::optional<std::optional<bool>>>();
};

// Asks through the store and returns while the question is still open, so a test can press
// something and then look at the answer.
Asked ask(MainWindow& m, std::string title, std::string message = "Все файлы игры будут перенесены.") {
  Asked a;
  // The store hands back the receiving end of the answer, and update() passes it on.
  auto rx = m.stores().overlay.update(*m.t, [&](OverlayStore& s, auto& c) {
    return s.confirm({.title = std::move(title), .message = std::move(message), .confirm_label = "Сбросить",
                      .cancel_label = "Отмена"},
                     c);
  });
  // The task takes the receiver and its own copy of the pointer. Detached, it keeps waiting
  // although nobody holds it.
  m.t->spawn([out = a.answer, rx = std::move(rx)](qh_gui::App&) mutable -> qh_gui::Task<void> {
       *out = co_await rx;
     }).detach();
  m.run();
  return a;
}

// Covers both buttons, a press outside the card and a press inside it that hits no button. The
// first three answer and close; the last must change nothing.
TEST(ConfirmDialog, EachPressAnswersOnceAndCloses) {
  struct Case {
    const char* name;
    const char* target;
    bool card_gap;  // between the two buttons instead
    std::optional<bool> answer;  // none: not answered, still open
  } cases[] = {
      {"confirm", "confirm-ok", false, true},
      {"cancel", "confirm-cancel", false, false},
      {"beside the card", "", false, false},
      {"between the buttons", "", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow m;
    Asked a = ask(m, "Сбросить папку игры?");
    // The card is 440 wide around x = 500, so it spans 280 to 720 and x = 20 lies well outside.
    qh_gui::Point at{20, 350};
    if (*c.target) {
      at = m.centre(c.target);
    } else if (c.card_gap) {
      const Bounds cancel = m.bounds("confirm-cancel");
      // The buttons stand 12 apart, so 6 past the first one's right edge is the middle of the gap.
      at = {cancel.x + cancel.width + 6, cancel.y + cancel.height / 2};
    }
    m.t.simulate_click(m.handle(), at);
    m.run();
    const bool open = m.stores().overlay.read().is_open(Overlay::Confirm);
    if (c.answer) {
      // Asserted first, since the next line looks inside. An empty inner value does not equal
      // false, so a question that merely got lost would fail there.
      ASSERT_TRUE(a.answer->has_value());
      EXPECT_EQ(**a.answer, *c.answer);
      EXPECT_FALSE(open);
      EXPECT_FALSE(m.stores().overlay.read().confirm_request.has_value());
      EXPECT_EQ(m.sounds(), std::vector<SoundKind>{SoundKind::Click});
    } else {
      // The card itself swallows the press: no answer, no closing and no sound.
      EXPECT_FALSE(a.answer->has_value());
      EXPECT_TRUE(open);
      EXPECT_TRUE(m.sounds().empty());
    }
  }
}

// Only one question can be open. A new one must settle the old as "no", or whoever asked first
// would wait on.
TEST(ConfirmDialog, ASecondQuestionAnswersTheFirstNoAndShowsItsOwnTexts) {
  MainWindow m;
  Asked first = ask(m, "Первый вопрос");
  Asked second = ask(m, "Второй вопрос");
  ASSERT_TRUE(first.answer->has_value());
  EXPECT_EQ(**first.answer, false);
  EXPECT_FALSE(second.answer->has_value());
  // The button now belongs to the second question, so only that one gets "yes".
  m.t.simulate_click(m.handle(), m.centre("confirm-ok"));
  m.run();
  EXPECT_EQ(**second.answer, true);
  // Closed from elsewhere: no.
  Asked third = ask(m, "Третий вопрос");
  // Closing the overlay through the store, with no press at all, must still end the wait.
  m.stores().overlay.update(*m.t, [](OverlayStore& s, auto& c) { s.close(Overlay::Confirm, c); });
  m.run();
  EXPECT_EQ(**third.answer, false);
}

// Repeats one sentence twelve times so that it cannot fit on one line, and checks that the fixed
// width and the buttons do not suffer from it.
TEST(ConfirmDialog, TheCardWrapsTheMessageAndSharesTheRowEqually) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    MainWindow m(scale);
    std::string long_message;
    for (int i = 0; i < 12; ++i) long_message += "Папка игры будет возвращена к стандартной. ";
    (void)ask(m, "Сбросить папку игры?", long_message);
    const Bounds card = m.bounds("confirm-card");
    EXPECT_EQ(card.width, 440);
    // The window is 1000 wide, so its middle is 500. Half a unit allows for rounding to pixels.
    EXPECT_NEAR(card.x + card.width / 2, 500, 0.5f);
    const Bounds cancel = m.bounds("confirm-cancel");
    const Bounds ok = m.bounds("confirm-ok");
    EXPECT_NEAR(cancel.width, ok.width, 1e-3f);
    // 440 less 33 on each side leaves 374; without the gap of 12, each button gets 181.
    EXPECT_NEAR(cancel.width + ok.width + 12, 374, 1e-3f);
    EXPECT_NEAR(cancel.x, card.x + 33, 1e-3f);
    // The message wraps inside the card: the card grows rather than widens.
    EXPECT_GT(card.height, 300);
  }
}

TEST(ConfirmDialog, TheBackdropKeepsThePointerFromTheMainScreen) {
  MainWindow m;
  (void)ask(m, "Сбросить папку игры?");
  // A press on the nickname input beneath the backdrop neither focuses it nor types into it.
  m.t.simulate_click(m.handle(), m.centre("nickname-input"));
  m.t.simulate_text(m.handle(), "abc");
  // Still empty, so the press gave the input no focus and the typed text had nowhere to go.
  EXPECT_EQ(m.root().read().play.read().nickname_input.read().text(), "");
  // The same press counted as one on the backdrop and closed the question.
  EXPECT_FALSE(m.stores().overlay.read().is_open(Overlay::Confirm));
}

}  // namespace

}  // namespace QH_TEST_FILE
