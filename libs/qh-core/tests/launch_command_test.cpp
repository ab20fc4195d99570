#include <qh_core/launch.hpp>

#include <gtest/gtest.h>

#include <qh_core/launch_progress.hpp>
#include <qh_core/start_command.hpp>
#include <qh_rt/cancel.hpp>
#include <qh_rt/time.hpp>
#include <qh_testkit/recorder.hpp>

#include "launch_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_core;
using namespace qh_core::test;
using qh_sync::SyncError;
using qh_testkit::Reply;

// Both refusals share this error: a launch already in progress and a game still running are not
// told apart.
const CommandError kBusy = CommandError::make(ErrorKind::AlreadyRunning, "Игра уже запущена");
const std::string kNoFiles =
    "Не удалось подключиться к серверу. Чтобы скачать файлы игры, нужен хотя бы один запуск с интернет-соединением.";

std::vector<std::string> titles(const std::vector<CoreEvent>& events) {
  std::vector<std::string> out;
  // Events of other kinds are skipped; the text compared as a title is the one carried in the
  // progress event's detail field.
  for (const auto& e : events)
    if (const auto* p = std::get_if<CoreEvent::Progress>(&e.value)) out.push_back(p->detail);
  return out;
}

// Collects the step names of the launch timing lines in log order. The prefix is 14 characters
// long and the name ends at the next colon, so "[Perf] launch preflight: ..." gives "preflight".
// The next search starts one character further on, so the same match is not found twice.
std::vector<std::string> perf_lines(const std::string& log) {
  std::vector<std::string> out;
  for (std::size_t at = log.find("[Perf] launch "); at != std::string::npos; at = log.find("[Perf] launch ", at + 1))
    out.push_back(log.substr(at + 14, log.find(':', at) - at - 14));
  return out;
}

bool has_failed_event(const std::vector<CoreEvent>& events) {
  for (const auto& e : events) {
    const auto* p = std::get_if<CoreEvent::Progress>(&e.value);
    if (p && p->phase == qh_core::LaunchStage::Failed) return true;
  }
  return false;
}

// The flag belongs to the guard object: it is set while a guard lives and cleared when the last
// holder is destroyed. A refusal must leave it as it was, whether that is set by another launch or
// clear.
TEST(LaunchGuard, BusyUntilTheGuardGoesAndRefusedWhileAGameRuns) {
  auto state = std::make_shared<CoreState>();
  {
    auto first = launch::try_begin_launch(state);
    ASSERT_TRUE(first);
    EXPECT_TRUE(state->launch_busy.load());
    EXPECT_EQ(launch::try_begin_launch(state), std::unexpected(kBusy));
    EXPECT_TRUE(state->launch_busy.load());  // still the first launch's
    // Moving hands over the duty to clear the flag. If the moved-from guard still cleared it, a
    // launch would lose its protection as soon as its guard was passed to start_game.
    auto moved = std::move(*first);
    EXPECT_TRUE(state->launch_busy.load());
  }
  EXPECT_FALSE(state->launch_busy.load());

  // The running flag is set by hand, with no process behind it. This refusal comes from the game
  // and not from a guard, so launch_busy must stay false.
  state->game->running_flag()->store(true);
  EXPECT_EQ(launch::try_begin_launch(state), std::unexpected(kBusy));
  EXPECT_FALSE(state->launch_busy.load());
  state->game->running_flag()->store(false);
  // The guard here is a temporary that dies at the end of the statement, which is why the flag is
  // already clear on the next line.
  EXPECT_TRUE(launch::try_begin_launch(state));
  EXPECT_FALSE(state->launch_busy.load());
}

TEST(LaunchGuard, ABodyDroppedBeforeItRanGivesTheFlagBack) {
  auto state = std::make_shared<CoreState>();
  auto guard = launch::try_begin_launch(state);
  ASSERT_TRUE(guard);
  {
    // The coroutine is created but not awaited, so no step of the launch runs and the empty
    // context is not used. The guard sits in its frame, and destroying the frame at the end of the
    // scope has to release the flag.
    auto body = launch::start_game(state, {}, std::move(*guard), {});
    EXPECT_TRUE(state->launch_busy.load());
  }
  EXPECT_FALSE(state->launch_busy.load());
}

