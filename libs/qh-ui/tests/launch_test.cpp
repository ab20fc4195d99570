// The launch store: the play button's refusals, the launch request, the
// core's answer, progress records (not-a-number percents included), output
// lines and the game's start and end.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_core::CoreEvent;
using qh_gui::Context;
using qh_ui::state::launch::LaunchState;
using qh_ui::state::launch::LaunchStore;
using qh_ui::state::overlay::Overlay;
using Ctx = Context<LaunchStore>;

// Builds a progress record whose percent goes into both percent and raw_percent, so an odd value
// such as NaN reaches the store by either field. The phase is fixed, which leaves label, percent,
// busy and launching as the only differences between records. By default the record describes a
// launch still at work, with busy true and launching false.
CoreEvent::Progress record(std::string label, double percent, bool busy = true, bool launching = false) {
  CoreEvent::Progress p;
  p.label = std::move(label);
  p.percent = percent;
  p.raw_percent = percent;
  p.busy = busy;
  p.launching = launching;
  p.phase = qh_core::LaunchStage::LoadingResources;
  return p;
}

// Drives the launch store directly and settles the app between steps. press() and progress() call
// run() themselves; launch() and nickname() do not, so a test that uses those for an effect
// outside the store has to call run() before it checks the effect.
class LaunchTest : public qh_ui::testing::StoreTest {
 protected:
  // decltype(auto) hands back exactly what with() returns, references included.
  template <class F>
  decltype(auto) launch(F&& f) {
    return with(stores().launch, std::forward<F>(f));
  }
  const LaunchStore& read() { return stores().launch.read(); }
  bool progress_open() { return stores().overlay.read().is_open(Overlay::Progress); }
  // Writes the field directly instead of calling set_nickname(), so the text is not checked here
  // and no nickname_error appears before Play is pressed.
  void nickname(std::string text) {
    with(stores().auth, [&](auto& s, auto&) { s.nickname = std::move(text); });
  }
  void press() {
    launch([](LaunchStore& s, Ctx& c) { s.launch(c); });
    run();
  }
  // Leaves one launch request waiting in the fake core, which lets the test choose when and how
  // the core answers. The store must accept a Play at this point. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void start() {
    nickname("Steve_1");
    press();
    ASSERT_EQ(core->launch_game_op.waiting(), 1u);
  }
  // Hands the record straight to the store, without going through an event from the core.
  void progress(const CoreEvent::Progress& p) {
    launch([&](LaunchStore& s, Ctx& c) { s.apply_progress(p, c); });
    run();
  }
};

