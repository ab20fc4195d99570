#include <qh_core/startup.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include <qh_core/core_state.hpp>
#include <qh_core/dialogs.hpp>
#include <qh_log/current_file.hpp>
#include <qh_rt/time.hpp>

#include "core_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::CoreEvent;
using qh_core::startup::StartupOutcome;
using qh_selfupdate::UpdateOutcome;
using qh_testkit::Reply;

// Records every event and closes every dialog at once, as the interface does.
struct EventLog {
  std::mutex mutex;
  std::vector<CoreEvent> events;

  // Waits (briefly) until at least `at_least` of them have arrived.
  std::vector<CoreEvent> splash_and_dialogs(std::size_t at_least = 0) {
    for (int i = 0; i < 2000; ++i) {
      if (collect().size() >= at_least) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return collect();
  }
  std::vector<CoreEvent> collect() {
    std::lock_guard lock(mutex);
    std::vector<CoreEvent> out;
    for (const auto& e : events)
      if (e.tag() == 0 || e.tag() == 1 || e.tag() == 11) out.push_back(e);
    return out;
  }
  std::size_t count(std::uint8_t tag) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.tag() == tag; }));
  }
};

asio::awaitable<void> interface_pump(std::shared_ptr<qh_core::CoreState> state, qh_rt::Receiver<CoreEvent> rx,
                                     std::shared_ptr<EventLog> log) {
  while (auto event = co_await rx.receive()) {
    if (auto* d = std::get_if<qh_core::DialogRequest>(&event->value)) qh_core::resolve_dialog(*state, d->id);
    std::lock_guard lock(log->mutex);
    log->events.push_back(std::move(*event));
  }
}

class StartupTest : public qh_core::test::CoreStand {
 protected:
  void SetUp() override {
    CoreStand::SetUp();
    m_events = std::make_shared<EventLog>();
    m_registrations = 0;
    m_core = start_core();
    ASSERT_NE(m_core, nullptr);
    m_state = m_core->state();
    m_rt = m_core->take_runtime();
    qh_rt::spawn(m_rt->executor(), interface_pump(m_state, qh_core::subscribe_events(*m_state), m_events)).detach();
  }
  void TearDown() override {
    qh_core::test::stop_held_core(m_core, m_state, m_rt);
    CoreStand::TearDown();
  }

  void serve(Reply reply) {
    m_server->set_handler([reply](const qh_testkit::Request&) { return reply; });
  }

  void count_registrations(qh_core::startup::StartupOptions& options) {
    options.steps.register_install = [this](std::shared_ptr<qh_core::CoreState>) -> asio::awaitable<void> {
      ++m_registrations;
      co_return;
    };
  }

  std::expected<StartupOutcome, std::string> run(qh_core::startup::StartupOptions options) {
    count_registrations(options);
    return m_rt->block_on(qh_core::startup::check_and_update(m_state, std::move(options)));
  }

  // run, given `limit` to end: none when it did not (the task is then dropped).
  std::optional<std::expected<StartupOutcome, std::string>> run_within(qh_core::startup::StartupOptions options,
                                                                       std::chrono::seconds limit) {
    count_registrations(options);
    auto done =
        m_rt->block_on(qh_rt::with_timeout(qh_core::startup::check_and_update(m_state, std::move(options)), limit));
    if (!done) return std::nullopt;
    return std::move(*done);
  }

  static qh_core::startup::StartupOptions fake_update(UpdateOutcome outcome) {
    qh_core::startup::StartupOptions options;
    options.steps.self_update = [outcome](qh_core::startup::UpdateRequest request) -> asio::awaitable<UpdateOutcome> {
      request.sink(qh_selfupdate::UpdateEvent{qh_selfupdate::UpdateEvent::Progress{"p", 30}});
      request.sink(qh_selfupdate::UpdateEvent{qh_selfupdate::UpdateEvent::Notice{"n"}});
      co_return outcome;
    };
    return options;
  }