// A name that is empty or only whitespace becomes "Player". Any other name passes through
// unchanged, outer spaces included: " Steve " is not trimmed.
TEST(LaunchName, PlayerRule) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", "Player"}, {"   ", "Player"}, {"\t\n", "Player"}, {" Steve ", " Steve "}, {"Alex", "Alex"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(launch::effective_player_name(c.in), c.out);
  }
}

using LaunchCommand = LaunchStand;

// The access token decides whether there is a session at all. An empty token drops the profile id
// with it, while a missing or non-text id costs only the id and keeps the token.
TEST_F(LaunchCommand, MicrosoftSessionTable) {
  using Json = qh_auth::store::Json;
  const struct {
    const char* name;
    std::optional<qh_auth::service::FreshTokens> fresh;
    launch::MicrosoftSession out;
  } cases[] = {
      {"no account", std::nullopt, {}},
      {"empty access token", qh_auth::service::FreshTokens{"", Json{{"id", "0123"}}}, {}},
      {"no profile", qh_auth::service::FreshTokens{"mc", Json()}, {"mc", std::nullopt}},
      {"id not a text", qh_auth::service::FreshTokens{"mc", Json{{"id", 5}}}, {"mc", std::nullopt}},
      {"both", qh_auth::service::FreshTokens{"mc", Json{{"id", "0123"}, {"name", "Steve"}}}, {"mc", "0123"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_tokens = c.fresh;
    auto s = m_rt.block_on(launch::microsoft_session(m_state, "Steve", m_context.fresh_tokens));
    EXPECT_EQ(s.access_token, c.out.access_token);
    EXPECT_EQ(s.profile_id, c.out.profile_id);
  }
}

// Without a server the launch can only use what is on disk. A gap there must give one and the same
// network error, in the return value, the log and the last progress event.
TEST_F(LaunchCommand, OfflineWithoutUsableFilesGivesTheNetworkText) {
  go_offline();
  const struct {
    const char* name;
    std::function<void()> arrange;
    // Only a saved command that exists but is blank gets the extra warning; an absent file goes
    // unremarked.
    bool warns;
  } cases[] = {
      {"no client.jar", [&] { std::filesystem::remove(home() / "client" / "client.jar"); }, false},
      {"no version.json", [&] { std::filesystem::remove(home() / "client" / "version.json"); }, false},
      {"no .start_command", [] {}, false},
      {"blank .start_command", [&] { write_file(home() / ".start_command", " \n\t "); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rounds share one home, so the game files are put back and the saved command is removed
    // before arrange makes its change. Otherwise a jar removed in the first round would still be
    // gone in the later ones.
    qh_testkit::install_fake_game(home());
    write_file(home() / "client" / "version.json", "{}");
    std::filesystem::remove(home() / ".start_command");
    c.arrange();
    auto rx = subscribe_events(*m_state);
    LogCapture log;
    EXPECT_EQ(play(), std::unexpected(error_text(ErrorKind::Network, kNoFiles)));
    const std::string text = log.text();
    // Compared with the flag and not merely expected, so a warning in a round that should have
    // none fails too.
    EXPECT_EQ(text.find(".start_command is empty") != std::string::npos, c.warns);
    EXPECT_NE(text.find("[ERROR] [IPC] Launch failed: " + kNoFiles), std::string::npos);
    const auto events = drain(rx);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::get<CoreEvent::Progress>(events.back().value),
              launch::progress_event(qh_sync::SyncProgress(kNoFiles, qh_sync::SyncPhase::Failed, 0)));
    EXPECT_FALSE(m_state->launch_busy.load());
    EXPECT_TRUE(m_state->offline.load());
  }
}

// Shows that the offline road uses the saved command, asks for no launch token and still settles
// the player name by the usual rule.
TEST_F(LaunchCommand, OfflineStartsTheSavedCommandWithoutToken) {
  go_offline();
  write_file(home() / ".start_command", kRecordingTemplate);
  // The account is usable on purpose: a token could be requested, so its absence below comes from
  // being offline and not from a missing sign-in.
  m_tokens = qh_auth::service::FreshTokens{"mc", qh_auth::store::Json{{"id", "0123"}}};
  auto rx = subscribe_events(*m_state);
  LogCapture log;
  auto r = play({.username = "   "});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_EQ(titles(drain(rx)),
            (std::vector<std::string>{"Проверка локальных файлов...", "Запуск игры в оффлайн режиме..."}));
  const std::string text = log.text();
  // Offline there is no start command request, no token step and no server choice to time, so just
  // these two lines remain.
  EXPECT_EQ(perf_lines(text), (std::vector<std::string>{"preflight", "total (to spawn)"}));
  EXPECT_NE(text.find("[IPC] Starting game with username: Player, offline mode: true"), std::string::npos);
  EXPECT_NE(text.find("[IPC] Game started successfully in offline mode"), std::string::npos);
  // The account refresh is still asked exactly once, with the name after the rule: "   " has
  // already become "Player".
  EXPECT_EQ(m_token_names, std::vector<std::string>{"Player"});
  EXPECT_FALSE(m_state->launch_busy.load());
  // The play returns once the game is spawned, and the record is written by the game process
  // later, so the test has to wait for it.
  const auto rec = qh_testkit::wait_for_record(m_state->paths.game_dir / "rec.json", std::chrono::seconds(20));
  ASSERT_TRUE(rec);
  // The template ends with the player name, which makes it the last argument.
  EXPECT_EQ(rec->argv.back(), "Player");
  for (const auto& a : rec->argv) EXPECT_EQ(a.find("launchToken"), std::string::npos) << a;
  for (const auto& t : targets()) EXPECT_NE(t, "/api/launch-token");
}

TEST_F(LaunchCommand, OnlineSignedInPlayerGetsATokenAndTheProgressTitlesInOrder) {
  m_tokens = qh_auth::service::FreshTokens{"mc-access", qh_auth::store::Json{{"id", "0123"}}};
  std::string token_body;
  answer("/api/launch-token", [&](const qh_testkit::Request& r) {
    // The string is shared between the request handler and the test body. Taking m_mutex here
    // cannot deadlock, since route() copies the handler out and releases the lock before calling
    // it.
    std::lock_guard lock(m_mutex);
    token_body = r.body;
    return Reply::text(200, R"({"token":"tok-9","ttlMs":60000})");
  });
  auto rx = subscribe_events(*m_state);
  LogCapture log;
  auto r = play({.username = " Steve "});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(*r);
  EXPECT_EQ(titles(drain(rx)), (std::vector<std::string>{"Получение параметров", "Проверка аккаунта Microsoft",
                                                         "Запуск игры..."}));
  {
    std::lock_guard lock(m_mutex);
    // The uuid comes from the account's profile and the username from the play request, with its
    // spaces kept.
    EXPECT_EQ(token_body, R"({"uuid":"0123","username":" Steve "})");
  }
  EXPECT_EQ(perf_lines(log.text()), (std::vector<std::string>{"preflight", "start-command", "auth+token",
                                                              "server-select wait", "spawn", "total (to spawn)"}));
  // An online launch saves the template it was served; a later offline launch depends on this
  // file.
  EXPECT_EQ(read_all(home() / ".start_command"), kRecordingTemplate);
  EXPECT_FALSE(m_state->launch_busy.load());
  EXPECT_FALSE(m_state->offline.load());
  const auto rec = qh_testkit::wait_for_record(m_state->paths.game_dir / "rec.json", std::chrono::seconds(20));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv.back(), " Steve ");
  // Counted, not just searched for, so that a token passed twice would fail as well.
  std::size_t token_args = 0;
  for (const auto& a : rec->argv) token_args += a == "-Dquendarholm.launchToken=tok-9" ? 1 : 0;
  EXPECT_EQ(token_args, 1u);
}

// Covers a failure of the synchronisation and one of the start command. The "{}" answer in the
// first case carries no signature either, yet the synchronisation error is the one that must be
// reported.
TEST_F(LaunchCommand, FailuresAreLoggedShownAndFreeTheFlag) {
  const struct {
    const char* name;
    std::optional<SyncError> sync;
    Reply start;
    CommandError error;
  } cases[] = {
      {"sync refused", SyncError{SyncError::ClientJarNotSigned{}}, Reply::text(200, "{}"),
       launch::sync_error_command(SyncError{SyncError::ClientJarNotSigned{}})},
      {"start command unsigned", std::nullopt, Reply::text(200, R"({"linux":"x"})"),
       CommandError::make(ErrorKind::Signature, "Команда запуска не подписана")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The coroutine reads c through the lambda's capture, so both must outlive it. They do: m_sync
    // keeps the lambda, and play() returns before the round ends.
    m_sync = [&c](qh_sync::pipeline::RunInputs) -> asio::awaitable<std::expected<void, SyncError>> {
      if (c.sync) co_return std::unexpected(*c.sync);
      co_return std::expected<void, SyncError>{};
    };
    answer("/meta/start", [reply = c.start](const qh_testkit::Request&) { return reply; });
    auto rx = subscribe_events(*m_state);
    LogCapture log;
    EXPECT_EQ(play(), std::unexpected(c.error));
    EXPECT_NE(log.text().find("[ERROR] [IPC] Launch failed: " + c.error.message), std::string::npos);
    EXPECT_TRUE(has_failed_event(drain(rx)));
    EXPECT_FALSE(m_state->launch_busy.load());
  }
}

TEST_F(LaunchCommand, ASecondQuickPlayIsRefusedAndTheFirstGoesOn) {
  // Holds the first launch inside its synchronisation until the test opens the gate, so the second
  // play surely meets a launch in progress.
  auto gate = std::make_shared<qh_rt::CancellationToken>();
  m_sync = [gate](qh_sync::pipeline::RunInputs) -> asio::awaitable<std::expected<void, SyncError>> {
    co_await gate->cancelled();
    co_return std::unexpected(SyncError{SyncError::Other{"stopped here"}});
  };
  // The guard is taken before the spawn, so the flag is set however late the spawned body begins
  // to run.
  auto guard = launch::try_begin_launch(m_state);
  ASSERT_TRUE(guard);
  auto first = m_rt.spawn(launch::start_game(m_state, {.username = "Steve"}, std::move(*guard), m_context));
  EXPECT_EQ(play(), std::unexpected(kBusy));
  EXPECT_TRUE(m_state->launch_busy.load());
  gate->cancel();
  // The join is awaited on a separate runtime while the launch belongs to m_rt. The outer result
  // tells whether the task was joined, the inner one how the launch ended.
  auto done = qh_rt::Runtime(qh_rt::RuntimeOptions{.worker_threads = 1}).block_on(first.join());
  ASSERT_TRUE(done);
  // The distinct text proves that the first launch ended by its own synchronisation error and was
  // not ended by the refused play.
  EXPECT_EQ(*done, std::unexpected(launch::sync_error_command(SyncError{SyncError::Other{"stopped here"}})));
  EXPECT_FALSE(m_state->launch_busy.load());
}

TEST_F(LaunchCommand, ShutdownDuringTheSyncIsACancellationWithoutErrorLineOrFailedEvent) {
  m_sync = [](qh_sync::pipeline::RunInputs in) -> asio::awaitable<std::expected<void, SyncError>> {
    // Waits on the token from its own inputs, so the test can finish only if cancelling the core
    // state reaches the synchronisation.
    co_await in.cancel.cancelled();
    co_return std::unexpected(SyncError{SyncError::Cancelled{}});
  };
  // play() blocks the test thread, so the cancellation has to come from another one.
  std::thread shutdown([&] {
    std::this_thread::sleep_for(100ms);
    m_state->cancel.cancel();
  });
  auto rx = subscribe_events(*m_state);
  LogCapture log;
  auto r = play();
  // Joined before the checks, because destroying a std::thread that is still joinable terminates
  // the process.
  shutdown.join();
  EXPECT_EQ(r, std::unexpected(CommandError::make(ErrorKind::Cancelled, "Cancelled")));
  EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos);
  EXPECT_FALSE(has_failed_event(drain(rx)));
  EXPECT_FALSE(m_state->launch_busy.load());
}

// Launches whose server check stalls: the launcher-version answer's body stops
// after its first byte for good, and the head and each body chunk may take far
// longer than the whole check may.
class LaunchServerCheck : public LaunchStand {
 protected:
  void stall_the_server_check(std::chrono::milliseconds deadline) {
    m_state->api.body_chunk_timeout = 60s;
    // With the other limits at a minute, a deadline of 1500 ms is the one that fires, and the
    // "1500ms" in the log identifies it.
    m_context.timings.server_check.check_timeout = 60s;
    m_context.timings.server_check.check_deadline = deadline;
    answer("/meta/launcher-version", [](const qh_testkit::Request&) {
      Reply reply = Reply::text(200, R"({"version":"9.9.9"})");
      reply.stall_after = 1;
      return reply;
    });
    // The offline road needs a saved command; with it in place, a launch that gives up on the
    // server can still start the game.
    write_file(home() / ".start_command", kRecordingTemplate);
  }
};

TEST_F(LaunchServerCheck, AStalledBodyEndsAtTheDeadlineOnTheOfflineRoad) {
  stall_the_server_check(1500ms);
  LogCapture log;
  auto r = play();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);  // the offline road
  EXPECT_NE(log.text().find("[WARN] [IPC] Server is not available: Request timeout: Request timeout after 1500ms"),
            std::string::npos)
      << log.text();
  // The head arrived with status 200, but an answer cut off in its body must not count as a server
  // check result.
  EXPECT_FALSE(m_state->server_check.get().has_value());
  EXPECT_TRUE(m_state->offline.load());
  EXPECT_FALSE(m_state->launch_busy.load());
}

TEST_F(LaunchServerCheck, ShutdownDuringAStalledBodyIsACancellationWithoutErrorLineOrFailedEvent) {
  // The deadline is set far away so that the cancellation, and not a time-out, ends the check.
  stall_the_server_check(60s);
  auto rx = subscribe_events(*m_state);
  LogCapture log;
  auto guard = launch::try_begin_launch(m_state);
  ASSERT_TRUE(guard);
  auto launch = m_rt.spawn(launch::start_game(m_state, {.username = "Steve"}, std::move(*guard), m_context));
  // Waits until the server has seen the request, so the cancellation lands on a check already in
  // flight.
  ASSERT_TRUE(wait_until([&] { return !targets().empty(); }));
  m_state->cancel.cancel();
  auto done = qh_rt::Runtime(qh_rt::RuntimeOptions{.worker_threads = 1}).block_on(launch.join());
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, std::unexpected(CommandError::make(ErrorKind::Cancelled, "Cancelled")));
  // No further request may follow the cancelled check.
  EXPECT_EQ(targets(), std::vector<std::string>{"/meta/launcher-version"});
  EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();
  // A shutdown must not be taken for an unreachable server, since that would lead to the offline
  // road, where a saved command is waiting to be started.
  EXPECT_EQ(log.text().find("Server is not available"), std::string::npos) << log.text();
  EXPECT_FALSE(has_failed_event(drain(rx)));
  EXPECT_FALSE(m_state->launch_busy.load());
}

