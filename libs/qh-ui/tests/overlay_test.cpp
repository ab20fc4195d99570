// The overlay store: opening and closing, confirmations, toasts, the crash
// notice and Escape.
#include <chrono>
#include <optional>
#include <string>

#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::Context;
using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;
using Ctx = Context<OverlayStore>;

// Fixture whose tests change the store through overlay(), which hands the callable a context as
// well, and check it through read(), a const view. Work that waits, such as a task resuming on an
// answer, is let through with run() or by moving the clock.
class OverlayTest : public qh_ui::testing::StoreTest {
 protected:
  // Passes on whatever the callable returns, so a test can keep the receiver from confirm or the
  // task from load_crash_notice.
  template <class F>
  decltype(auto) overlay(F&& f) {
    return with(stores().overlay, std::forward<F>(f));
  }
  const OverlayStore& read() { return stores().overlay.read(); }

  // A task that awaits an answer and records it.
  void ask(std::optional<std::optional<bool>>& out, std::string title) {
    // `out` has two layers: the outer optional stays empty until the task has resumed, the inner
    // one is what the await gave. That lets a test tell "not answered yet" from "answered no".
    auto rx = overlay([&](OverlayStore& s, Ctx& c) {
      return s.confirm({.title = std::move(title), .message = "m", .confirm_label = "Да", .cancel_label = "Нет"}, c);
    });
    // The task is detached and writes through a reference, so the caller's optional must live
    // until the answer arrives. The receiver is moved in because the task alone awaits it.
    t->spawn([&out, rx = std::move(rx)](qh_gui::App&) mutable -> qh_gui::Task<void> { out = co_await rx; }).detach();
    run();
  }
};

// The steps share one store and build on each other, so their order matters: the second "open
// settings" expects 0 only because the first left it open. Counts are per step, not running
// totals.
TEST_F(OverlayTest, OpenAndCloseNotifyOnlyOnChange) {
  qh_ui::testing::NotifyCounter<OverlayStore> n(*t, stores().overlay);
  struct Step {
    const char* name;
    bool open;
    Overlay kind;
    int notifies;
  };
  const Step steps[] = {
      {"open settings", true, Overlay::Settings, 1}, {"open settings again", true, Overlay::Settings, 0},
      {"close addons (not open)", false, Overlay::Addons, 0}, {"open addons", true, Overlay::Addons, 1},
      {"close settings", false, Overlay::Settings, 1}, {"close settings again", false, Overlay::Settings, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    overlay([&](OverlayStore& st, Ctx& c) { s.open ? st.open_overlay(s.kind, c) : st.close(s.kind, c); });
    run();
    EXPECT_EQ(n.take(), s.notifies);
  }
  // Settings was opened and closed again; Addons stays, since its close came before its open.
  EXPECT_EQ(read().open, (std::set<Overlay>{Overlay::Addons}));
}

TEST_F(OverlayTest, ConfirmIsAnsweredOnceAndANewerQuestionAnswersTheOlderNo) {
  std::optional<std::optional<bool>> first, second, third;
  ask(first, "one");
  EXPECT_TRUE(read().is_open(Overlay::Confirm));
  // The run() inside ask also resumes the first task, so its "no" is recorded by the time ask
  // returns.
  ask(second, "two");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::optional<bool>(false));
  EXPECT_TRUE(read().is_open(Overlay::Confirm));
  EXPECT_EQ(read().confirm_request->title, "two");

  // Both answers are given before run(), so the waiting task has not yet resumed when the second
  // comes; the first answer, true, must still be the one it receives.
  overlay([](OverlayStore& s, Ctx& c) { s.answer_confirm(true, c); });
  overlay([](OverlayStore& s, Ctx& c) { s.answer_confirm(false, c); });  // nothing pending any more
  run();
  EXPECT_EQ(*second, std::optional<bool>(true));
  EXPECT_FALSE(read().is_open(Overlay::Confirm));
  EXPECT_FALSE(read().confirm_request.has_value());

  // Closing the dialog answers no.
  ask(third, "three");
  overlay([](OverlayStore& s, Ctx& c) { s.close(Overlay::Confirm, c); });
  run();
  EXPECT_EQ(*third, std::optional<bool>(false));
}