  std::shared_ptr<qh_core::Core> m_core;
  std::shared_ptr<qh_core::CoreState> m_state;
  std::unique_ptr<qh_rt::Runtime> m_rt;
  std::shared_ptr<EventLog> m_events = std::make_shared<EventLog>();
  std::atomic<int> m_registrations = 0;
};

}  // namespace
}  // namespace QH_TEST_FILE

namespace qh_core {
namespace QH_TEST_FILE {
// Readable events in failure messages.
void PrintTo(const CoreEvent& e, std::ostream* os) {
  *os << "tag " << int(e.tag());
  if (auto* p = std::get_if<CoreEvent::SplashProgress>(&e.value)) *os << " " << int(p->percent) << " " << p->text;
  if (auto* s = std::get_if<CoreEvent::SplashStatus>(&e.value)) *os << " " << s->text;
  if (auto* d = std::get_if<DialogRequest>(&e.value))
    *os << " " << d->id << " " << d->title << " | " << d->message << " | " << d->details.value_or("-") << " wait " << d->wait;
}
}  // namespace QH_TEST_FILE
}  // namespace qh_core

namespace QH_TEST_FILE {
namespace {

CoreEvent status(std::string text) { return CoreEvent::SplashStatus{0, std::move(text)}; }
CoreEvent progress(std::uint8_t p, std::string text) { return CoreEvent::SplashProgress{p, std::move(text)}; }

const std::vector<CoreEvent> kCheckStart = {status("Проверка соединения с сервером..."),
                                            progress(10, "Проверка версии лаунчера...")};

std::vector<CoreEvent> then(std::vector<CoreEvent> head, std::initializer_list<CoreEvent> tail) {
  head.insert(head.end(), tail);
  return head;
}

TEST_F(StartupTest, ServerAnswersTable) {
  struct Case {
    const char* name;
    Reply reply;
    std::chrono::milliseconds limit;
    bool start_command_present;
    StartupOutcome outcome;
    std::vector<CoreEvent> splash;
    std::vector<std::string> logged;
    bool polling;
  };
  Reply slow = Reply::text(200, "{}");
  slow.head_delay = 600ms;
  const Case cases[] = {
      {"503 is unreachable", Reply::text(503, "down"), 3500ms, false,
       {StartupOutcome::Offline{true}}, kCheckStart,
       {"[WARN] [App] Server unavailable during initialization (status: 503)",
        "[INFO] [App] Starting reconnect polling every 30 seconds...", "[INFO] [IPC] Offline mode set to: true"},
       true},
      {"503 with a start command", Reply::text(503, "down"), 3500ms, true,
       {StartupOutcome::Offline{false}}, kCheckStart, {"(status: 503)"}, true},
      {"404 stays online", Reply::text(404, "nope"), 3500ms, false,
       {StartupOutcome::Online{}}, then(kCheckStart, {status("Проверка обновлений недоступна")}),
       {"[INFO] [Launcher] Other error (status 404), continuing without update check"}, false},
      {"200 HTML is unreachable", Reply::text(200, "<html>hi</html>"), 3500ms, false,
       {StartupOutcome::Offline{true}}, kCheckStart, {"(status: 0)"}, true},
      {"200 array stays online", Reply::text(200, "[1,2]"), 3500ms, false,
       {StartupOutcome::Online{}}, then(kCheckStart, {progress(50, "Проверка обновлений недоступна")}), {}, false},
      {"slow head is unreachable", slow, 150ms, false, {StartupOutcome::Offline{true}}, kCheckStart,
       {"(status: 0)"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.start_command_present) qh_core::test::write_file(m_root / "home" / ".start_command", "{}");
    serve(c.reply);
    qh_core::test::LogCapture log;
    qh_core::startup::StartupOptions options;
    options.timing.version_timeout = c.limit;
    options.timing.reconnect_interval = 1h;
    auto outcome = run(options);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(m_events->splash_and_dialogs(c.splash.size()), c.splash);
    const std::string text = log.text();
    EXPECT_NE(text.find("[INFO] [App] Checking for updates..."), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO] [App] Current launcher version: 2.0.0, dev mode: false"), std::string::npos);
    for (const auto& line : c.logged) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const auto reconnect = m_state->reconnect.get();
    EXPECT_EQ(reconnect.polling, c.polling);
    EXPECT_EQ(reconnect.active, c.polling);
    EXPECT_EQ(m_state->offline.load(), c.polling);
    EXPECT_EQ(m_registrations.load(), 1);  // started before the check, whatever it gives
  }
}

// The head comes at once; then the body stalls for good, or drips a byte at a
// time, each byte well inside the chunk time-out: the check ends at its deadline
// on the offline road, as for a host that does not answer.
TEST_F(StartupTest, AnAnswerNotWholeByTheDeadlineIsUnreachable) {
  Reply stalled = Reply::text(200, R"({"version":"2.0.0"})");
  stalled.stall_after = 1;
  Reply dripping = stalled;
  dripping.stall_after.reset();
  dripping.trickle_bytes = 1;
  dripping.trickle_interval = 100ms;  // the 19 bytes take nearly two seconds
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {{"stalled", stalled}, {"dripping", dripping}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve(c.reply);
    m_state->api.body_chunk_timeout = 10min;  // only the deadline can end the stall within the test
    qh_core::test::LogCapture log;
    qh_core::startup::StartupOptions options;
    options.timing.version_timeout = 60s;
    options.timing.version_deadline = 300ms;
    options.timing.reconnect_interval = 1h;
    auto outcome = run_within(std::move(options), 60s);
    ASSERT_TRUE(outcome) << "the check was still running";
    ASSERT_TRUE(*outcome) << outcome->error();
    EXPECT_EQ(**outcome, StartupOutcome{StartupOutcome::Offline{true}});
    EXPECT_EQ(m_events->splash_and_dialogs(kCheckStart.size()), kCheckStart);
    EXPECT_NE(log.text().find("[WARN] [App] Server unavailable during initialization (status: 0)"), std::string::npos)
        << log.text();
    EXPECT_TRUE(m_state->reconnect.get().polling);
    EXPECT_TRUE(m_state->offline.load());
  }
}

TEST_F(StartupTest, UpdateOutcomesTable) {
  const std::string log_hint = "\n\nЛоги: ";
  struct Case {
    const char* name;
    UpdateOutcome update;
    StartupOutcome outcome;
    std::vector<CoreEvent> tail;
    std::vector<std::string> logged;
  };
  const std::vector<CoreEvent> sink = {progress(30, "p"), status("n")};
  const Case cases[] = {
      {"no update", {UpdateOutcome::NoUpdate{}}, {StartupOutcome::Online{}}, {}, {}},
      {"refused", {UpdateOutcome::Refused{}}, {StartupOutcome::Online{}}, {}, {}},
      {"started", {UpdateOutcome::Started{500ms}}, {StartupOutcome::UpdateStarted{500ms}}, {},
       {"[INFO] [App] Update started, closing app..."}},
      {"failed", {UpdateOutcome::Failed{"disk full"}}, {StartupOutcome::Online{}},
       {qh_core::DialogRequest{"Ошибка обновления лаунчера", "Произошла ошибка при проверке/скачивании обновления.",
                               "disk full" + log_hint, 1, true},
        status("Ошибка проверки обновлений. Продолжение запуска...")},
       {"[ERROR] [App] Error in checkAndUpdateLauncher: disk full"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve(Reply::text(200, R"({"version":"2.0.1","extra":1})"));
    qh_core::test::LogCapture log;
    m_state->offline = true;  // an answer clears it
    auto outcome = run(fake_update(c.update));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.outcome);
    auto expected = then(kCheckStart, {sink[0], sink[1]});
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    // The dialog's log path is today's file of the log this case captures.
    for (auto& event : expected) {
      if (auto* dialog = std::get_if<qh_core::DialogRequest>(&event.value); dialog && dialog->details) {
        *dialog->details += qh_log::current_log_file();
      }
    }
    auto seen = m_events->splash_and_dialogs(expected.size());
    EXPECT_EQ(seen, expected);
    const std::string text = log.text();
    for (const auto& line : c.logged) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    if (c.logged.empty()) {
      EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
      EXPECT_EQ(text.find("Update started"), std::string::npos) << text;
    }
    EXPECT_FALSE(m_state->offline.load());
    EXPECT_FALSE(m_state->reconnect.get().polling);
  }
}

TEST_F(StartupTest, TheUpdateGetsTheAnswerAsReceived) {
  serve(Reply::text(200, R"({"version":"2.0.1","downloadUrlLinux":"https://x/a","zzz":[1]})"));
  qh_core::startup::UpdateRequest seen;
  qh_core::startup::StartupOptions options;
  options.steps.self_update = [&seen](qh_core::startup::UpdateRequest request) -> asio::awaitable<UpdateOutcome> {
    seen = std::move(request);
    co_return UpdateOutcome{UpdateOutcome::NoUpdate{}};
  };
  ASSERT_TRUE(run(std::move(options)));
  EXPECT_EQ(seen.record.version, "2.0.1");
  EXPECT_EQ(seen.record.downloadUrlLinux, "https://x/a");
  EXPECT_EQ(seen.object.dump(), R"({"version":"2.0.1","downloadUrlLinux":"https://x/a","zzz":[1]})");
  EXPECT_EQ(seen.current_version, "2.0.0");
  EXPECT_TRUE(seen.release_build);
  EXPECT_EQ(seen.platform, qh_selfupdate::Platform::Linux);
  EXPECT_EQ(seen.temp_dir, m_root / "tmp");
  EXPECT_EQ(seen.http, m_state->http);
}

TEST_F(StartupTest, TheLaunchersOwnSelfUpdateRefusesAnInstallerOffTheApiHost) {
  serve(Reply::text(200, R"({"version":"2.0.1","downloadUrlLinux":"https://elsewhere.test/a.AppImage"})"));
  auto outcome = run(qh_core::startup::StartupOptions{});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, StartupOutcome{StartupOutcome::Online{}});
  const auto expected = then(kCheckStart, {progress(30, "Текущая версия: 2.0.0, доступна: 2.0.1"),
                                           progress(40, "Найдено обновление! Загрузка установщика..."),
                                           status("Обновление отклонено: недоверенный источник")});
  EXPECT_EQ(m_events->splash_and_dialogs(expected.size()), expected);
  EXPECT_EQ(m_server->request_count(), 1u);  // the version check only
}

TEST_F(StartupTest, ALaunchCheckWithinTheReuseWindowSendsNoRequest) {
  serve(Reply::text(200, R"({"version":"2.0.0"})"));
  ASSERT_TRUE(run({}));
  EXPECT_EQ(requests_to("/meta/launcher-version"), 1u);
  EXPECT_TRUE(m_rt->block_on(qh_core::startup::fetch_launcher_version_cached(m_state, true)));
  EXPECT_EQ(requests_to("/meta/launcher-version"), 1u);
  // Without reuse it always asks.
  EXPECT_TRUE(m_rt->block_on(qh_core::startup::fetch_launcher_version_cached(m_state, false)));
  EXPECT_EQ(requests_to("/meta/launcher-version"), 2u);
  // Past the window it asks again; a failure clears the memory.
  m_state->server_check.set(std::chrono::steady_clock::now() - 10s);
  serve(Reply::text(500, "x"));
  qh_core::test::LogCapture log;
  EXPECT_FALSE(m_rt->block_on(qh_core::startup::fetch_launcher_version_cached(m_state, true)));
  EXPECT_EQ(requests_to("/meta/launcher-version"), 3u);
  EXPECT_FALSE(m_state->server_check.get().has_value());
  EXPECT_NE(log.text().find("[WARN] [IPC] Server is not available: API request failed: 500 Internal Server Error"),
            std::string::npos);
}

TEST_F(StartupTest, AHomeFolderThatCannotBeMadeEndsWithItsErrorAfterTheDialog) {
  qh_core::test::write_file(m_root / "home", "a file where the folder belongs");
  qh_core::startup::StartupOptions options;
  auto outcome = run(options);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("mkdir"), std::string::npos) << outcome.error();
  auto seen = m_events->splash_and_dialogs(1);
  ASSERT_EQ(seen.size(), 1u);
  auto* dialog = std::get_if<qh_core::DialogRequest>(&seen[0].value);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title, "Критическая ошибка");
  EXPECT_EQ(dialog->message, "Произошла ошибка при запуске лаунчера.");
  EXPECT_EQ(dialog->details, outcome.error() + "\n\nЛоги: " + qh_log::current_log_file());
  EXPECT_TRUE(dialog->wait);
  EXPECT_EQ(m_registrations.load(), 0);
  EXPECT_EQ(m_server->request_count(), 0u);
}

// ---- reconnect polling ------------------------------------------------------

TEST_F(StartupTest, ReconnectPollingOfflinePerFailedCheckThenOnlineOnce) {
  std::atomic<int> answered = 0;
  m_server->set_handler([&](const qh_testkit::Request&) {
    return ++answered <= 4 ? Reply::text(503, "down") : Reply::text(200, "{}");
  });
  qh_core::test::LogCapture log;
  qh_core::startup::StartupOptions options;
  options.timing.reconnect_interval = 20ms;
  auto outcome = run(options);  // the first 503: offline, polling starts
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, StartupOutcome{StartupOutcome::Offline{true}});
  for (int i = 0; i < 5000 && m_events->count(3) == 0; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(60ms);  // nothing follows Online
  EXPECT_EQ(m_events->count(2), 4u);  // once at start, then after each of three failed checks
  EXPECT_EQ(m_events->count(3), 1u);
  EXPECT_FALSE(m_state->offline.load());
  EXPECT_EQ(qh_core::startup::reconnect_status(*m_state), qh_core::startup::ReconnectStatus{});
  const std::string text = log.text();
  std::size_t warnings = 0;
  for (auto at = text.find("[WARN] [IPC] Server is not available: "); at != std::string::npos;
       at = text.find("[WARN] [IPC] Server is not available: ", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 3u) << text;
  const auto back = text.find("[INFO] [App] Server is back online! Switching to online mode");
  const auto offline_false = text.find("[INFO] [IPC] Offline mode set to: false");
  const auto stopped = text.find("[INFO] [App] Reconnect polling stopped — online mode restored");
  EXPECT_LT(back, offline_false);
  EXPECT_LT(offline_false, stopped);
  EXPECT_NE(stopped, std::string::npos) << text;
}

TEST_F(StartupTest, CancellationEndsThePollingSilently) {
  serve(Reply::text(503, "down"));
  qh_core::startup::StartupOptions options;
  options.timing.reconnect_interval = 1h;
  ASSERT_TRUE(run(options));
  for (int i = 0; i < 5000 && m_events->count(2) == 0; ++i) std::this_thread::sleep_for(1ms);
  m_state->cancel.cancel();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(m_events->count(2), 1u);
  EXPECT_EQ(m_events->count(3), 0u);
  EXPECT_EQ(requests_to("/meta/launcher-version"), 1u);
  EXPECT_TRUE(m_state->reconnect.get().active);  // frozen as it was
  EXPECT_TRUE(m_state->offline.load());
}

TEST_F(StartupTest, ASecondUnreachableStartStartsNoSecondLoop) {
  serve(Reply::text(503, "down"));
  qh_core::startup::StartupOptions options;
  options.timing.reconnect_interval = 1h;
  ASSERT_TRUE(run(options));
  auto again = run(options);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, StartupOutcome{StartupOutcome::Offline{true}});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(m_events->count(2), 1u);
}

TEST(ReconnectStatus, CountdownTable) {
  using qh_core::startup::ReconnectStatus;
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    qh_core::startup::ReconnectState state;
    ReconnectStatus status;
  };
  const Case cases[] = {
      {"inactive", {now, false, true}, {}},
      {"no attempt yet", {std::nullopt, true, true}, {30s, 30, 30, true}},
      {"0.4 s in", {now - 400ms, true, true}, {30s - 400ms, 30, 30, true}},
      {"12.7 s in", {now - 12700ms, true, true}, {30s - 12700ms, 18, 30, true}},
      {"checking after the wait", {now - 31s, true, true}, {std::nullopt, 0, 30, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_core::CoreState state;
    state.reconnect.set(c.state);
    EXPECT_EQ(qh_core::startup::reconnect_status(state, now), c.status);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