// Launches whose start command or launch token answer comes with its head and
// then stalls for good, or drips a byte every tenth of a second, each byte well
// inside the chunk time-out; only the request's deadline can end it in time.
class LaunchAnswerDeadline : public LaunchStand {
 protected:
  void SetUp() override {
    LaunchStand::SetUp();
    m_state->api.body_chunk_timeout = 10min;
    m_context.timings.start_command_timeout = 60s;
    m_context.timings.launch_token_timeout = 60s;
  }

  // When dripping, one byte comes each 100 ms, so a 300 ms deadline sees only about three bytes of
  // a body. Both forms leave the answer incomplete, but only the drip keeps showing progress.
  static Reply held_back(Reply reply, bool drip) {
    if (drip) {
      reply.trickle_bytes = 1;
      reply.trickle_interval = 100ms;
    } else {
      reply.stall_after = 1;
    }
    return reply;
  }

  // Play, given `limit` to end: none when it did not (the launch is then dropped).
  std::optional<std::expected<bool, CommandError>> play_within(std::chrono::seconds limit) {
    auto guard = launch::try_begin_launch(m_state);
    // A refused guard is returned as the launch's own error; an empty optional is kept for a
    // launch that ran out of time.
    if (!guard) return std::unexpected(guard.error());
    auto done = m_rt.block_on(
        qh_rt::with_timeout(launch::start_game(m_state, {.username = "Steve"}, std::move(*guard), m_context), limit));
    if (!done) return std::nullopt;
    return std::move(*done);
  }
};