TEST_F(LaunchTest, Refusals) {
  struct Case {
    const char* name;
    std::string nickname;
    // nullopt means signed out. An empty string is a signed-in account that has no name, which is
    // a different case.
    std::optional<std::string> account;
    bool addon_download;
    // nullopt here means that the refusal must leave no nickname error behind.
    std::optional<std::string> error;
    bool toast;
  };
  // "ab" has 2 characters, below the minimum of 3. In the third row the typed Valid_Name would
  // pass, but the signed-in account decides, and its empty name gives the same message as an empty
  // nickname. The last row has a good name, so only the add-on download can refuse it, and it
  // answers with a toast.
  const Case cases[] = {
      {"two letters", "ab", std::nullopt, false, "Никнейм должен быть 3-16 символов (A-Z, a-z, 0-9, _)", false},
      {"empty", "   ", std::nullopt, false, "Введите никнейм или войдите через Microsoft", false},
      {"account without a name", "Valid_Name", "", false, "Введите никнейм или войдите через Microsoft", false},
      {"an add-on downloads", "Valid_Name", std::nullopt, true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so whatever an earlier case wrote is put back first; a leftover
    // account would change which name is checked.
    with(stores().auth, [&](auto& s, auto&) {
      s.nickname = c.nickname;
      s.nickname_error.reset();
      s.account.reset();
      if (c.account) s.account.emplace(*c.account, qh_core::MinecraftProfile{});
    });
    with(stores().addons, [&](auto& s, auto&) {
      s.progress.clear();
      if (c.addon_download) s.progress.emplace_back("sodium", 10);
    });
    // The revision keeps growing from case to case, so only the difference from this reading is
    // compared.
    const auto revision = stores().auth.read().nickname_error_revision;
    // Pressing twice shows that a repeated refusal counts again even though the error text stays
    // the same: the revision must rise by 2, not 1.
    press();
    press();
    // The fake core's counter also runs across the cases, so 0 means that none of the refusals so
    // far reached the core.
    EXPECT_EQ(core->launch_game_op.calls(), 0u);
    EXPECT_FALSE(read().busy);
    EXPECT_EQ(read().state, LaunchState::Idle);
    EXPECT_FALSE(progress_open());
    EXPECT_EQ(stores().auth.read().nickname_error, c.error);
    EXPECT_EQ(stores().auth.read().nickname_error_revision, revision + (c.error ? 2 : 0));
    const auto& toast = stores().overlay.read().toast;
    EXPECT_EQ(toast.has_value(), c.toast);
    if (c.toast) {
      EXPECT_EQ(toast->title, "Идёт загрузка дополнений");
      EXPECT_EQ(toast->message, "Дождитесь завершения установки дополнений перед запуском игры");
      // The toast stays in the store while it fades. At 3799 ms it is still there, and the next
      // millisecond completes 3500 + 300 and removes it.
      advance(std::chrono::milliseconds(3799));
      EXPECT_TRUE(stores().overlay.read().toast.has_value());
      advance(std::chrono::milliseconds(1));
      EXPECT_FALSE(stores().overlay.read().toast.has_value()) << "3500 ms, then 300 ms of fading";
    }
  }
}

// The store itself refuses a Play while a launch is busy or the game runs,
// whoever calls it (the button checks the same guard).
TEST_F(LaunchTest, NoSecondLaunchWhileBusyOrRunning) {
  const struct {
    const char* name;
    bool busy;
    LaunchState state;
    bool accepted;
  } cases[] = {
      {"idle", false, LaunchState::Idle, true},
      {"busy", true, LaunchState::Preparing, false},
      {"running", false, LaunchState::Running, false},
  };
  // The name is valid throughout, so a refusal can come only from busy or from the state.
  nickname("Steve_1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the guard's two inputs directly instead of playing a launch through. This also wipes
    // what the accepted first case left behind.
    launch([&](LaunchStore& s, Ctx&) {
      s.busy = c.busy;
      s.state = c.state;
    });
    EXPECT_EQ(read().accepts_play(), c.accepted);
    // The idle case has already added a call by the time the later ones run, so each case counts
    // from its own starting point.
    const auto before = core->launch_game_op.calls();
    press();
    EXPECT_EQ(core->launch_game_op.calls(), before + (c.accepted ? 1u : 0u));
    // A refused press must leave the state as it was; an accepted one moves it to Preparing at
    // once, before the core answers.
    EXPECT_EQ(read().state, c.accepted ? LaunchState::Preparing : c.state);
  }
}

TEST_F(LaunchTest, AcceptedLaunchSendsTheTrimmedNameAndTheSavedSettings) {
  with(stores().settings, [](auto& s, auto&) {
    s.settings.ram = 6144;
    s.settings.autoConnect = false;
    s.settings.reopenLauncher = true;
    s.settings.gpuPreference = qh_core::settings::GpuPreference::Discrete;
    s.draft = s.settings;
    s.draft->ram = 2048;  // an unsaved draft does not count
  });
  // Goes through set_nickname() as typing does. The spaces make the raw text invalid, while the
  // trimmed name has 7 allowed characters.
  with(stores().auth, [](auto& s, auto& c) { s.set_nickname("  Steve_1 ", c); });
  EXPECT_TRUE(stores().auth.read().nickname_error.has_value()) << "the input checks the untrimmed text";
  press();
  ASSERT_EQ(core->launch_game_op.calls(), 1u);
  // The first argument of the first recorded call is the launch request.
  const auto request = std::get<0>(core->launch_game_op.args()[0]);
  EXPECT_EQ(request.username, "Steve_1");
  // 6144 is the saved value; 2048 here would mean that the draft was sent.
  EXPECT_EQ(request.ram_mb, 6144u);
  EXPECT_FALSE(request.auto_connect);
  EXPECT_TRUE(request.reopen_launcher);
  EXPECT_EQ(request.gpu_preference, qh_core::settings::GpuPreference::Discrete);
  // Accepting the launch also clears the error that the untrimmed text had raised.
  EXPECT_FALSE(stores().auth.read().nickname_error.has_value());
  EXPECT_TRUE(read().busy);
  EXPECT_EQ(read().state, LaunchState::Preparing);
  EXPECT_EQ(read().status.button_text, "Загрузка...");
  EXPECT_TRUE(read().status.show_progress);
  EXPECT_TRUE(read().status.busy);
  EXPECT_TRUE(progress_open());
  press();  // busy: nothing
  EXPECT_EQ(core->launch_game_op.calls(), 1u);
}

TEST_F(LaunchTest, TheCoresAnswer) {
  struct Case {
    const char* name;
    qh_core::CommandResult result;
    bool busy;
    bool progress_open;
    std::string stage;
  };
  // A default CommandResult is success, and std::unexpected carries an error. Cancelling closes
  // the dialog and keeps the loading text, while the other errors keep the dialog open to show
  // their message. An error without a message gets a general text, so the dialog is not left
  // blank.
  const Case cases[] = {
      {"success waits for the game", qh_core::CommandResult{}, true, true, "Загрузка..."},
      {"cancelled", std::unexpected(qh_core::CommandError::make(qh_core::ErrorKind::Cancelled, "Cancelled")), false,
       false, "Загрузка..."},
      {"already running", std::unexpected(qh_core::CommandError::make(qh_core::ErrorKind::AlreadyRunning, "Игра уже запущена")),
       false, true, "Игра уже запущена"},
      {"empty message", std::unexpected(qh_core::CommandError::make(qh_core::ErrorKind::Internal, "")), false, true,
       "Неизвестная ошибка запуска"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The success case ends with busy still set, and without this reset the next Play would be
    // refused and start() would fail.
    launch([](LaunchStore& s, Ctx& cx) { s.reset(cx); });
    // The error cases leave the dialog open. Closing it makes the later check speak for this
    // launch alone.
    with(stores().overlay, [](auto& s, auto& cx) { s.close(Overlay::Progress, cx); });
    start();
    core->launch_game_op.complete(c.result);
    run();
    EXPECT_EQ(read().busy, c.busy);
    // No progress record was sent, and the core's answer alone does not set active.
    EXPECT_FALSE(read().active);
    EXPECT_EQ(progress_open(), c.progress_open);
    EXPECT_EQ(read().status.stage, c.stage);
    if (!c.result && c.result.error().kind != qh_core::ErrorKind::Cancelled) {
      // The log gets the core's own message, not the text shown to the player, so for the empty
      // message the line ends right after "Launch failed: ".
      EXPECT_EQ(log.messages(qh_log::Level::Error).back(), "[UI] Launch failed: " + c.result.error().message);
      EXPECT_EQ(read().state, LaunchState::Idle);
      EXPECT_TRUE(read().status.failed);
      EXPECT_EQ(read().status.title, "Ошибка загрузки");
      EXPECT_EQ(read().status.button_text, "Играть");
      EXPECT_FALSE(read().status.busy) << "the button is unlocked";
    } else if (!c.result) {
      // Cancelling puts the whole status back to its starting value, with no failure flag or error
      // title left over.
      EXPECT_EQ(read().status, qh_logic::launch::loading_status());
      EXPECT_EQ(read().state, LaunchState::Idle);
    } else {
      // Success only means that the core took the request. The state moves on with later records
      // or with enter_running().
      EXPECT_EQ(read().state, LaunchState::Preparing);
    }
  }
}

TEST_F(LaunchTest, ProgressRecords) {
  start();
  // A record that is busy and not launching keeps the state at Preparing, and it is what turns
  // active on.
  progress(record("Скачивание модов", 40));
  EXPECT_EQ(read().state, LaunchState::Preparing);
  EXPECT_TRUE(read().active);
  EXPECT_EQ(read().status.percent_text, "40%");

  // Records whose percent is not a number keep the bar and its text.
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(odd);
    progress(record("Скачивание модов", odd));
    EXPECT_EQ(read().status.percent_text, "40%");
    EXPECT_FLOAT_EQ(read().status.progress, 40);
    EXPECT_FLOAT_EQ(read().status.bar_progress, 40);
  }

  // The player closes the dialog; the next record opens it again.
  launch([](LaunchStore& s, Ctx& c) { s.close_progress(c); });
  run();
  EXPECT_FALSE(progress_open());
  progress(record("Скачивание модов", 50));
  EXPECT_TRUE(progress_open());

  // With launching set the state becomes Launching, even though this record is no longer busy.
  progress(record("Запуск игры", 100, false, true));
  EXPECT_EQ(read().state, LaunchState::Launching);

  // The game runs: the state stays Running whatever comes.
  launch([](LaunchStore& s, Ctx& c) { s.enter_running(c); });
  EXPECT_EQ(read().state, LaunchState::Running);
  // While the game runs the progress display is hidden, but status.busy stays true.
  EXPECT_FALSE(read().status.show_progress);
  EXPECT_TRUE(read().status.busy);
  // A late record, as one still on its way when the game starts, must not pull the state back to
  // Preparing.
  progress(record("Скачивание модов", 60));
  EXPECT_EQ(read().state, LaunchState::Running);
  launch([](LaunchStore& s, Ctx& c) { s.reset(c); });
  EXPECT_EQ(read().state, LaunchState::Idle);
  EXPECT_FALSE(read().busy);
  EXPECT_EQ(read().status, qh_logic::launch::loading_status());
}

TEST_F(LaunchTest, CancelledRecordClearsBusy) {
  start();
  // Neither busy nor launching is set, so the record ends the launch by itself, while the core's
  // answer from start() is still outstanding.
  progress(record("Отменено", 0, false));
  EXPECT_FALSE(read().busy);
  EXPECT_FALSE(read().active);
}

TEST_F(LaunchTest, OutputLinesOnlyWhileTheDialogIsOpenAndBusy) {
  using qh_core::OutputStream;
  auto push = [&](std::string line, OutputStream stream) {
    launch([&](LaunchStore& s, Ctx& c) { s.push_log_line(line, stream, c); });
  };
  // No launch has started and the dialog is closed, so the line is dropped.
  push("[12:00:00] idle line", OutputStream::Stdout);
  EXPECT_TRUE(read().status.log_line.empty());
  start();
  push("[12:00:01] [Render thread/INFO]: Loading", OutputStream::Stderr);
  // Only the leading time stamp is cut off; the thread and level in the second brackets stay.
  EXPECT_EQ(read().status.log_line, "[Render thread/INFO]: Loading");
  // The stream is kept with the line; stderr is stored as 1.
  EXPECT_EQ(read().status.log_stream, 1);
  launch([](LaunchStore& s, Ctx& c) { s.close_progress(c); });
  push("[12:00:02] dropped", OutputStream::Stdout);
  // The dropped line leaves the last accepted one in place rather than clearing it.
  EXPECT_EQ(read().status.log_line, "[Render thread/INFO]: Loading");
}

}  // namespace

}  // namespace QH_TEST_FILE
