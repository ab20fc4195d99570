#include <qh_core/launch.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <qh_core/core_state.hpp>
#include <qh_core/launch_sink.hpp>
#include <qh_testkit/recorder.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace qh_core;
using qh_game::GameError;
using qh_game::controller::GameEvent;
using qh_game::controller::GameState;
using qh_game::controller::OutputStream;
using qh_paths::node::FsError;

std::vector<CoreEvent> drain(qh_rt::Receiver<CoreEvent>& rx) {
  std::vector<CoreEvent> out;
  while (auto e = rx.try_receive()) out.push_back(std::move(*e));
  return out;
}

TEST(DescribeGameError, Table) {
  const auto io = [](int err, const char* path) { return GameError{FsError::from_errno("open", path, err)}; };
  const struct {
    const char* name;
    GameError error;
    CommandError expected;
  } cases[] = {
      {"already running", {GameError::AlreadyRunning{}},
       {"Игра уже запущена", "Игра уже запущена", ErrorKind::AlreadyRunning}},
      {"blocked argument", {GameError::BlockedJvmArg{"-javaagent:x.jar"}},
       {"Отклонён потенциально опасный аргумент JVM: -javaagent:x.jar",
        "Отклонён потенциально опасный аргумент JVM: -javaagent:x.jar", ErrorKind::UnsafeArgument}},
      {"no OS variant", {GameError::NoOsVariant{}},
       {"В подписанной команде запуска нет варианта для этой ОС", "В подписанной команде запуска нет варианта для этой ОС",
        ErrorKind::Internal}},
      {"spawn failed", {GameError::SpawnFailed{"Permission denied (os error 13)"}},
       {"Failed to start: Permission denied (os error 13)", "Failed to start: Permission denied (os error 13)",
        ErrorKind::Internal}},
      {"java not found", {GameError::JavaNotFound{"/h/java/bin/java"}},
       {"Java не найдена: /h/java/bin/java", "Java не найдена: /h/java/bin/java", ErrorKind::Internal}},
      {"EBUSY", io(EBUSY, "/g/x"),
       {io(EBUSY, "/g/x").to_string(), io(EBUSY, "/g/x").to_string(), ErrorKind::Internal}},
      {"ENOENT", io(ENOENT, "/g/client/client.jar"),
       {io(ENOENT, "/g/client/client.jar").to_string(), "Файл не найден: /g/client/client.jar",
        ErrorKind::not_found("/g/client/client.jar")}},
      // A file where a folder of the path belongs: as missing as nothing there.
      {"ENOTDIR", io(ENOTDIR, "/g/client/client.jar"),
       {io(ENOTDIR, "/g/client/client.jar").to_string(), "Файл не найден: /g/client/client.jar",
        ErrorKind::not_found("/g/client/client.jar")}},
      {"ENOSPC", io(ENOSPC, "/g/x"),
       {io(ENOSPC, "/g/x").to_string(), "Недостаточно места на диске", ErrorKind::NoSpace}},
      {"EPERM", io(EPERM, "/g/x"),
       {io(EPERM, "/g/x").to_string(), "Нет доступа к файлу. Попробуйте запустить от администратора",
        ErrorKind::AccessDenied}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launch::describe_game_error(c.error), c.expected);
  }
}