TEST_F(LaunchAnswerDeadline, AStartCommandNotWholeByItsDeadlineFailsThePlayWithTheTimeout) {
  const std::string timeout = "Request timeout: Request timeout after 300ms";
  const struct {
    const char* name;
    bool drip;
    bool serial;
  } cases[] = {{"stalled", false, false}, {"dripping", true, false}, {"stalled, serial", false, true},
               {"dripping, serial", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand to give each round a fresh server, state and home. The framework's own SetUp
    // precedes the first call and its TearDown follows the last, so the pairs stay balanced.
    TearDown();
    SetUp();
    // Has to come after SetUp, which unsets this variable.
    if (c.serial) ::setenv("QH_SYNC_SERIAL", "1", 1);
    m_context.timings.start_command_deadline = 300ms;
    write_file(home() / ".start_command", "old template");
    answer("/meta/start", [drip = c.drip](const qh_testkit::Request&) {
      return held_back(Reply::text(200, signed_start(kRecordingTemplate).dump()), drip);
    });
    auto rx = subscribe_events(*m_state);
    LogCapture log;
    auto r = play_within(60s);
    ASSERT_TRUE(r) << "the launch was still running";
    EXPECT_EQ(*r, std::unexpected(error_text(ErrorKind::Network, timeout)));
    EXPECT_NE(log.text().find("[ERROR] [IPC] Launch failed: " + timeout), std::string::npos) << log.text();
    const auto events = drain(rx);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::get<CoreEvent::Progress>(events.back().value),
              launch::progress_event(qh_sync::SyncProgress(timeout, qh_sync::SyncPhase::Failed, 0)));
    // The server check succeeded, so the saved command is neither a fallback nor overwritten by
    // the incomplete answer.
    EXPECT_EQ(read_all(home() / ".start_command"), "old template");
    EXPECT_FALSE(m_state->launch_busy.load());
  }
}

