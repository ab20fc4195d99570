/*
 * Drives windows, views and the application loop on a headless platform, where the clock moves
 * only as the loop or a test moves it and frames are counted instead of seen. The WindowTest
 * fixture opens windows whose root view observes a shared model: a notify on the model reaches the
 * view, the view notifies in turn, and its window draws on a later turn of the loop. Tests
 * therefore change something, let the loop run, then compare counters. Where the order within a
 * turn matters they run a single turn, since running until nothing is left would hide a late
 * effect. The last tests cover actions, start options and quitting without the fixture.
 */
#include "qh_gui/window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "qh_gui/headless.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

using std::chrono::milliseconds;

struct Model {
  int value = 0;
};

// A view that draws the model and counts its renders.
struct Panel {
  Entity<Model> model;
  // Kept in the view, so that the observation of the model lasts as long as the panel does.
  Subscription sub;
  int renders = 0;
  bool animate = false;

  // While animate is set, each render asks for one more frame, and so the animation keeps itself
  // going. Clearing the flag does not take back a frame already asked for: that one is still
  // drawn, asks for nothing, and the chain ends.
  Element render(Window& w, Context<Panel>&) {
    ++renders;
    if (animate) w.request_animation_frame();
    // One background makes exactly one quad in the scene, which the idle test counts and measures
    // against the window's size.
    return div().id("panel").bg({0.1f, 0.2f, 0.3f, 1});
  }
};

WindowOptions popup_options() {
  return WindowOptions{.bounds = WindowBounds::centered({400, 500}),
                       .titlebar = std::nullopt,
                       .kind = WindowKind::PopUp,
                       .movable = false,
                       .resizable = false,
                       .minimizable = false};
}

class WindowTest : public testing::Test {
 protected:
  // Each call makes a new Panel, and the panel member refers to the latest one only. With two
  // windows open both views observe the same model, so a single notify makes both due for a frame.
  WindowHandle open(const WindowOptions& options = popup_options()) {
    auto handle = t->open_window(options, [this](Window&, App& cx) {
      panel = cx.new_entity<Panel>([this](Context<Panel>& ctx) {
        // The view passes the model's notification on as its own; without this link a change of
        // the model would leave the window idle.
        Panel p{model, ctx.observe(model, [](Panel&, Entity<Model>, Context<Panel>& c) { c.notify(); })};
        return p;
      });
      return AnyView(*panel);
    });
    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // recorded here and the line below still expects a handle.
    EXPECT_TRUE(handle.has_value());
    return *handle;
  }
  // The window must still be open: the lookup gives null for a closed one, so read the count
  // before closing.
  std::uint64_t frames(WindowHandle h) {
    return t.window(h)->presented_frames();
  }

  // Declared first because the entities below are made through it. Members are destroyed in
  // reverse order, so the entities also go before the app that made them.
  TestApp t;
  Entity<Model> model = t->new_entity<Model>([](auto&) { return Model{}; });
  Entity<Model> unrelated = t->new_entity<Model>([](auto&) { return Model{}; });
  std::optional<Entity<Panel>> panel;
};

TEST_F(WindowTest, OpensWithItsOptionsCentredOnThePrimaryDisplay) {
  t->set_app_id("org.example.gui", "Example");
  WindowHandle h = open();
  HeadlessWindow* w = t.window(h);
  ASSERT_NE(w, nullptr);
  // The origin shows the centring: 760 * 2 + 400 = 1920 and 290 * 2 + 500 = 1080, the size of the
  // headless display.
  EXPECT_EQ(w->bounds(), (Bounds{760, 290, 400, 500}));
  EXPECT_EQ(w->options().kind, WindowKind::PopUp);
  EXPECT_FALSE(w->options().titlebar.has_value());
  // The options name no id here, so the application's own applies. The second window below sets
  // one, and that takes precedence.
  EXPECT_EQ(w->app_id(), "org.example.gui");
  EXPECT_EQ(t.platform().app_name(), "Example");

  WindowOptions main{.bounds = WindowBounds::at({10, 20, 1000, 700}),
                     .min_size = Size{1000, 700},
                     .titlebar = TitlebarOptions{"Main", true},
                     .app_id = "org.example.other"};
  WindowHandle m = open(main);
  EXPECT_EQ(t.window(m)->bounds(), (Bounds{10, 20, 1000, 700}));
  EXPECT_EQ(t.window(m)->title(), "Main");
  EXPECT_EQ(t.window(m)->app_id(), "org.example.other");
}