TEST(GameEventSink, MapsEveryEvent) {
  auto state = std::make_shared<CoreState>();
  auto rx = subscribe_events(*state);
  launch::CoreGameEventSink sink(state);
  sink.on_game_event({GameEvent::Output{"", OutputStream::Stderr}});  // not filtered here
  sink.on_game_event({GameEvent::Output{"line", OutputStream::Stdout}});
  sink.on_game_event({GameEvent::HideLauncher{}});
  sink.on_game_event({GameEvent::ShowLauncher{}});
  sink.on_game_event({GameEvent::State{GameState::Stopped}});
  sink.on_game_event({GameEvent::State{GameState::Closed}});
  EXPECT_EQ(drain(rx), (std::vector<CoreEvent>{CoreEvent::LogLine{OutputStream::Stderr, ""}, CoreEvent::LogLine{OutputStream::Stdout, "line"},
                                               CoreEvent::LauncherHidden{}, CoreEvent::LauncherShown{},
                                               CoreEvent::Window{WindowCommand::Show},
                                               CoreEvent::Window{WindowCommand::Quit}}));
  for (const std::uint8_t byte : std::initializer_list<std::uint8_t>{0, 9}) {
    SCOPED_TRACE(byte);
    launch::set_window_state(*state, qh_core::WindowState::Active);
    sink.on_game_event({GameEvent::State{static_cast<GameState>(byte)}});
    EXPECT_EQ(state->window_state.get(), qh_core::WindowState::Hidden);
    EXPECT_EQ(drain(rx), (std::vector<CoreEvent>{CoreEvent::Window{WindowCommand::Hide}}));
  }
}

TEST(GameEventSink, WantedUnlessEventsOff) {
  CoreState state;
  using enum qh_core::WindowState;
  for (const auto value : {Active, Inactive, Hidden, EventsOff}) {
    launch::set_window_state(state, value);
    EXPECT_EQ(launch::game_events_wanted(state), value != EventsOff);
  }
}

class Relaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QH_RECORDER_OUT", (m_dir / "rec.json").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("APPIMAGE");
    ::unsetenv("QH_RECORDER_OUT");
  }
  qh_testkit::ScratchDir m_scratch{"qh-relaunch"};
  fs::path m_dir = m_scratch.path();
};

TEST_F(Relaunch, EarlyCrashStartsTheAppImageWithWaitPidInANewSession) {
  ::setenv("APPIMAGE", qh_testkit::recorder_program().c_str(), 1);
  auto state = std::make_shared<CoreState>();
  auto rx = subscribe_events(*state);
  launch::on_game_event(*state, {GameEvent::State{GameState::Crashed}});
  EXPECT_EQ(drain(rx), (std::vector<CoreEvent>{CoreEvent::Window{WindowCommand::Quit}}));
  const auto rec = qh_testkit::wait_for_record(m_dir / "rec.json", std::chrono::seconds(10));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv, (std::vector<std::string>{qh_testkit::recorder_program().string(), "--wait-pid",
                                                 std::to_string(::getpid())}));
  EXPECT_NE(rec->pgid, ::getpgid(0));
  EXPECT_NE(rec->sid, ::getsid(0));
  EXPECT_EQ(rec->env_value("QH_RECORDER_OUT"), (m_dir / "rec.json").string());  // environment unchanged
}

TEST_F(Relaunch, AProgramThatIsNotTheLauncherOnlyQuits) {
  ::setenv("APPIMAGE", qh_testkit::recorder_program().c_str(), 1);
  auto state = std::make_shared<CoreState>();
  state->relaunch_after_early_crash = false;
  auto rx = subscribe_events(*state);
  launch::on_game_event(*state, {GameEvent::State{GameState::Crashed}});
  EXPECT_EQ(drain(rx), (std::vector<CoreEvent>{CoreEvent::Window{WindowCommand::Quit}}));
  EXPECT_FALSE(qh_testkit::wait_for_record(m_dir / "rec.json", std::chrono::milliseconds(500)));
}

TEST_F(Relaunch, FailedRelaunchStillQuits) {
  ::setenv("APPIMAGE", (m_dir / "missing.AppImage").c_str(), 1);
  EXPECT_FALSE(launch::relaunch_launcher());
  auto state = std::make_shared<CoreState>();
  auto rx = subscribe_events(*state);
  launch::on_game_event(*state, {GameEvent::State{GameState::Crashed}});
  EXPECT_EQ(drain(rx), (std::vector<CoreEvent>{CoreEvent::Window{WindowCommand::Quit}}));
  EXPECT_FALSE(fs::exists(m_dir / "rec.json"));
}

}  // namespace

}  // namespace QH_TEST_FILE
