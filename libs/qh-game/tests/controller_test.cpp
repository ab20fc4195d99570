/*
 * Starts real processes through GameController and compares the events, files and log of each run
 * with what is expected. The words in a request are steps carried out by a fake game, so a test
 * chooses output, duration and exit code. The timings in the context select the branch of the
 * supervision, for example an early crash window of 0 ms for a late crash. start() returns while
 * the game still runs; tests therefore wait on the sink for the closing event before they look at
 * files or the log. Log marks are taken before the start.
 */
#include <qh_game/controller.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <qh_game/env.hpp>
#include <qh_rt/task.hpp>
#include <qh_rt/time.hpp>

#include <gtest/gtest.h>

#include "game_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace game_test;
using qh_game::GameError;

// Polls /proc every 10 ms up to `limit`. This works for processes that are not children of the
// test, which waitpid could not wait for.
bool process_gone(long pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs::exists("/proc/" + std::to_string(pid))) {
    // A zombie counts as gone: it no longer runs.
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // In the stat file the state letter follows the closing parenthesis of the command name, as in
    // "123 (java) Z 1".
    if (stat.find(") Z ") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// An early crash with everything a run produces: what the game got, its
// output, the crash summary and the events.
TEST(GameController, EarlyCrashWithWhatTheGameGot) {
  GameFixture f;
  auto ctx = f.context();
  // A plain file where TMPDIR points, so it cannot serve as a directory; the game is expected to
  // get the tmp directory under the home instead.
  write(f.scratch / "tmp-is-a-file", "x");
  for (auto& [name, value] : ctx.environment) {
    if (name == "TMPDIR") value.clear();
  }
  // Removed before the new one is added, so the environment holds a single TMPDIR.
  std::erase_if(ctx.environment, [](const auto& v) { return v.first == "TMPDIR"; });
  ctx.environment.emplace_back("TMPDIR", (f.scratch / "tmp-is-a-file").string());
  // This and LD_LIBRARY_PATH describe the launcher's own mounted image and must not reach the
  // game, as checked further down.
  ctx.environment.emplace_back("APPDIR", "/tmp/.mount_qh");
  ctx.environment.emplace_back("LD_LIBRARY_PATH", "/tmp/.mount_qh/usr/lib");
  // Without throttling no piece is dropped, which the count of 20000 characters below depends on.
  ctx.timings.stdout_throttle = 0ms;
  auto req = GameFixture::request(
      "record ${game_directory}/rec.json out hello big 20000 invalid exception crash-report crash-1-client.txt "
      "--accessToken ${auth_access_token} --uuid ${auth_uuid} exit 3");
  // The steps after "--accessToken" are ignored by the game; they carry the secrets.
  req.template_text = "java -XX:TieredStopAtLevel=1 -cp ${classpath} FakeGame record ${game_directory}/rec.json "
                      "out hello big 20000 invalid exception crash-report crash-1-client.txt exit 3 "
                      "--accessToken=${auth_access_token}";
  // This value and the launch token are searched for in the log at the end and must not be found
  // there.
  req.access_token = "secret-access";
  req.profile_id = "0123abcd";
  req.launch_token = "lt-123";
  req.options.gpu_preference = 2;
  const auto at = Log::mark();
  ASSERT_TRUE(f.start(ctx, req));
  EXPECT_TRUE(f.controller->running());
  // Crashed is sent after `running` is cleared, the PID file removed and the summary written, so
  // the checks that follow need no waiting of their own.
  ASSERT_TRUE(f.sink->wait_for_state(GameState::Crashed));
  EXPECT_FALSE(f.controller->running());
  EXPECT_FALSE(fs::exists(f.data / "game_process.json"));

  // What the game got.
  const auto rec = qh_testkit::read_record(f.game / "rec.json");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->cwd, f.game.string());
  EXPECT_EQ(rec->argv.front(), (f.home / "java/bin/java").string());
  // Arguments 1 to 11: ten made by the launcher, then the first one of the template. It shows that
  // the generated flags go in front.
  const std::vector<std::string> flags(rec->argv.begin() + 1, rec->argv.begin() + 12);
  EXPECT_EQ(flags, (std::vector<std::string>{"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
                                             "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50",
                                             "-XX:G1HeapRegionSize=16M", "-Djava.io.tmpdir=" + (f.home / "tmp").string(),
                                             "-Xms512M", "-Xmx2048M", "-Dquendarholm.launchToken=lt-123",
                                             "-XX:TieredStopAtLevel=1"}));
  // The token does reach the game unmasked; masking concerns the log alone.
  EXPECT_EQ(rec->argv.back(), "--accessToken=secret-access");
  // All three names lead to the same directory, whichever of them a library looks at.
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) EXPECT_EQ(rec->env_value(name), (f.home / "tmp").string()) << name;
  EXPECT_EQ(rec->env_value("DXGI_GPU_PREFERENCE"), "2");
  EXPECT_EQ(rec->env_value("__NV_PRIME_RENDER_OFFLOAD"), "1");
  EXPECT_EQ(rec->env_value("__GLX_VENDOR_LIBRARY_NAME"), "nvidia");
  EXPECT_EQ(rec->env_value("DRI_PRIME"), "1");
  EXPECT_EQ(rec->env_value("APPDIR"), std::nullopt);
  EXPECT_EQ(rec->env_value("LD_LIBRARY_PATH"), std::nullopt);
  EXPECT_EQ(rec->env_value("PATH"), (f.scratch / "no-java").string());
  // An equal count shows that no variable is added or lost between game_environment and the new
  // process.
  EXPECT_EQ(rec->env.size(), qh_game::env::game_environment(ctx.environment, f.home / "tmp", 2).size());

  // Output: pieces of at most 8192 bytes, invalid bytes replaced.
  const auto out = f.sink->output(OutputStream::Stdout);
  // Counted over all pieces, because a read may cut the text anywhere; 20000 bytes need at least
  // three reads of 8192.
  std::size_t xs = 0;
  for (const auto& piece : out) {
    EXPECT_LE(piece.size(), 8192u);
    xs += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), 'x'));
  }
  EXPECT_EQ(xs, 20000u);
  // Pieces are what one read delivered: lines written together may share one.
  EXPECT_TRUE(out.front().starts_with("hello")) << out.front().substr(0, 20);
  EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                          [](const std::string& p) { return p.find("bad \uFFFD\uFFFD end") != std::string::npos; }));
  const auto err = f.sink->output(OutputStream::Stderr);
  ASSERT_FALSE(err.empty());

  // The crash summary, taken once.
  const std::string summary = slurp(f.data / "last_crash.txt");
  // The message of the exception comes first, then the crash report the game wrote.
  EXPECT_TRUE(summary.starts_with("boom\n\nCrash report: ---- Minecraft Crash Report ----")) << summary;
  EXPECT_NE(summary.find("s, Exit code: 3"), std::string::npos);
  // Crashed is the sole control event: the hide timer was aborted, and an early crash does not ask
  // to show the launcher.
  EXPECT_EQ(f.sink->control_events(), (std::vector<GameEvent>{state(GameState::Crashed)}));

  const std::string log = Log::since(at);
  EXPECT_NE(log.find("Exit code: Some(3), signal: None, runtime: "), std::string::npos);
  EXPECT_NE(log.find("[GameController] Game crashed during startup! Relaunching launcher"), std::string::npos);
  EXPECT_NE(log.find("[GameController] Using local Java: " + (f.home / "java/bin/java").string()), std::string::npos);
  EXPECT_EQ(log.find("secret-access"), std::string::npos);
  EXPECT_EQ(log.find("lt-123"), std::string::npos);
  // The line break right after the mask shows that this was the last argument in the logged
  // command line.
  EXPECT_NE(log.find(" --accessToken=***\n"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] [Game] stderr: "), std::string::npos);
  EXPECT_NE(log.find("Exception in thread \"main\" java.lang.IllegalStateException: boom"), std::string::npos);
}