TEST_F(WindowTest, AWindowShownWithItsFirstFrameStaysHiddenUntilThatFrameIsDrawn) {
  WindowOptions options = popup_options();
  options.show_with_first_frame = true;
  WindowHandle h = open(options);
  HeadlessWindow* w = t.window(h);
  EXPECT_FALSE(w->is_visible()) << "nothing drawn yet";
  // Being on screen and being visible are two states here. If a window waiting for its first frame
  // counted as off screen, it would draw none and so would never be shown.
  EXPECT_TRUE(t->find_window(h)->is_on_screen()) << "it draws its first frame all the same";
  t.run_until_parked();
  EXPECT_TRUE(w->is_visible());
  EXPECT_EQ(w->raise_count(), 1u) << "shown focused, as a window shown on opening";
  EXPECT_EQ(w->presented_while_hidden(), 1u);
  EXPECT_EQ(panel->read().renders, 1) << "the frame is shown again, not made again";

  // An ordinary window shows at once.
  WindowHandle plain = open();
  EXPECT_TRUE(t.window(plain)->is_visible());
  t.run_until_parked();
  EXPECT_EQ(t.window(plain)->presented_while_hidden(), 0u);
}

TEST_F(WindowTest, IdleWindowDrawsNoFramesAndRedrawsOnlyWhenItsViewNotifies) {
  WindowHandle h = open();
  EXPECT_EQ(frames(h), 0u);  // the first frame comes on the loop's turn
  t.run_until_parked();
  EXPECT_EQ(frames(h), 1u);
  // Time passing alone must cause no frame, however long it is.
  t.advance_clock(std::chrono::seconds(10));
  EXPECT_EQ(frames(h), 1u);

  // The panel does not observe this entity, so its notify must leave the window alone.
  unrelated.update(*t, [](Model& m, Context<Model>& cx) {
    ++m.value;
    cx.notify();
  });
  t.run_until_parked();
  EXPECT_EQ(frames(h), 1u);

  model.update(*t, [](Model& m, Context<Model>& cx) {
    ++m.value;
    cx.notify();
  });
  model.update(*t, [](Model&, Context<Model>& cx) { cx.notify(); });
  t.run_until_parked();
  EXPECT_EQ(frames(h), 2u);  // two notifies before the turn: one frame
  EXPECT_EQ(panel->read().renders, 2);
  ASSERT_EQ(t.window(h)->last_scene().quads().size(), 1u);
  // The quad covers the whole window: the root view is laid out to the window's size, though the
  // panel sets none itself.
  EXPECT_EQ(t.window(h)->last_scene().quads()[0].bounds, (Bounds{0, 0, 400, 500}));
}

TEST_F(WindowTest, AnimationFramesArePacedAndStopWhenNoLongerRequested) {
  WindowHandle h = open();
  t.run_until_parked();
  panel->update(*t, [](Panel& p, Context<Panel>& cx) {
    p.animate = true;
    cx.notify();
  });
  t.run_until_parked();
  EXPECT_EQ(frames(h), 2u);
  // At 60 frames per second, six intervals take 100 ms; the extra millisecond keeps rounding from
  // losing the sixth. Two frames so far and six more make 8.
  t.advance_clock(milliseconds(101));  // six frames at 60 per second
  EXPECT_EQ(frames(h), 8u);
  // Changed without a notify, so this by itself causes no frame. The flag is read when the frame
  // already asked for is rendered.
  panel->update(*t, [](Panel& p, auto&) { p.animate = false; });
  t.advance_clock(milliseconds(1000));
  EXPECT_EQ(frames(h), 9u);  // the one already asked for, then nothing
}