// The start command is bounded by what arrives, as the downloads it runs beside: a
// body that stalls or trickles below the low-speed rule fails the play at the end of
// the rule's first span, long before the deadline, and the saved start command is
// kept; one that keeps above the rule is read whole however many spans it takes,
// and the game starts.
TEST_F(LaunchAnswerDeadline, AStartCommandIsBoundedByWhatArrives) {
  const std::string too_slow = "Network error: Low Speed Error: fewer than 80 bytes in 400 ms";
  const std::string body = signed_start(kRecordingTemplate).dump();
  ASSERT_GT(body.size(), 3 * 80u);  // more than three spans' worth at the rule's rate
  const struct {
    const char* name;
    std::optional<std::size_t> trickle;  // bytes every 50 ms; none: stalls after its first byte
    bool starts;
  } cases[] = {{"stalled", std::nullopt, false}, {"below the rule", 1, false}, {"above the rule", 50, true}};
  // The rule set below is 200 bytes per second over 400 ms, which is 80 bytes per span. One byte
  // every 50 ms brings about 8 and fails; 50 bytes every 50 ms bring about 400 and pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Longer than the 60 s given to the play, so a failure within that time cannot come from the
    // deadline.
    m_context.timings.start_command_deadline = 10min;
    m_context.timings.start_command_low_speed = {200, 400ms};
    write_file(home() / ".start_command", "old template");
    answer("/meta/start", [&body, trickle = c.trickle](const qh_testkit::Request&) {
      Reply reply = Reply::text(200, body);
      if (trickle) {
        reply.trickle_bytes = *trickle;
        reply.trickle_interval = 50ms;
      } else {
        reply.stall_after = 1;
      }
      return reply;
    });
    LogCapture log;
    auto r = play_within(60s);
    ASSERT_TRUE(r) << "the launch was still running; its log:\n" << log.text();
    if (c.starts) {
      ASSERT_TRUE(*r) << r->error().message;
      EXPECT_TRUE(qh_testkit::wait_for_record(m_state->paths.game_dir / "rec.json", std::chrono::seconds(20)));
      EXPECT_NE(read_all(home() / ".start_command"), "old template");
    } else {
      EXPECT_EQ(*r, std::unexpected(error_text(ErrorKind::Network, too_slow)));
      EXPECT_NE(log.text().find("[ERROR] [IPC] Launch failed: " + too_slow), std::string::npos) << log.text();
      EXPECT_EQ(read_all(home() / ".start_command"), "old template");
    }
    EXPECT_FALSE(m_state->launch_busy.load());
  }
}