// The game sleeps for 600 ms against a hide delay of 50 ms, so the timer fires well before the
// exit.
TEST(GameController, NormalExitWithReopenAfterTheHideTimer) {
  GameFixture f;
  auto ctx = f.context();
  ctx.timings.hide_delay = 50ms;
  auto req = GameFixture::request("sleep 600 exit 0");
  req.options.reopen_launcher = true;
  ASSERT_TRUE(f.start(ctx, req));
  // Waits for the number of events and not for Stopped, because the request to show the launcher
  // comes after that state.
  ASSERT_TRUE(f.sink->wait_for_control_events(4));
  EXPECT_EQ(f.sink->control_events(), (std::vector<GameEvent>{hide(), state(GameState::Running),
                                                              state(GameState::Stopped), show()}));
  // An exit with code 0 leaves no crash summary.
  EXPECT_FALSE(fs::exists(f.data / "last_crash.txt"));
}

TEST(GameController, LateCrashThrottlesStdoutAndShowsTheLauncher) {
  GameFixture f;
  auto ctx = f.context();
  // A runtime is not below 0 ms, so the crash counts as a late one however fast the game ends.
  ctx.timings.early_crash_window = 0ms;
  const auto at = Log::mark();
  // The pause of 150 ms is longer than the throttle, so the second burst opens with a piece that
  // may be sent at once.
  ASSERT_TRUE(f.start(ctx, GameFixture::request("burst 10 0 sleep 150 burst 3 0 exit 1")));
  ASSERT_TRUE(f.sink->wait_for_state(GameState::Stopped));
  // Show is sent before Stopped, so waiting for Stopped was enough to have both.
  EXPECT_EQ(f.sink->control_events(), (std::vector<GameEvent>{show(), state(GameState::Stopped)}));
  // The first piece at once, the newest piece at the end of the stream; what
  // came in between within 100 ms is dropped.
  const auto out = f.sink->output(OutputStream::Stdout);
  // At least the first and the last piece; how many lie between depends on how the reads fall, so
  // there is an upper bound and no exact count.
  ASSERT_GE(out.size(), 2u);
  EXPECT_LE(out.size(), 4u);
  EXPECT_TRUE(out.front().starts_with("burst 1")) << out.front();
  // Holds whether the last piece was sent directly or was the pending one delivered at the end of
  // the stream.
  EXPECT_TRUE(out.back().ends_with("burst 3")) << out.back();
  // The seconds of play depend on how fast the JVM starts on this machine.
  const std::string logged = Log::since(at);
  const auto crashed = logged.find("[GameController] Game crashed after ");
  ASSERT_NE(crashed, std::string::npos) << logged;
  EXPECT_NE(logged.find("s of play, exit code: Some(1)", crashed), std::string::npos) << logged;
  EXPECT_TRUE(slurp(f.data / "last_crash.txt").ends_with("s, Exit code: 1"));
}