// A window settles (its renderer lets go of what it keeps for the next
// frames) once it has drawn nothing for kSettleAfter, once per rest: never
// while it animates, and again after the next frame.
TEST_F(WindowTest, AWindowSettlesOnceWhenItHasDrawnNothingForAWhile) {
  WindowHandle h = open();
  t.run_until_parked();
  const auto settled = [&] { return t.window(h)->settled_count(); };
  panel->update(*t, [](Panel& p, Context<Panel>& cx) {
    p.animate = true;
    cx.notify();
  });
  t.run_until_parked();
  // Twice the settling time passes, but each animation frame starts the wait again.
  t.advance_clock(kSettleAfter * 2);
  EXPECT_EQ(settled(), 0u);  // animating all along
  panel->update(*t, [](Panel& p, auto&) { p.animate = false; });
  // 20 ms is longer than one interval at 60 per second, about 16.7 ms, so the last pending frame
  // is surely drawn before the count is read.
  t.advance_clock(milliseconds(20));  // the frame already asked for
  const std::uint64_t last = frames(h);
  // The last frame came at some moment in the 20 ms before, so the window has now rested between
  // 30 and 10 ms less than kSettleAfter: too short in either case.
  t.advance_clock(kSettleAfter - milliseconds(30));
  EXPECT_EQ(settled(), 0u);
  // Another 40 ms brings the rest to between 10 and 30 ms more than kSettleAfter, so the limit is
  // passed whenever in that span the frame was drawn.
  t.advance_clock(milliseconds(40));
  EXPECT_EQ(settled(), 1u);
  t.advance_clock(kSettleAfter * 5);
  EXPECT_EQ(settled(), 1u);
  EXPECT_EQ(frames(h), last);  // settling draws nothing

  model.update(*t, [](Model&, Context<Model>& cx) { cx.notify(); });
  t.run_until_parked();
  EXPECT_EQ(frames(h), last + 1);
  t.advance_clock(kSettleAfter + milliseconds(1));
  EXPECT_EQ(settled(), 2u);
}

TEST_F(WindowTest, CloseRequestThatKeepsTheWindowKeepsIt) {
  WindowHandle h = open();
  int asked = 0;
  // Setting a handler replaces the one before: the second request raises the count by one, not by
  // two. The decision is captured by value because the handler outlives this call.
  auto set_handler = [&](CloseDecision d) {
    ASSERT_TRUE(t->update_window(h, [&](Window& w, App&) {
                   w.on_close_request([&asked, d](Window&, App&) {
                     ++asked;
                     return d;
                   });
                 }).has_value());
  };
  set_handler(CloseDecision::Keep);
  t.simulate_close_request(h);
  EXPECT_EQ(asked, 1);
  EXPECT_NE(t.window(h), nullptr);
  EXPECT_EQ(t->windows().size(), 1u);

  set_handler(CloseDecision::Close);
  t.simulate_close_request(h);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(t.window(h), nullptr);
  EXPECT_TRUE(t->windows().empty());
  // A handle may outlive its window. Using it then gives an error, not the callback's value, so
  // callers that keep handles must check the result.
  auto after = t->update_window(h, [](Window&, App&) { return 1; });
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().to_string(), "window not found");
}

TEST_F(WindowTest, WindowWithoutHandlerClosesOnRequestAndReleasesItsRoot) {
  WindowHandle h = open();
  t.run_until_parked();
  WeakEntity<Panel> weak = panel->downgrade();
  // Drops the test's own strong reference. Only then does the release below depend on the window
  // letting go of its root view.
  panel.reset();
  t.simulate_close_request(h);
  EXPECT_TRUE(weak.is_released());
}

