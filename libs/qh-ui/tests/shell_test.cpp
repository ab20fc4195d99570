// The interface shell on the headless platform: start-up, windows, the event
// pump, the initial loads and the presets, against the fake core.
#include "qh_ui/run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <thread>

#include <qh_gui/headless.hpp>
#include <qh_gui/services.hpp>
#include <qh_gui/text.hpp>
#include <qh_log/capture.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/assets.hpp"
#include "qh_ui/pump.hpp"
#include "qh_ui/smoke.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/splash.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::CoreEvent;
using qh_core::ShutdownReason;
using qh_core::WindowState;
using qh_core::startup::StartupOutcome;
using qh_ui::state::launch::LaunchState;
using qh_ui::windows::Windows;

// Fixture for the shell tests: a headless app joined to fakes for the core, the sound output and
// the message boxes. A test plays both sides. It calls the shell or feeds it core events, lets the
// app work with run_until_parked(), and completes the fake core's pending operations by hand. The
// usual order is start(), which leaves the shell on the splash, then ready() or answer_startup(),
// which decides whether a main window follows. Delays pass only through advance_clock(), so
// timeouts can be checked to the millisecond.
struct Shell : ::testing::Test {
  qh_gui::TestApp t;
  std::shared_ptr<qh_testkit::FakeCore> core = std::make_shared<qh_testkit::FakeCore>();
  std::shared_ptr<qh_gui::FakeAudio> audio = std::make_shared<qh_gui::FakeAudio>();
  std::shared_ptr<qh_gui::FakeMessageBoxes> boxes = std::make_shared<qh_gui::FakeMessageBoxes>();

  // Starts the shell without a second-instance channel and runs it until it is idle. By then the
  // splash has drawn and the sounds are loaded, but the core's start-up check is still unanswered.
  // A test that needs the moment before the first frame has to call qh_ui::start itself.
  void start(std::optional<std::string> smoke = std::nullopt, std::optional<bool> reduced = std::nullopt) {
    qh_ui::start(*t, core, std::nullopt, std::move(smoke),
                 {.reduced_motion = reduced, .audio = audio, .boxes = boxes});
    t.run_until_parked();
  }
  // Completes the pending start-up check, so start() must come first. The ASSERT leaves only this
  // helper when it fails: the test records the failure and carries on with its next line.
  void answer_startup(qh_testkit::FakeCore::StartupAnswer answer) {
    ASSERT_TRUE(core->check_and_update_launcher_op.complete(std::move(answer)));
    t.run_until_parked();
  }
  // A default StartupOutcome is the plain success that leads to the main window; the offline,
  // update and error answers go through answer_startup().
  void ready() { answer_startup(StartupOutcome{}); }
  Windows& w() { return qh_ui::windows::windows(*t); }
  qh_ui::stores::Stores stores() { return qh_ui::stores::Stores::get(*t); }
  // Looks the window up anew on each call and gives null while there is no main window. Tests call
  // it again after a hide or show, since with close_on_hide the window behind it is a different
  // one.
  qh_gui::HeadlessWindow* main() { return w().main ? t.window(*w().main) : nullptr; }
  // The reason of each shutdown request the core has received, in call order. Comparing the whole
  // list checks the number of requests along with their reasons.
  std::vector<ShutdownReason> shutdowns() {
    std::vector<ShutdownReason> out;
    for (auto [r] : core->request_shutdown_op.args()) out.push_back(r);
    return out;
  }
};

TEST_F(Shell, StartOpensTheSplashAndTheReadyCoreTheMainWindow) {
  start();
  ASSERT_TRUE(w().splash);
  auto* splash = t.window(*w().splash);
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->options().kind, qh_gui::WindowKind::PopUp);
  EXPECT_EQ(splash->app_id(), "com.quendarholm.launcher");
  // The splash is centred on a 1920 by 1080 area: (1920 - 400) / 2 = 760 and (1080 - 500) / 2 =
  // 290. The main window below follows the same sum: (1920 - 1000) / 2 = 460 and (1080 - 700) / 2
  // = 190.
  EXPECT_EQ(splash->bounds(), (qh_gui::Bounds{760, 290, 400, 500}));
  EXPECT_EQ(t.platform().app_name(), "Quendarholm Launcher");
  EXPECT_EQ(audio->loaded(), 3u);
  // The start-up check is still pending, and the main window waits for its answer.
  EXPECT_FALSE(w().main);

  ready();
  ASSERT_NE(main(), nullptr);
  EXPECT_EQ(main()->bounds(), (qh_gui::Bounds{460, 190, 1000, 700}));
  EXPECT_EQ(main()->options().titlebar->title, "Quendarholm");
  EXPECT_TRUE(w().started);
  // The first frame closed the splash and told the core the window is on screen.
  EXPECT_FALSE(w().splash);
  EXPECT_EQ(core->window_states(), (std::vector<WindowState>{WindowState::Active}));
  EXPECT_TRUE(stores().background.read().main_view_ready);
  t.advance_clock(600ms);  // the 500 ms timer finds no splash
  // The main window set off the initial loads once; the time that passed since has not asked for
  // the news again.
  EXPECT_EQ(core->get_news_op.calls(), 1u);
}