// Also covers a second start during a run and a sink that does not want events.
TEST(GameController, SignalKillIsACrashWithoutCode) {
  GameFixture f;
  auto ctx = f.context();
  ctx.timings.early_crash_window = 0ms;
  f.sink->wanted = false;  // no output, no hide; the end is Crashed
  const auto at = Log::mark();
  ASSERT_TRUE(f.start(ctx, GameFixture::request("ignore-term record ${game_directory}/rec.json hang")));
  // The record step comes after ignore-term, so once the file is there SIGTERM is already being
  // ignored and can be sent.
  const auto rec = qh_testkit::wait_for_record(f.game / "rec.json", 20s);
  ASSERT_TRUE(rec);
  const auto pid_record = nlohmann::json::parse(slurp(f.data / "game_process.json"));
  // The PID file names the game process itself, not some helper in between.
  EXPECT_EQ(pid_record["pid"], rec->pid);
  EXPECT_EQ(pid_record["javaPath"], (f.home / "java/bin/java").string());
  EXPECT_EQ(pid_record["launcherVersion"], "2.0.0");

  // A start while the game runs is refused and changes nothing.
  auto second = f.start(ctx, GameFixture::request("exit 0"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(std::holds_alternative<GameError::AlreadyRunning>(second.error().value));
  EXPECT_TRUE(f.controller->running());

  ::kill(static_cast<pid_t>(rec->pid), SIGTERM);  // ignored
  // Gives the signal time to take effect, so that a game that did die would be noticed by the next
  // check.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(f.controller->running());
  ::kill(static_cast<pid_t>(rec->pid), SIGKILL);
  // Crashed arrives although the sink wants no events, because the final report asks just for a
  // sink.
  ASSERT_TRUE(f.sink->wait_for_state(GameState::Crashed));
  EXPECT_TRUE(f.sink->output(OutputStream::Stdout).empty());
  const std::string summary = slurp(f.data / "last_crash.txt");
  // A killed process has no exit code, which the summary writes as null.
  EXPECT_TRUE(summary.ends_with("s, Exit code: null")) << summary;
  EXPECT_NE(summary.find("No stderr output"), std::string::npos);
  EXPECT_NE(Log::since(at).find("Exit code: None, signal: Some(SIGKILL), runtime: "), std::string::npos);
  // That message belongs to the branch for a sink that wants events.
  EXPECT_EQ(Log::since(at).find("Game crashed after"), std::string::npos);
}

TEST(GameController, GrandchildHoldingThePipesCannotKeepTheRunAlive) {
  GameFixture f;
  const auto started = std::chrono::steady_clock::now();
  // The game exits at once but leaves a process behind that was given 30 and still holds the
  // pipes; Closed has to come through the grace time.
  ASSERT_TRUE(f.start(f.context(), GameFixture::request("grandchild 30 ${game_directory}/gc.pid out done exit 0")));
  ASSERT_TRUE(f.sink->wait_for_state(GameState::Closed, 15s));
  // Well under 30 seconds, so the run cannot have ended by waiting for the grandchild.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_FALSE(f.controller->running());
  const long grandchild = std::stol(slurp(f.game / "gc.pid"));
  // Still alive at this point, which proves that the pipes were given up and not closed from the
  // other end.
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(grandchild)));
  ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  // The next start goes through now that the run is over.
  ASSERT_TRUE(f.start(f.context(), GameFixture::request("exit 0")));
  EXPECT_TRUE(f.sink->wait_for_state(GameState::Closed));
}