// The bounds players get, from both sides: a shared slow line brings the start
// command (its head in the answer's first TLS record, its body at the downloads'
// floor), while a stall or a trickle below that floor ends within a minute of the
// request.
TEST(LaunchTimings, TheStartCommandGetsThroughASlowLineAndAStallEndsWithinAMinute) {
  // Default-constructed, so these are the values in force where nothing overrides them, unlike the
  // shortened ones in the tests above.
  const launch::LaunchTimings timings;
  const qh_net::api::LowSpeed floor = qh_net::api::kSlowLineFloor;
  EXPECT_GE(timings.start_command_timeout, 30s);
  EXPECT_GT(timings.start_command_low_speed.bytes_per_second, 0u) << "no low-speed rule: a trickle is never ended";
  EXPECT_GT(timings.start_command_low_speed.span, 0s) << "no low-speed rule: a trickle is never ended";
  // The start command may not demand a higher rate than the downloads' floor, nor judge it over a
  // shorter span.
  EXPECT_LE(timings.start_command_low_speed.bytes_per_second, floor.bytes_per_second)
      << "a line the downloads get through would fail the start command";
  EXPECT_GE(timings.start_command_low_speed.span, floor.span);
  // Leaves room for a head that comes at the last moment and then one full span of the low-speed
  // rule. With at least 30 s for the head and at most 60 s in all, the span can be no longer than
  // 30 s.
  EXPECT_GE(timings.start_command_deadline, timings.start_command_timeout + timings.start_command_low_speed.span);
  EXPECT_LE(timings.start_command_deadline, 60s);
}