TEST_F(WindowTest, OnScreenObserverFollowsHideShowMinimiseRestore) {
  WindowHandle h = open();
  std::vector<bool> changes;
  (void)t->update_window(h, [&](Window& w, App&) {
    w.on_screen_changed([&](Window&, App&, bool on) { changes.push_back(on); });
  });
  t.run_until_parked();
  // Runs the loop after each change, so that every change is reported on its own and cannot merge
  // with the next one.
  auto act = [&](auto f) {
    (void)t->update_window(h, [&](Window& w, App&) { f(w); });
    t.run_until_parked();
  };
  act([](Window& w) { w.minimize(); });
  act([](Window& w) { w.minimize(); });  // no change, no call
  act([](Window& w) { w.restore(); });
  act([](Window& w) { w.hide(); });
  // The view is notified while the window is hidden. No frame may come from it now, but the change
  // must not be lost: the frame after show() catches up.
  model.update(*t, [](Model&, Context<Model>& cx) { cx.notify(); });
  t.run_until_parked();
  const auto frames_while_hidden = frames(h);
  act([](Window& w) { w.show(); });
  act([](Window& w) {
    w.raise();
    EXPECT_TRUE(w.is_on_screen());
  });
  // The four entries are minimise, restore, hide and show. The second minimise and the raise
  // change nothing about being on screen and add no entry.
  EXPECT_EQ(changes, (std::vector<bool>{false, true, false, true}));
  // First frame, one on coming back from the minimised state; none while
  // hidden, and one to catch up when shown again.
  EXPECT_EQ(frames_while_hidden, 2u);
  EXPECT_EQ(frames(h), 3u);
  EXPECT_EQ(t.window(h)->raise_count(), 1u);
}

TEST_F(WindowTest, ActivationObserverHearsOnlyChanges) {
  WindowHandle h = open();
  std::vector<bool> changes;
  (void)t->update_window(h, [&](Window& w, App&) {
    EXPECT_TRUE(w.is_active());
    w.on_activation_changed([&](Window&, App&, bool active) { changes.push_back(active); });
  });
  t.simulate_activation(h, true);  // already active: no call
  t.simulate_activation(h, false);
  // A repeated report of the same state must not reach the observer a second time.
  t.simulate_activation(h, false);
  (void)t->update_window(h, [&](Window& w, App&) { EXPECT_FALSE(w.is_active()); });
  t.simulate_activation(h, true);
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));
}

TEST_F(WindowTest, NextFrameCallbackRunsOnceAfterTheFrame) {
  WindowHandle h = open();
  std::vector<std::uint64_t> seen;
  (void)t->update_window(h, [&](Window& w, App&) {
    w.on_next_frame([&](Window& win, App&) { seen.push_back(win.frame_count()); });
  });
  t.run_until_parked();
  // A second frame, to show that the callback was dropped after its first run. The value 1 it
  // recorded means that the frame was already counted when it ran.
  model.update(*t, [](Model&, Context<Model>& cx) { cx.notify(); });
  t.run_until_parked();
  EXPECT_EQ(seen, std::vector<std::uint64_t>{1});
}

// A close request's work (the quit) starts before a frame that is due, which
// can take long on a software renderer.
TEST_F(WindowTest, WorkACloseRequestStartsRunsBeforeTheFrameThatIsDue) {
  WindowHandle h = open();
  t.run_until_parked();
  // Empty until the task runs, so a task that never ran cannot pass for one that saw no frames.
  std::optional<std::uint64_t> frames_then;
  ASSERT_TRUE(t->update_window(h, [&](Window& w, App&) {
                 w.on_close_request([&](Window&, App& cx) {
                   cx.spawn([&](App&) -> Task<void> {
                       frames_then = frames(h);
                       co_return;
                     }).detach();
                   // The window has to stay, since the task and the last check both read its frame
                   // count.
                   return CloseDecision::Keep;
                 });
               }).has_value());
  model.update(*t, [](Model&, Context<Model>& cx) { cx.notify(); });  // a frame is due
  // Only puts the request to the platform. The request and the due frame then meet in the single
  // turn that follows, which is where their order shows.
  t.platform().request_close(h.id());
  (void)t->run_turn();
  // Just the opening frame had been presented when the task ran; the due one came after it and
  // makes 2.
  EXPECT_EQ(frames_then, std::optional<std::uint64_t>(1));
  t.run_until_parked();
  EXPECT_EQ(frames(h), 2u);
}