TEST_F(OverlayTest, ToastShowsFadesAndGoes) {
  struct Case {
    const char* name;
    std::uint64_t duration;
    // (time since shown, expected: present, visible)
    std::vector<std::tuple<qh_gui::Duration, bool, bool>> timeline;
  };
  // A toast becomes visible at 10 ms, fades when its duration is over and is removed 300 ms later:
  // 5000 gives 5300. A duration under 10 ms does not shorten this: with 5 the toast is still
  // present at 309 ms and gone at 310, so the 300 ms run from 10, not from 5, and it is not seen
  // visible at any checked time.
  const Case cases[] = {
      {"5000 ms", 5000, {{0ms, true, false}, {10ms, true, true}, {4999ms, true, true}, {5000ms, true, false},
                         {5299ms, true, false}, {5300ms, false, false}}},
      {"5 ms", 5, {{9ms, true, false}, {10ms, true, false}, {309ms, true, false}, {310ms, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The timeline counts from this moment. Each step advances only by what is left, for instance
    // 4989 ms to get from 10 to 4999, so the times in a timeline must not decrease.
    const auto start = t.now();
    overlay([&](OverlayStore& s, Ctx& cx) { s.show_toast("Т", "С", c.duration, cx); });
    run();
    for (const auto& [at, present, visible] : c.timeline) {
      SCOPED_TRACE((at / 1ms));
      t.advance_clock(start + at - t.now());
      // Has to stop the test on a mismatch, because the next check reads through the optional.
      ASSERT_EQ(read().toast.has_value(), present);
      if (present) {
        EXPECT_EQ(read().toast->visible, visible);
      }
    }
  }
  // One step for each toast shown in the two cases; fading and removal do not raise the
  // generation.
  EXPECT_EQ(read().toast_generation, 2u);
}

TEST_F(OverlayTest, ASecondToastReplacesTheFirstAndKeepsItsFullTime) {
  overlay([](OverlayStore& s, Ctx& c) { s.show_toast("first", "", 5000, c); });
  run();
  // Puts the second toast 1000 ms after the first, so their timers would end at different moments:
  // 5000 and 6000 ms from the start.
  advance(1000ms);
  overlay([](OverlayStore& s, Ctx& c) { s.show_toast("second", "", 5000, c); });
  run();
  EXPECT_EQ(read().toast->title, "second");
  // A replacement starts hidden like any new toast, even though the one it replaced was already
  // visible.
  EXPECT_FALSE(read().toast->visible);
  // Now at 5500 ms from the start, past the first toast's removal at 5300 too. A timer left from
  // the first toast would have hidden or removed the second by now.
  advance(4500ms);  // the first toast's fading time has passed
  ASSERT_TRUE(read().toast.has_value());
  EXPECT_TRUE(read().toast->visible);
  // 6300 ms from the start, which is 5300 ms after the second toast was shown.
  advance(800ms);
  EXPECT_FALSE(read().toast.has_value());
}

TEST_F(OverlayTest, ContactToasts) {
  qh_ui::state::overlay::show_contact_copied_toast(*t, true);
  run();
  EXPECT_EQ(read().toast->title, "Скопировано: " + qh_ui::state::overlay::SupportContacts::built_in().telegram);
  EXPECT_EQ(read().toast->message, std::string("Откройте Telegram → поиск → вставьте ") +
                                       qh_ui::state::overlay::SupportContacts::built_in().telegram + " → напишите сообщение");
  qh_ui::state::overlay::show_contact_copied_toast(*t, false);
  run();
  EXPECT_EQ(read().toast->message, "Откройте Discord → Добавить друга → вставьте имя → добавьте и напишите сообщение");
  // 5300 ms is the whole life of a 5000 ms toast, so the second notice must have gone by then.
  advance(5300ms);
  EXPECT_FALSE(read().toast.has_value());
}

TEST_F(OverlayTest, CrashNotice) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool shown;
  };
  // Whether a notice appears depends on the optional holding a value, not on the text being
  // non-empty.
  const Case cases[] = {{"a text", "Minecraft crashed", true}, {"an empty text", "", true}, {"none", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = overlay([](OverlayStore& s, Ctx& cx) { return s.load_crash_notice(cx); });
    run();
    // The task waits for the core's answer, which the test gives by hand on the next line; until
    // then it must not finish.
    EXPECT_FALSE(task.is_ready());
    core->take_last_crash_op.complete(c.text);
    run();
    EXPECT_TRUE(task.is_ready());
    EXPECT_EQ(read().crash_text, c.shown ? c.text : std::nullopt);
    // The notice stays for 10 s: still there at 9999 ms, gone 1 ms later. Each case thus ends with
    // no text, which the next one needs as its start.
    advance(9999ms);
    EXPECT_EQ(read().crash_text.has_value(), c.shown);
    advance(1ms);
    EXPECT_FALSE(read().crash_text.has_value());
  }
}

TEST_F(OverlayTest, CrashNoticeClosedEarlyStopsItsHideTask) {
  qh_ui::testing::NotifyCounter<OverlayStore> n(*t, stores().overlay);
  overlay([](OverlayStore& s, Ctx& c) { s.show_crash_notice("boom", c); });
  advance(2s);
  overlay([](OverlayStore& s, Ctx& c) { s.dismiss_crash_notice(c); });
  run();
  EXPECT_FALSE(read().crash_text.has_value());
  EXPECT_FALSE(read().crash_task.valid());
  // Drops the notifications from showing and dismissing, so that the count below covers only what
  // happens afterwards.
  n.take();
  // The notice would have hidden itself 8 s from here; a hide task still running would notify
  // within these 20 s.
  advance(20s);
  EXPECT_EQ(n.count(), 0);
}

// Compares close with dismiss, which also applies the rules of each dialog. There is no run() in
// this test: every change must be readable as soon as the call returns.
TEST_F(OverlayTest, DismissRules) {
  overlay([](OverlayStore& s, Ctx& c) { s.open_image_viewer("https://x.org/a.png", c); });
  overlay([](OverlayStore& s, Ctx& c) { s.close(Overlay::ImageViewer, c); });
  // close only takes the viewer off the open set and keeps the address; dismiss, below, clears
  // both.
  EXPECT_EQ(read().image_url, std::optional<std::string>("https://x.org/a.png"));
  overlay([](OverlayStore& s, Ctx& c) { s.open_image_viewer("https://x.org/b.png", c); });
  overlay([](OverlayStore& s, Ctx& c) { s.dismiss(Overlay::ImageViewer, c); });
  EXPECT_FALSE(read().image_url.has_value());
  EXPECT_FALSE(read().is_open(Overlay::ImageViewer));

  overlay([](OverlayStore& s, Ctx& c) { s.open_uninstall(true, c); });
  overlay([](OverlayStore& s, Ctx& c) { s.dismiss(Overlay::Uninstall, c); });
  EXPECT_TRUE(read().is_open(Overlay::Uninstall));
  // Until this call dismiss leaves the uninstall dialog open; the same dismiss closes it
  // afterwards.
  overlay([](OverlayStore& s, Ctx& c) { s.set_uninstall_busy(false, c); });
  overlay([](OverlayStore& s, Ctx& c) { s.dismiss(Overlay::Uninstall, c); });
  EXPECT_FALSE(read().is_open(Overlay::Uninstall));

  // Dismissing the settings reaches into another store: the draft opened here must be dropped
  // together with the dialog.
  with(stores().settings, [](auto& s, auto& c) { s.open_draft(c); });
  overlay([](OverlayStore& s, Ctx& c) { s.open_overlay(Overlay::Settings, c); });
  overlay([](OverlayStore& s, Ctx& c) { s.dismiss(Overlay::Settings, c); });
  EXPECT_FALSE(stores().settings.read().draft.has_value());
  EXPECT_FALSE(read().is_open(Overlay::Settings));
}

TEST_F(OverlayTest, EscapeOrder) {
  auto& w = blank_window();
  bool list_open = false;
  int handler_calls = 0;
  overlay([&](OverlayStore& s, Ctx&) {
    s.set_dismiss_handler(Overlay::Settings,
                          std::make_shared<std::function<bool(qh_gui::Window&, qh_gui::App&)>>(
                              [&](qh_gui::Window&, qh_gui::App&) {
                                // The handler's result says whether it used the key. exchange
                                // returns the old state and closes the list, so an open list gives
                                // true once and later calls give false, which lets Escape go on to
                                // the dialog.
                                ++handler_calls;
                                return std::exchange(list_open, false);
                              }));
  });
  with(stores().settings, [](auto& s, auto& c) { s.open_draft(c); });
  overlay([](OverlayStore& s, Ctx& c) { s.open_overlay(Overlay::Settings, c); });
  std::optional<std::optional<bool>> answer;
  ask(answer, "change the folder?");

  // The list is closed: Escape closes the confirmation (no), then the settings.
  EXPECT_TRUE(qh_ui::state::overlay::handle_escape(w, *t));
  // The awaiting task records the answer only when it runs; without this `answer` would still be
  // empty below.
  run();
  EXPECT_EQ(*answer, std::optional<bool>(false));
  EXPECT_EQ(read().open, (std::set<Overlay>{Overlay::Settings}));
  EXPECT_TRUE(qh_ui::state::overlay::handle_escape(w, *t));
  EXPECT_TRUE(read().open.empty());
  EXPECT_FALSE(stores().settings.read().draft.has_value());

  // With the list open the first Escape only closes the list.
  overlay([](OverlayStore& s, Ctx& c) { s.open_overlay(Overlay::Settings, c); });
  list_open = true;
  EXPECT_TRUE(qh_ui::state::overlay::handle_escape(w, *t));
  EXPECT_TRUE(read().is_open(Overlay::Settings));
  EXPECT_FALSE(list_open);
  overlay([](OverlayStore& s, Ctx& c) { s.close(Overlay::Settings, c); });

  // A busy uninstall stays, the key still counts; only the progress dialog: not used.
  overlay([](OverlayStore& s, Ctx& c) { s.open_uninstall(true, c); });
  EXPECT_TRUE(qh_ui::state::overlay::handle_escape(w, *t));
  EXPECT_TRUE(read().is_open(Overlay::Uninstall));
  overlay([](OverlayStore& s, Ctx& c) {
    s.uninstall_busy = false;
    s.close(Overlay::Uninstall, c);
    qh_ui::state::overlay::open_progress(s, true, c);
  });
  // False means the key was not used: the progress dialog is the only one open and Escape does not
  // close it.
  EXPECT_FALSE(qh_ui::state::overlay::handle_escape(w, *t));
  EXPECT_TRUE(read().is_open(Overlay::Progress));

  // A pending escape action runs first, once, and counts.
  int actions = 0;
  // The progress dialog is still open, so the first true below can come only from the action, and
  // the false after it shows that the action was used up.
  overlay([&](OverlayStore& s, Ctx& c) {
    s.set_escape_action([&](qh_gui::Window&, qh_gui::App&) { ++actions; }, c);
  });
  EXPECT_TRUE(qh_ui::state::overlay::handle_escape(w, *t));
  EXPECT_FALSE(qh_ui::state::overlay::handle_escape(w, *t));
  EXPECT_EQ(actions, 1);
}

}  // namespace

}  // namespace QH_TEST_FILE