// The sounds are decoded after the splash is on screen, not before it; a
// setting applied while they wait holds, and the splash follows the core meanwhile.
TEST_F(Shell, SoundsLoadAfterTheSplashsFirstFrame) {
  // Called directly because the fixture's start() would run the app until idle, and the state
  // before the first frame could no longer be seen.
  qh_ui::start(*t, core, std::nullopt, std::nullopt, {.audio = audio, .boxes = boxes});
  ASSERT_TRUE(w().splash);
  EXPECT_EQ(t.window(*w().splash)->presented_frames(), 0u);
  EXPECT_EQ(audio->loaded(), 0u);
  qh_ui::sound::play(*t, qh_ui::sound::SoundKind::Click);  // silent while waiting
  // Changed while the sounds are still waiting: the load that follows must not put the flag back
  // to its default.
  t->global<qh_ui::sound::Sounds>().enabled = false;
  qh_ui::apply_core_event(*t, CoreEvent::SplashProgress{40, "Проверка"});
  t.run_until_parked();
  EXPECT_GE(t.window(*w().splash)->presented_frames(), 1u);
  EXPECT_EQ(audio->loaded(), 3u);
  // The click from before the load was dropped, not queued, so nothing sounds late once the files
  // are decoded.
  EXPECT_TRUE(audio->played().empty());
  EXPECT_FALSE(t->global<qh_ui::sound::Sounds>().enabled);
  EXPECT_EQ(stores().splash.read().percent, std::optional<std::uint8_t>(40));
  qh_ui::sound::play(*t, qh_ui::sound::SoundKind::Click);
  EXPECT_TRUE(audio->played().empty());
  // Turning the flag back on is enough; the sounds loaded while it was off are used without a
  // second load.
  t->global<qh_ui::sound::Sounds>().enabled = true;
  qh_ui::sound::play(*t, qh_ui::sound::SoundKind::Click);
  EXPECT_EQ(audio->played().size(), 1u);
}

TEST_F(Shell, HideAndShowTwice) {
  start();
  ready();
  // The second round shows that a show leaves the window and its flags fit for another hide.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    qh_ui::windows::hide_to_background(*t);
    qh_ui::windows::hide_to_background(*t);  // a second hide does nothing
    t.run_until_parked();
    EXPECT_TRUE(w().hidden);
    EXPECT_FALSE(main()->is_visible());
    EXPECT_EQ(core->window_states().back(), WindowState::Hidden);
    qh_ui::windows::show_launcher(*t);
    t.run_until_parked();
    ASSERT_TRUE(w().main);  // still there for the next hide
    EXPECT_TRUE(main()->is_visible());
    EXPECT_FALSE(w().hidden);
    EXPECT_EQ(core->window_states().back(), WindowState::Active);
  }
  const auto states = core->window_states();
  // Four calls to hide_to_background, two in each round, give two reports: the core hears of a
  // change, not of each call.
  EXPECT_EQ(std::count(states.begin(), states.end(), WindowState::Hidden), 2);
}

TEST_F(Shell, MinimiseReportsInactiveAndRestoreActive) {
  start();
  ready();
  main()->minimize();
  t.run_until_parked();
  // A minimised window is Inactive to the core, while one sent to the background is Hidden.
  EXPECT_EQ(core->window_states().back(), WindowState::Inactive);
  qh_ui::windows::show_launcher(*t);  // a minimised window comes back restored
  t.run_until_parked();
  EXPECT_FALSE(main()->is_minimized());
  EXPECT_EQ(core->window_states().back(), WindowState::Active);
}

TEST_F(Shell, ShowBeforeTheCoreIsReadyOnlyClearsHidden) {
  start();
  // Set by hand, since no main window exists yet that could be hidden. Showing the launcher now
  // must neither open a window early nor report a state to the core.
  w().hidden = true;
  qh_ui::windows::show_launcher(*t);
  EXPECT_FALSE(w().hidden);
  EXPECT_TRUE(core->window_states().empty());
  EXPECT_FALSE(w().main);
}

TEST_F(Shell, CloseOnHideReopensAtTheSameBounds) {
  // The "reopen" state turns on close_on_hide: hiding then closes the main window, and showing
  // opens a new one.
  start("reopen");
  ready();
  EXPECT_TRUE(w().close_on_hide);
  main()->restore();
  // Kept by value, because the window it came from is gone after the hide.
  const auto bounds = main()->bounds();
  qh_ui::windows::hide_to_background(*t);
  t.run_until_parked();
  EXPECT_FALSE(w().main);
  // With the window closed, the shell itself has to remember where it stood.
  ASSERT_TRUE(w().saved_bounds);
  qh_ui::windows::show_launcher(*t);
  t.run_until_parked();
  ASSERT_NE(main(), nullptr);
  EXPECT_EQ(main()->bounds(), bounds);
  // The reopening uses the saved bounds up, so they exist only between a hide and the next show.
  EXPECT_FALSE(w().saved_bounds);
}