// Once the application quits no window draws: nobody would see the frame.
TEST_F(WindowTest, NoFrameIsDrawnOnceTheAppQuits) {
  WindowHandle h = open();
  t.run_until_parked();
  ASSERT_EQ(frames(h), 1u);
  t->spawn([](App& cx) -> Task<void> {
      cx.quit();
      co_return;
    }).detach();
  // Both the quit and the frame are pending when the loop starts. The count must stay at the
  // opening frame, although the view has notified.
  model.update(*t, [](Model&, Context<Model>& cx) { cx.notify(); });
  t.run_until_parked();
  EXPECT_EQ(frames(h), 1u);
}

// A window that another window's frame removes (the splash at the main
// window's first frame) leaves the screen in that same turn.
TEST_F(WindowTest, AWindowRemovedByAFrameIsGoneAfterThatTurn) {
  WindowHandle first = open();
  WindowHandle second = open();
  t.run_until_parked();
  ASSERT_TRUE(t->update_window(second, [first](Window& w, App&) {
                 w.on_next_frame([first](Window&, App& cx) {
                   (void)cx.update_window(first, [](Window& gone, App&) { gone.remove(); });
                 });
               }).has_value());
  // Both views observe the model, so both windows are due. The second one's frame runs the
  // callback that removes the first.
  model.update(*t, [](Model&, Context<Model>& cx) { cx.notify(); });
  (void)t->run_turn();
  EXPECT_EQ(t.window(first), nullptr);
  EXPECT_NE(t.window(second), nullptr);
  EXPECT_EQ(t->windows(), std::vector<WindowHandle>{second});
}