// Needs a separate host program as the launcher, since the test process cannot kill itself and go
// on checking.
TEST(GameController, GameDiesWithItsKilledLauncherHost) {
  Scratch s;
  const fs::path rec_file = s / "rec.json";
  const pid_t host = ::fork();
  if (host == 0) {
    // Between fork and exec the child does as little as possible. If the exec fails, _exit ends it
    // without running the test program's exit handlers a second time.
    const char* argv[] = {QH_GAME_HOST, s.path().c_str(), nullptr};
    ::execv(QH_GAME_HOST, const_cast<char**>(argv));
    ::_exit(127);
  }
  // The record shows that the game is up; killing the host earlier could hit it before it had
  // started anything.
  const auto rec = qh_testkit::wait_for_record(s / "game dir/rec.json", 20s);
  ASSERT_TRUE(rec);
  // The game must be a direct child of the host, or its death would say nothing about the link
  // between the two.
  EXPECT_EQ(rec->ppid, host);
  ::kill(host, SIGKILL);
  // Reaps the host, so it does not stay behind as a zombie of the test process.
  int status = 0;
  ::waitpid(host, &status, 0);
  EXPECT_TRUE(process_gone(rec->pid, 10s));
}

// The file exists but has mode 0644, so the search for Java succeeds and the failure comes from
// the spawn itself.
TEST(GameController, JavaWithoutExecBitsFailsToSpawn) {
  GameFixture f;
  fs::remove(f.home / "java/bin/java");
  write(f.home / "java/bin/java", "#!/bin/sh\nexit 0\n");
  ::chmod((f.home / "java/bin/java").c_str(), 0644);
  auto r = f.start(f.context(), GameFixture::request("exit 0"));
  ASSERT_FALSE(r);
  const auto* spawn = std::get_if<GameError::SpawnFailed>(&r.error().value);
  ASSERT_NE(spawn, nullptr);
  EXPECT_EQ(spawn->text, "Permission denied (os error 13)");
  EXPECT_EQ(slurp(f.data / "last_crash.txt"), "Failed to start: Permission denied (os error 13)");
  // A failed spawn is reported to the user: the text as stderr output, then the launcher is shown
  // and the state goes to Stopped.
  EXPECT_EQ(f.sink->events(),
            (std::vector<GameEvent>{{GameEvent::Output{"Failed to start game: Permission denied (os error 13)",
                                                       OutputStream::Stderr}},
                                    show(), state(GameState::Stopped)}));
  EXPECT_FALSE(f.controller->running());
  // Both flags have to be down, otherwise the next start would be refused.
  EXPECT_FALSE(f.controller->starting());
  EXPECT_FALSE(fs::exists(f.data / "game_process.json"));
}