TEST_F(Shell, QuitTellsTheCoreOnceAndWaitsAtMostThreeSeconds) {
  start();
  ready();
  // Two requests to quit in a row, first from the window and then from the core. The first one
  // sets the reason, and the second must not send another shutdown request.
  t.simulate_close_request(*w().main);
  qh_ui::apply_core_event(*t, CoreEvent::Window{qh_core::WindowCommand::Quit});
  t.run_until_parked();
  EXPECT_EQ(shutdowns(), (std::vector<ShutdownReason>{ShutdownReason::WindowClosed}));
  EXPECT_FALSE(t->is_quitting());
  // The core never answers here, so only the time limit can end the app: 2999 ms is still inside
  // it, and one more makes 3000 ms.
  t.advance_clock(2999ms);
  EXPECT_FALSE(t->is_quitting());
  t.advance_clock(1ms);
  EXPECT_TRUE(t->is_quitting());
}

TEST_F(Shell, QuitEndsAsSoonAsTheCoreAnswers) {
  start();
  ready();
  qh_ui::windows::quit(*t, ShutdownReason::AppQuit);
  t.run_until_parked();
  EXPECT_FALSE(t->is_quitting());
  // No time has passed on the clock, so it is the answer that ends the app and not the
  // three-second limit.
  core->request_shutdown_op.complete();
  t.run_until_parked();
  EXPECT_TRUE(t->is_quitting());
}

TEST_F(Shell, AFailedStartStaysOnTheSplashUntilItIsClosed) {
  qh_log::LogCapture log;
  start();
  // Before the answer neither the action nor the splash's close request quits.
  EXPECT_TRUE(t->dispatch_action("qh_app::QuitApp"));
  t.simulate_close_request(*w().splash);
  t.run_until_parked();
  EXPECT_TRUE(shutdowns().empty());

  answer_startup(std::unexpected(std::string("no network")));
  EXPECT_TRUE(log.contains("[ERROR] [App] Fatal startup error: no network"));
  const auto& splash = stores().splash.read();
  EXPECT_TRUE(splash.failed);
  EXPECT_EQ(splash.status_kind, 1);
  EXPECT_EQ(splash.status_text, "Критическая ошибка. Перезапустите лаунчер.");
  EXPECT_FALSE(w().main);
  ASSERT_TRUE(w().splash);
  // The same close request that was ignored while the check was pending now goes through, because
  // the start has failed.
  t.simulate_close_request(*w().splash);
  t.run_until_parked();
  EXPECT_EQ(shutdowns(), (std::vector<ShutdownReason>{ShutdownReason::AppQuit}));
  EXPECT_NE(t.window(*w().splash), nullptr);  // the window stays
}

TEST_F(Shell, EscapeOnTheFailedSplashIsACloseRequest) {
  start();
  answer_startup(std::unexpected(std::string("x")));
  // Escape takes the same path as closing the failed splash, with the same reason for the core.
  t.simulate_key(*w().splash, "escape");
  t.run_until_parked();
  EXPECT_EQ(shutdowns(), (std::vector<ShutdownReason>{ShutdownReason::AppQuit}));
}

TEST_F(Shell, UpdateStartedQuitsAfterItsDelay) {
  start();
  // The outcome carries its own delay. At 1499 ms nothing has been asked of the core; at 1500 ms
  // the shutdown request goes out, and no main window has opened in between.
  answer_startup(StartupOutcome{StartupOutcome::UpdateStarted{1500ms}});
  EXPECT_FALSE(w().main);
  t.advance_clock(1499ms);
  EXPECT_TRUE(shutdowns().empty());
  t.advance_clock(1ms);
  EXPECT_EQ(shutdowns(), (std::vector<ShutdownReason>{ShutdownReason::UpdateStarted}));
}

TEST_F(Shell, MainWindowThatCannotOpenQuits) {
  qh_log::LogCapture log;
  start();
  // Set after start(), when the splash is already open, so the failure hits the next window, which
  // is the main one.
  t.platform().fail_next_open("no GL");
  ready();
  EXPECT_TRUE(log.contains("[ERROR] [UI] Failed to open main window: "));
  EXPECT_EQ(shutdowns(), (std::vector<ShutdownReason>{ShutdownReason::AppQuit}));
  // The initial loads belong to an open main window; without it not even the first of them is
  // made.
  EXPECT_EQ(core->get_news_op.calls(), 0u);
}