// What a window that goes covered of the others shows their last frames
// again in that same turn, before any of them draws its next one (which can
// take long on a busy machine).
TEST_F(WindowTest, AWindowThatGoesShowsTheOthersLastFramesAgainAtOnce) {
  WindowHandle under = open();
  WindowHandle over = open();
  t.run_until_parked();
  ASSERT_EQ(frames(under), 1u);
  EXPECT_EQ(t.window(under)->shown_again_after(), std::nullopt);
  // The window is removed before the turn runs, and the notify below makes the remaining one due
  // as well, so showing the old frame again and drawing the new one compete in the same turn.
  ASSERT_TRUE(t->update_window(over, [](Window& w, App&) { w.remove(); }).has_value());
  model.update(*t, [](Model&, Context<Model>& cx) { cx.notify(); });  // a frame is due
  (void)t->run_turn();
  ASSERT_EQ(t.window(over), nullptr);
  // The value is the number of frames presented when the old one was shown again: 1 means before
  // the second frame was drawn, which the next line confirms did follow.
  EXPECT_EQ(t.window(under)->shown_again_after(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(frames(under), 2u);
}

TEST_F(WindowTest, KeyedStateLivesWhileTheFrameAsksForIt) {
  WindowHandle h = open();
  t.run_until_parked();
  int made = 0;
  auto use = [&](bool ask) {
    (void)t->update_window(h, [&](Window& w, App&) {
      // The factory runs only when the key has no state. Had the state outlived the frame that did
      // not ask for it, the second call would have found it and made would still be 1.
      if (ask) ++w.keyed_state<int>("row-1", [&] { return ++made * 10; });
    });
    model.update(*t, [](Model&, Context<Model>& cx) { cx.notify(); });
    t.run_until_parked();
  };
  use(true);  // asked before the frame, then dropped because the frame did not
  use(true);
  EXPECT_EQ(made, 2);
}

TEST_F(WindowTest, FailedOpenReportsThePlatformError) {
  t.platform().fail_next_open("no display");
  auto r = t->open_window(popup_options(), [](Window&, App&) { return AnyView(); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "no display");
  // A failed open leaves no entry behind in the list of windows.
  EXPECT_TRUE(t->windows().empty());
}

TEST_F(WindowTest, WindowBoundObservationStopsWithTheWindow) {
  WindowHandle h = open();
  std::vector<int> seen;
  // Both subscriptions are held to the end of the test, so what stops the callbacks must be the
  // removal of the window and not a dropped subscription.
  Subscription sub;
  panel->update(*t, [&](Panel&, Context<Panel>& cx) {
    sub = cx.observe_in(h, model, [&](Panel&, Entity<Model> m, Window& w, Context<Panel>&) {
      EXPECT_EQ(w.id(), h.id());
      seen.push_back(m.read().value);
    });
  });
  auto bump = [&] {
    model.update(*t, [](Model& m, Context<Model>& cx) {
      ++m.value;
      cx.notify();
    });
    t.run_until_parked();
  };
  std::vector<std::string> events;
  Subscription events_sub;
  panel->update(*t, [&](Panel&, Context<Panel>& cx) {
    events_sub = cx.subscribe_in<std::string>(h, model, [&](Panel&, Entity<Model>, const std::string& ev, Window&,
                                                            Context<Panel>&) { events.push_back(ev); });
  });
  auto say = [&](std::string text) {
    model.update(*t, [&](Model&, Context<Model>& cx) { cx.emit(text); });
  };
  // The model's value goes to 1 here and to 2 in the second bump, after the window has gone. Only
  // the 1 may be recorded.
  bump();
  say("before");
  (void)t->update_window(h, [](Window& w, App&) { w.remove(); });
  t.run_until_parked();
  bump();
  say("after");
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_EQ(events, std::vector<std::string>{"before"});
}

TEST_F(WindowTest, RootViewIsReachableByItsType) {
  WindowHandle h = open();
  auto root = t->update_window(h, [](Window& w, App&) { return w.root<Panel>(); });
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(root->has_value());
  EXPECT_EQ((*root)->id(), panel->id());
  // A root of another type gives an empty result, not an error. Comparing with false also requires
  // the update itself to have succeeded.
  auto wrong = t->update_window(h, [](Window& w, App&) { return w.root<Model>().has_value(); });
  EXPECT_EQ(wrong, false);
}

struct HideApp {
  static constexpr std::string_view name = "test::HideApp";
};
struct Other {
  static constexpr std::string_view name = "test::Other";
};

TEST(ActionTest, DispatchByNameRunsGlobalHandlersInPhaseOrder) {
  TestApp t;
  std::vector<std::string> log;
  t->register_action<HideApp>();
  t->register_action<Other>();
  t->on_action<HideApp>([&](const HideApp&, App&) { log.push_back("bubble"); });
  t->on_action_any_phase<HideApp>([&](const HideApp&, DispatchPhase p, App&) {
    log.push_back(p == DispatchPhase::Capture ? "any:capture" : "any:bubble");
  });
  EXPECT_TRUE(t->dispatch_action("test::HideApp"));
  // The handler for any phase is called twice, once in each phase, and tells them apart by its
  // argument. In the bubble phase the order matches that of registration.
  EXPECT_EQ(log, (std::vector<std::string>{"any:capture", "bubble", "any:bubble"}));
  // The result says whether the name is registered, not whether a handler ran.
  EXPECT_TRUE(t->dispatch_action("test::Other"));  // known, no handler
  EXPECT_FALSE(t->dispatch_action("test::Unknown"));
  EXPECT_EQ(log.size(), 3u);
}

TEST(AppTest, ReducedMotionAndScaleFromPlatformOrStartOptions) {
  TestApp desktop(HeadlessOptions{.scale = 2.0f, .prefers_reduced_motion = true});
  EXPECT_TRUE(desktop->reduced_motion());
  EXPECT_FLOAT_EQ(desktop->scale(), 2.0f);
  // The platform asks for reduced motion, but the start options say false, and an explicit false
  // must win over it: unset and false are different things here.
  TestApp overridden(HeadlessOptions{.prefers_reduced_motion = true}, AppOptions{.reduced_motion = false, .scale = 1.5f});
  EXPECT_FALSE(overridden->reduced_motion());
  EXPECT_FLOAT_EQ(overridden->scale(), 1.5f);
}

TEST(AppTest, QuitEndsTheRunLoopAfterTheTurn) {
  TestApp t;
  int turns_after = 0;
  t->run([&](App& cx) {
    cx.spawn([&](App& app) -> Task<void> {
       co_await app.timer(std::chrono::seconds(3));  // virtual: the loop jumps to it
       app.quit();
       // Reached because quit() does not stop the running task: the task finishes its turn, and
       // only then does run() return.
       ++turns_after;
     }).detach();
  });
  EXPECT_EQ(turns_after, 1);
  EXPECT_TRUE(t->is_quitting());
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