TEST(GameController, StopsBeforeTheSpawn) {
  GameFixture f;
  // One fixture serves the whole table and nothing here puts a removed file back. Each later case
  // must therefore hit a check that comes before those for files already gone: libraries before
  // the client jar, the client jar before Java. Reordering the cases would change the errors.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string steps;
    std::string error;
  } cases[] = {
      {"placeholder", [] {}, "${nope}", "Missing placeholder value: nope"},
      {"dangerous argument", [] {}, "-javaagent:x.jar", "Отклонён потенциально опасный аргумент JVM: -javaagent:x.jar"},
      {"no java", [&] { fs::remove(f.home / "java/bin/java"); }, "exit 0",
       "Java не найдена: " + (f.home / "java/bin/java").string()},
      {"no client jar", [&] { fs::remove(f.home / "client/client.jar"); }, "exit 0",
       "Client jar not found: " + (f.home / "client/client.jar").string()},
      {"no libraries", [&] { fs::remove_all(f.home / "libraries"); }, "exit 0",
       "Libraries directory not found: " + (f.home / "libraries").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = f.start(f.context(), GameFixture::request(c.steps));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_FALSE(f.controller->starting());
    EXPECT_FALSE(f.controller->running());
  }
  // These failures reach the caller as a return value; the sink hears nothing, unlike after a
  // failed spawn.
  EXPECT_TRUE(f.sink->events().empty());
}

// A Java probe that takes its time keeps the first start in its detection.
StartContext slow_detection(GameFixture& f) {
  auto ctx = f.context();
  // Calls /bin/sleep by its full path because PATH is pointed at the directory of this script
  // below and offers no other programs.
  write(f.scratch / "slow/java", "#!/bin/sh\n/bin/sleep 0.4\necho 'openjdk 17'\n");
  ::chmod((f.scratch / "slow/java").c_str(), 0755);
  for (auto& [name, value] : ctx.environment) {
    if (name == "PATH") value = (f.scratch / "slow").string();
  }
  return ctx;
}

TEST(GameController, SecondStartDuringDetectionIsRefused) {
  GameFixture f;
  // The unknown placeholder makes the first start end in an error after the detection, so no game
  // is left running.
  auto first = f.runtime.spawn(f.controller->start(slow_detection(f), GameFixture::request("${nope}")));
  // Waits until the first start has raised its flag; a second start sent too early could win the
  // race. The deadline keeps a broken start from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!f.controller->starting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  auto second = f.start(f.context(), GameFixture::request("exit 0"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(std::holds_alternative<GameError::AlreadyRunning>(second.error().value));
  // The refused start must not clear the flag, which belongs to the first one.
  EXPECT_TRUE(f.controller->starting());
  auto result = f.runtime.block_on(first.join());
  ASSERT_TRUE(result);
  // The first start goes on undisturbed and ends with its own error.
  EXPECT_EQ(result->error().to_string(), "Missing placeholder value: nope");
  EXPECT_FALSE(f.controller->starting());
}

TEST(GameController, AbandonedStartClearsStarting) {
  GameFixture f;
  auto first = f.runtime.spawn(f.controller->start(slow_detection(f), GameFixture::request("exit 0")));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!f.controller->starting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Goes a little further into the probe, which takes 0.4 seconds, so the abort hits a start that
  // is waiting.
  std::this_thread::sleep_for(50ms);
  first.abort();
  (void)f.runtime.block_on(first.join());
  // An abandoned start runs no further code of its own, so the flag has to fall as the coroutine
  // is destroyed; left set, it would block later starts.
  EXPECT_FALSE(f.controller->starting());
  EXPECT_FALSE(f.controller->running());
}

TEST(GameController, VersionRecordAndDefaults) {
  GameFixture f;
  // Three states of version.json: missing, unreadable as JSON, and one with a leading byte order
  // mark and no id, which must still be parsed.
  const struct {
    const char* name;
    std::optional<std::string> version_json;
    std::string expected_args;
    const char* log;
  } cases[] = {
      {"missing", std::nullopt, "1.20.1 index", "[GameController] version.json not found at: "},
      {"not JSON", "{", "1.20.1 index", "[GameController] Failed to parse version.json"},
      {"jar without id", "\xEF\xBB\xBF{\"jar\":\"1.21-fabric\",\"assets\":\"17\"}", "1.21-fabric 17",
       "Version loaded from version.json - ID: None, JAR: Some(\"1.21-fabric\"), Assets: Some(\"17\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears what the previous case wrote; the error code takes the place of an exception when
    // there is no file.
    fs::remove(f.home / "client/version.json", ec);
    if (c.version_json) write(f.home / "client/version.json", *c.version_json);
    const auto at = Log::mark();
    // The values reach the game only through the template; a missing
    // placeholder stops the start after they were logged.
    auto r = f.start(f.context(), GameFixture::request("${version_name} ${assets_index_name} ${nope}"));
    ASSERT_FALSE(r);
    EXPECT_NE(Log::since(at).find(c.log), std::string::npos);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