TEST_F(Shell, SplashThatCannotOpenLeavesTheRestRunning) {
  qh_log::LogCapture log;
  // Set before start(), so here it is the splash that fails to open.
  t.platform().fail_next_open("no GL");
  start();
  EXPECT_TRUE(log.contains("[ERROR] [UI] Failed to open splash window: "));
  EXPECT_FALSE(w().splash);
  EXPECT_EQ(audio->loaded(), 3u);  // no splash frame to wait for
  ready();
  EXPECT_TRUE(w().main);
}

// ---- The pump ---------------------------------------------------------------

TEST_F(Shell, NewsThatFailedWhileOfflineLoadsWhenTheLauncherIsBackOnline) {
  start();
  answer_startup(StartupOutcome{StartupOutcome::Offline{}});
  // An empty list is the answer, which leaves the news in the Empty state and not in a lasting
  // error.
  ASSERT_TRUE(core->get_news_op.complete({}));  // the service is out of reach
  t.run_until_parked();
  EXPECT_EQ(stores().news.read().posts.kind, qh_ui::state::news::Posts::Kind::Empty);
  qh_ui::apply_core_event(*t, CoreEvent::Online{});  // the reconnect polling reached the service
  t.run_until_parked();
  // The Online event alone caused the second request; nothing else asked for the news.
  ASSERT_EQ(core->get_news_op.calls(), 2u);
  qh_core::content::NewsItem post;
  post.title = "Снова с вами";
  post.content = "Сервер вернулся.";
  ASSERT_TRUE(core->get_news_op.complete({post}));
  t.run_until_parked();
  EXPECT_EQ(stores().news.read().posts.kind, qh_ui::state::news::Posts::Kind::Loaded);
}