// Unlike the start command, the launch token is optional: losing it must not fail the play or send
// it down the offline road.
TEST_F(LaunchAnswerDeadline, ALaunchTokenNotWholeByItsDeadlineStartsTheGameWithoutOne) {
  for (const bool drip : {false, true}) {
    SCOPED_TRACE(drip ? "dripping" : "stalled");
    TearDown();
    SetUp();
    m_context.timings.launch_token_deadline = 300ms;
    // A signed-in account is needed here, or the launch might have no reason to ask for a token.
    m_tokens = qh_auth::service::FreshTokens{"mc-access", qh_auth::store::Json{{"id", "0123"}}};
    answer("/api/launch-token", [drip](const qh_testkit::Request&) {
      return held_back(Reply::text(200, R"({"token":"tok-9","ttlMs":60000})"), drip);
    });
    LogCapture log;
    auto r = play_within(60s);
    ASSERT_TRUE(r) << "the launch was still running";
    ASSERT_TRUE(*r) << r->error().message;
    EXPECT_FALSE(**r);  // the online road
    const auto rec = qh_testkit::wait_for_record(m_state->paths.game_dir / "rec.json", std::chrono::seconds(20));
    ASSERT_TRUE(rec);
    for (const auto& a : rec->argv) EXPECT_EQ(a.find("launchToken"), std::string::npos) << a;
    const auto sent = targets();
    // Proves the token was asked for; without this, its absence from the arguments would say
    // nothing about the deadline.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "/api/launch-token"), sent.end());
    EXPECT_EQ(log.text().find("Launch failed"), std::string::npos) << log.text();
    EXPECT_FALSE(m_state->launch_busy.load());
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