TEST_F(Shell, PumpAppliesEveryEventKind) {
  start();
  ready();
  auto s = stores();
  // Puts an install of "zoomify" in flight at 1 percent, since the add-on progress case further
  // down needs an entry to update.
  s.addons.update(*t, [](auto& addons, auto&) { addons.progress.emplace_back("zoomify", std::uint8_t{1}); });
  // The cases share one running shell and depend on their order. "Game started" sets Running, the
  // progress after it must not undo that, and "game ended" returns to Idle; likewise the window is
  // hidden before it is shown. The case that quits comes last.
  struct Case {
    const char* name;
    CoreEvent event;
    std::function<void()> check;
  } cases[] = {
      {"0 splash progress clamps", CoreEvent::SplashProgress{250, ""},
       [&] {
         // A percentage of 250 is cut to 100, and a progress event with no text falls back to the
         // standard loading line. The status event in the next case differs: there an empty text
         // really clears the line.
         EXPECT_EQ(s.splash.read().percent, std::optional<std::uint8_t>(100));
         EXPECT_EQ(s.splash.read().status_text, "Загрузка...");
       }},
      {"1 splash status, empty text clears", CoreEvent::SplashStatus{0, ""},
       [&] { EXPECT_EQ(s.splash.read().status_text, ""); }},
      {"2 offline with interval 0 counts with 30", CoreEvent::Offline{12, 0},
       [&] {
         EXPECT_TRUE(s.offline.read().countdown_started);
         // An interval of 0 is replaced by 30, while the 12 seconds left are taken as they came.
         EXPECT_EQ(s.offline.read().interval, 30u);
         EXPECT_EQ(s.offline.read().seconds_left, 12u);
       }},
      {"3 online", CoreEvent::Online{},
       [&] {
         EXPECT_FALSE(s.offline.read().offline);
         // Going online drops the countdown task as well as the flag, so no old countdown keeps
         // running.
         EXPECT_FALSE(s.offline.read().countdown_task.valid());
       }},
      {"4 progress", CoreEvent::Progress{.label = "x", .percent = 40, .busy = true},
       [&] { EXPECT_NE(s.launch.read().state, LaunchState::Running); }},
      {"5 log line while nothing runs is dropped", CoreEvent::LogLine{qh_core::OutputStream::Stdout, "[12:34:56] line"},
       [&] { EXPECT_TRUE(s.launch.read().status.log_line.empty()); }},
      {"6 game started", CoreEvent::LauncherHidden{},
       [&] {
         EXPECT_EQ(s.launch.read().state, LaunchState::Running);
         EXPECT_TRUE(s.background.read().launcher_hidden);
       }},
      {"4 progress while the game runs keeps running", CoreEvent::Progress{.percent = 10},
       [&] { EXPECT_EQ(s.launch.read().state, LaunchState::Running); }},
      {"7 game ended", CoreEvent::LauncherShown{},
       [&] {
         EXPECT_EQ(s.launch.read().state, LaunchState::Idle);
         EXPECT_FALSE(s.background.read().launcher_hidden);
       }},
      {"8 add-on progress of an install in flight", CoreEvent::AddonProgress{42, 1.5, "zoomify"},
       [&] { EXPECT_EQ(*s.addons.read().progress_of("zoomify"), 42); }},
      {"9 account changed", CoreEvent::AccountChanged{"Steve", {.id = "id", .name = "Steve"}},
       [&] {
         ASSERT_NE(s.auth.read().account_name(), nullptr);
         EXPECT_EQ(*s.auth.read().account_name(), "Steve");
       }},
      {"10 window hide", CoreEvent::Window{qh_core::WindowCommand::Hide}, [&] { EXPECT_TRUE(w().hidden); }},
      {"10 window show", CoreEvent::Window{qh_core::WindowCommand::Show}, [&] { EXPECT_FALSE(w().hidden); }},
      {"11 dialog request", qh_core::DialogRequest{"T", "M", std::string("D"), 7, true},
       [&] {
         // The box joins message and details into one text. The core gets its answer, under the
         // request's id 7, only after the box is closed and the app has run; until then the list
         // of resolved dialogs stays empty.
         ASSERT_EQ(boxes->open_boxes().size(), 1u);
         EXPECT_EQ(boxes->open_boxes()[0].text, "M\n\nПодробности:\nD");
         EXPECT_EQ(boxes->open_boxes()[0].level, qh_gui::MessageLevel::Error);
         EXPECT_TRUE(core->resolved_dialogs().empty());
         boxes->close_oldest();
         t.run_until_parked();
         EXPECT_EQ(core->resolved_dialogs(), (std::vector<std::uint64_t>{7}));
       }},
      {"10 any other window command quits", CoreEvent::Window{static_cast<qh_core::WindowCommand>(200)},
       [&] { EXPECT_EQ(shutdowns(), (std::vector<ShutdownReason>{ShutdownReason::AppQuit})); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the handler directly on this thread, which leaves out the subscription; the next test
    // covers that way in.
    qh_ui::apply_core_event(*t, c.event);
    t.run_until_parked();
    c.check();
  }
}

TEST_F(Shell, EventsReachThePumpFromTheCoresThreads) {
  start();
  EXPECT_EQ(core->subscribers(), 1u);
  // Goes through the core's subscription instead of apply_core_event, so the event has to cross
  // from another thread into the app.
  core->emit(CoreEvent::SplashProgress{42, "Проверка"});
  // The crossing takes real time, which the test clock cannot stand in for. The loop waits in
  // steps of 5 ms, about a second for 200 steps, and stops as soon as the value arrives.
  for (int i = 0; i < 200 && !stores().splash.read().percent; ++i) {
    std::this_thread::sleep_for(5ms);
    t.run_until_parked();
  }
  EXPECT_EQ(stores().splash.read().percent, std::optional<std::uint8_t>(42));
  EXPECT_EQ(stores().splash.read().status_text, "Проверка");
}

TEST_F(Shell, ASecondInstanceRestoresAMinimisedWindow) {
  // The sending end plays the part of a second launcher instance; the receiving end goes to the
  // shell at start.
  auto [show_tx, show_rx] = qh_rt::make_channel<qh_ui::ShowSignal>();
  qh_ui::start(*t, core, std::move(show_rx), std::nullopt, {.audio = audio, .boxes = boxes});
  t.run_until_parked();
  ready();
  main()->minimize();
  t.run_until_parked();
  ASSERT_TRUE(main()->is_minimized());
  ASSERT_TRUE(show_tx.send(qh_ui::ShowSignal{}));
  // Polls in real time, as in the test before, until the signal has come through the channel.
  for (int i = 0; i < 200 && main()->is_minimized(); ++i) {
    std::this_thread::sleep_for(5ms);
    t.run_until_parked();
  }
  EXPECT_FALSE(main()->is_minimized());
  EXPECT_EQ(core->window_states().back(), WindowState::Active);
}

// What the interface copies (a folder's path, a contact) goes to a clipboard
// the application has from the start: the one it is given, else the one it
// already holds, else the desktop's.
// The core's dialogs are message boxes without an owner window: while one
// is open the splash (always on top) stands aside so that the box shows over
// it, and it is on top again once the last box is closed.
TEST_F(Shell, TheSplashStandsAsideWhileDialogBoxesAreOpen) {
  start();
  ASSERT_TRUE(w().splash);
  qh_gui::HeadlessWindow* splash = t.window(*w().splash);
  EXPECT_TRUE(splash->always_on_top());
  // Given before the dialogs are requested, so that each box can be matched to its owner by this
  // id.
  splash->set_x11_window_id(0x1a00007);
  qh_ui::apply_core_event(*t, qh_core::DialogRequest{"Ошибка обновления лаунчера", "M", std::nullopt, 1, true});
  qh_ui::apply_core_event(*t, qh_core::DialogRequest{"Критическая ошибка", "M", std::nullopt, 2, true});
  t.run_until_parked();
  ASSERT_EQ(boxes->open_boxes().size(), 2u);
  // One open box is enough to take the splash off the top, and the second changes nothing; it
  // returns only when both are closed.
  EXPECT_FALSE(splash->always_on_top());
  // Both belong to the splash, which the window manager keeps them above.
  for (const qh_gui::MessageBoxRequest& box : boxes->open_boxes()) EXPECT_EQ(box.owner_x11, 0x1a00007u);

  boxes->close_oldest();
  t.run_until_parked();
  // Closing a box answers its own request alone: id 1 is resolved while id 2 still waits.
  EXPECT_EQ(core->resolved_dialogs(), (std::vector<std::uint64_t>{1}));
  EXPECT_FALSE(splash->always_on_top()) << "a box is still open";
  boxes->close_oldest();
  t.run_until_parked();
  EXPECT_EQ(core->resolved_dialogs(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(splash->always_on_top());
}

// A box still open when the splash closes: closing it later touches no
// window, and the main window (a normal one) never goes on top. A box asked
// for once the splash has gone belongs to the main window.
TEST_F(Shell, ABoxThatOutlivesTheSplash) {
  start();
  // A copy of the handle, because w().splash is emptied when the main window takes over. Looking
  // the copy up afterwards gives null, which shows that the window is really gone.
  const qh_gui::WindowHandle splash = *w().splash;
  t.window(splash)->set_x11_window_id(0x1a00007);
  qh_ui::apply_core_event(*t, qh_core::DialogRequest{"Ошибка", "M", std::nullopt, 5, false});
  t.run_until_parked();
  EXPECT_FALSE(t.window(splash)->always_on_top());
  // The splash closes here while box 5 is still open.
  ready();
  EXPECT_FALSE(w().splash);
  EXPECT_EQ(t.window(splash), nullptr);
  ASSERT_NE(main(), nullptr);
  main()->set_x11_window_id(0x2c00003);
  qh_ui::apply_core_event(*t, qh_core::DialogRequest{"Ошибка", "N", std::nullopt, 6, false});
  t.run_until_parked();
  const auto open = boxes->open_boxes();
  ASSERT_EQ(open.size(), 2u);
  // The owner is chosen when a box is requested: the second box gets the main window's id, since
  // the splash no longer exists.
  EXPECT_EQ(open[1].owner_x11, 0x2c00003u);

  boxes->close_oldest();
  t.run_until_parked();
  EXPECT_EQ(core->resolved_dialogs(), (std::vector<std::uint64_t>{5}));
  // The step that puts the splash back on top must not fall on the main window instead.
  EXPECT_FALSE(main()->always_on_top());
  boxes->close_oldest();
  t.run_until_parked();
  EXPECT_EQ(core->resolved_dialogs(), (std::vector<std::uint64_t>{5, 6}));
}

// Runs the four combinations of a clipboard passed in the options and one already held by the app.
// The passed one wins over the held one, and only when both are absent is the desktop's used.
TEST(ShellClipboard, StartLeavesTheApplicationWithOne) {
  auto given = std::make_shared<qh_gui::MemoryClipboard>();
  auto held = std::make_shared<qh_gui::MemoryClipboard>();
  enum class Want { Given, Held, Desktop };
  const struct {
    const char* name;
    bool give, hold;
    Want want;
  } cases[] = {{"nothing", false, false, Want::Desktop},
               {"held", false, true, Want::Held},
               {"given", true, false, Want::Given},
               {"given over held", true, true, Want::Given}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_gui::TestApp t;
    // Must be in place before start, which looks for a clipboard that is already there.
    if (c.hold) t->global_or_default<qh_gui::ElementServices>().clipboard = held;
    qh_ui::start(*t, std::make_shared<qh_testkit::FakeCore>(), std::nullopt, std::nullopt,
                 {.audio = std::make_shared<qh_gui::FakeAudio>(),
                  .boxes = std::make_shared<qh_gui::FakeMessageBoxes>(),
                  .clipboard = c.give ? given : nullptr});
    const auto& now = t->global_or_default<qh_gui::ElementServices>().clipboard;
    ASSERT_TRUE(now);
    if (c.want == Want::Desktop) {
      // Start makes this one itself, so there is no instance to compare with and the type is
      // checked. The other two are compared by pointer, which proves that the very same object is
      // kept.
      EXPECT_TRUE(std::dynamic_pointer_cast<qh_gui::SdlClipboard>(now));
    } else {
      EXPECT_EQ(now, c.want == Want::Given ? given : held);
    }
  }
}

TEST(DialogText, WithAndWithoutDetails) {
  // The title "T" is not part of the text in either form, and without details the heading for them
  // is left out too.
  EXPECT_EQ(qh_ui::dialog_text({"T", "M", std::nullopt, 1, false}), "M");
  EXPECT_EQ(qh_ui::dialog_text({"T", "M", std::string("D"), 1, false}), "M\n\nПодробности:\nD");
}

// ---- The initial loads ---------------------------------------------------------

TEST_F(Shell, InitialLoadsOneAfterTheOtherEvenWhenNewsFail) {
  start();
  ready();
  // Call counts in the order in which the loads run: news, server ping, last crash, pending
  // changelog. A 1 moving one place to the right at each step shows that a load starts only after
  // the one before it has ended.
  auto calls = [&] {
    return std::vector<std::size_t>{core->get_news_op.calls(), core->ping_server_op.calls(),
                                    core->take_last_crash_op.calls(), core->get_pending_changelog_op.calls()};
  };
  EXPECT_EQ(calls(), (std::vector<std::size_t>{1, 0, 0, 0}));
  // A failed load still hands over to the next one, so missing news cannot hold up the crash
  // report or the changelog.
  core->get_news_op.fail();
  t.run_until_parked();
  EXPECT_EQ(calls(), (std::vector<std::size_t>{1, 1, 0, 0}));
  core->ping_server_op.complete({});
  t.run_until_parked();
  EXPECT_EQ(calls(), (std::vector<std::size_t>{1, 1, 1, 0}));
  core->take_last_crash_op.complete(std::string("crash"));
  t.run_until_parked();
  EXPECT_EQ(stores().overlay.read().crash_text, std::optional<std::string>("crash"));
  EXPECT_EQ(calls(), (std::vector<std::size_t>{1, 1, 1, 1}));
  // Taken as the base for the periodic refresh. While the changelog check is open, 20 s add no
  // ping; once it has ended, 15 s are enough for a new one.
  const auto pings = core->ping_server_op.calls();
  t.advance_clock(20s);
  EXPECT_EQ(core->ping_server_op.calls(), pings) << "no periodic refresh before the changelog check ended";
  core->get_pending_changelog_op.complete(std::nullopt);
  t.run_until_parked();
  t.advance_clock(15s);
  EXPECT_GT(core->ping_server_op.calls(), pings);
}

// ---- Presets --------------------------------------------------------------------

TEST(SmokeNumbers, DecimalRule) {
  using qh_ui::smoke::parse_number;
  // One leading plus is allowed and at least one digit must follow; a minus or any other character
  // refuses the whole text. The largest 64-bit value, 18446744073709551615, still parses, and one
  // more gives no value instead of wrapping round to 0.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {{"1500", 1500},        {"+1500", 1500}, {"", std::nullopt},   {"+", std::nullopt},
               {"-", std::nullopt},   {"-7", std::nullopt}, {"12a", std::nullopt},
               {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_number(c.text), c.value);
  }
}

TEST_F(Shell, EntryStatesAndTheSplashTime) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> splash_ms;
    bool close_on_hide;
  } cases[] = {{"splash@1500", 1500, false}, {"splash@+1500", 1500, false}, {"splash@", std::nullopt, false},
               {"splash@+", std::nullopt, false}, {"splash@-", std::nullopt, false},
               {"splash@1x0", std::nullopt, false}, {"splash@99999999999999999999", std::nullopt, false},
               {"reopen", std::nullopt, true}, {"reopen ", std::nullopt, false}, {"Reopen", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own app, so a splash time or a close_on_hide flag set by one name cannot
    // show up under the next.
    qh_gui::TestApp app;
    qh_ui::smoke::apply_entry_state(*app, c.name);
    // The global exists only if the name held a valid number. "splash@1x0" therefore leaves it
    // unset, which is not the same as a time of 0.
    auto* time = app->try_global<qh_ui::smoke::SplashTime>();
    EXPECT_EQ(time ? std::optional<std::uint64_t>(time->millis) : std::nullopt, c.splash_ms);
    EXPECT_EQ(qh_ui::windows::windows(*app).close_on_hide, c.close_on_hide);
    // The name is kept exactly as given, even when it sets nothing at this stage, because
    // apply_preset later takes it from the app.
    EXPECT_EQ(app->global<qh_ui::smoke::SmokeState>().name, c.name);
  }
}

TEST_F(Shell, PresetsAfterTheInitialLoads) {
  using qh_ui::state::overlay::Overlay;
  struct Case {
    const char* name;
    std::function<void()> check;
  } cases[] = {
      {"settings", [&] { EXPECT_TRUE(stores().overlay.read().is_open(Overlay::Settings)); }},
      {"uninstall-busy",
       [&] {
         EXPECT_TRUE(stores().overlay.read().is_open(Overlay::Uninstall));
         EXPECT_TRUE(stores().overlay.read().uninstall_busy);
       }},
      {"support", [&] { EXPECT_TRUE(stores().overlay.read().is_open(Overlay::Support)); }},
      {"addons", [&] { EXPECT_TRUE(stores().overlay.read().is_open(Overlay::Addons)); }},
      {"main-ms-login", [&] { EXPECT_TRUE(stores().auth.read().signing_in); }},
      {"main-v13-addons", [&] { EXPECT_NE(stores().addons.read().progress_of("zoomify"), nullptr); }},
      {"news-expand-+7", [&] { EXPECT_TRUE(stores().news.read().is_expanded(7)); }},
      {"confirm-reset", [&] { EXPECT_TRUE(stores().overlay.read().is_open(Overlay::Confirm)); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each preset needs a shell that has never been started. The old app is destroyed first, and a
    // new one is built in the same place, so the checks, which reach the app through the fixture,
    // read the new one.
    Shell::TearDown();
    t.~TestApp();
    new (&t) qh_gui::TestApp();
    core = std::make_shared<qh_testkit::FakeCore>();
    // The four initial loads answer themselves here. The presets come after those loads, so one
    // left pending would keep the preset from being applied.
    core->get_news_op.answer_always({});
    core->ping_server_op.answer_always({});
    core->take_last_crash_op.answer_always(std::nullopt);
    core->get_pending_changelog_op.answer_always(std::nullopt);
    start(c.name);
    ready();
    c.check();
  }
}

TEST_F(Shell, UnknownPresetsAreLogged) {
  // Names must match exactly, with regard to case and trailing spaces. The numbered ones need a
  // plain number after the prefix, so a missing, signed-minus or trailing-dash form counts as
  // unknown.
  for (const char* name : {"Settings", "settings ", "news-expand-", "news-expand-+", "news-expand--7", "news-viewer-2",
                           "news-viewer--0", "news-viewer-2-"}) {
    SCOPED_TRACE(name);
    qh_gui::TestApp app;
    qh_log::LogCapture log;
    qh_ui::smoke::apply_entry_state(*app, name);
    // This app does not go through qh_ui::start, so its stores have to be set up by hand before
    // the preset is applied.
    qh_ui::stores::Stores::init(core, *app);
    qh_ui::smoke::apply_preset(*app);
    EXPECT_TRUE(log.contains(std::string("[WARN] [UI] smoke: unknown state ") + name));
  }
}

// The embedded assets with some font files hidden or replaced.
class FontSource final : public qh_gui::AssetSource {
 public:
  std::set<std::string> hidden;
  // Maps an asset path to the bytes served in its place. load() returns a view into these strings,
  // so an entry must stay unchanged for as long as its bytes are in use.
  std::map<std::string, std::string> replaced;
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
    // Hiding wins over replacing when a path is in both.
    if (hidden.contains(std::string(path))) return std::nullopt;
    if (auto it = replaced.find(std::string(path)); it != replaced.end()) {
      return std::span(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size());
    }
    return qh_ui::assets::Assets{}.load(path);
  }
};

TEST(Fonts, MissingAndRefusedFacesAreLoggedAndTheRestRegistered) {
  // Measures one fixed line at one size, so that the width depends only on the face that the text
  // system picks for the weight.
  const auto width = [](qh_gui::TextSystem& text, std::uint16_t weight) {
    return text.shape_line("Привет, мир", 14, qh_gui::TextRun{.font = {"Onest", weight}}).width;
  };
  // What Onest Medium alone measures.
  qh_gui::TextSystem medium_only;
  ASSERT_TRUE(medium_only.add_font(*qh_ui::assets::Assets{}.load("fonts/Onest-Medium.ttf")));
  // The reference for the cases below: if an app's text system gives exactly this width at weight
  // 500, it is using the Medium face.
  const float medium = width(medium_only, 500);

  struct Case {
    const char* name;
    std::set<std::string> hidden;
    std::map<std::string, std::string> replaced;
    std::vector<std::string> errors;
    bool medium_registered;
  };
  const Case cases[] = {
      {"all four", {}, {}, {}, true},
      {"bold missing", {"fonts/Onest-Bold.ttf"}, {}, {"[UI] Onest fonts missing from assets (3 of 4)"}, true},
      {"none", {"fonts/Onest-Regular.ttf", "fonts/Onest-Medium.ttf", "fonts/Onest-SemiBold.ttf", "fonts/Onest-Bold.ttf"},
       {}, {"[UI] Onest fonts missing from assets (0 of 4)"}, false},
      {"medium refused", {}, {{"fonts/Onest-Medium.ttf", "not a font"}}, {"[UI] Failed to register Onest fonts: "}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qh_gui::TestApp app;
    qh_log::LogCapture log;
    FontSource source;
    source.hidden = c.hidden;
    source.replaced = c.replaced;
    qh_ui::assets::register_fonts(*app, source);
    const auto errors = log.messages(qh_log::Level::Error);
    // The number of messages must match exactly, so "all four" also proves that a good set logs no
    // error. Each text is compared by its beginning only, as the registration error goes on with
    // details after the colon.
    ASSERT_EQ(errors.size(), c.errors.size());
    for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_TRUE(errors[i].starts_with(c.errors[i])) << errors[i];
    auto text = std::dynamic_pointer_cast<qh_gui::TextSystem>(app->global<qh_gui::ElementServices>().text);
    ASSERT_TRUE(text);
    // Exact float equality is meant: the same face shaping the same text gives the same width.
    // With Medium refused or no face at all the width has to differ, and a missing Bold must leave
    // it as it is.
    EXPECT_EQ(width(*text, 500) == medium, c.medium_registered);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
