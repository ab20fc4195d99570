// A launcher home with the stand-in game, a recording sink and a runtime for
// the controller tests.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include <qh_game/controller.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_testkit/fake_game.hpp>
#include <qh_testkit/recorder.hpp>

#include "support.hpp"

namespace qh_game::controller {
// Readable events in test failures.
inline void PrintTo(const GameEvent& e, std::ostream* os) {
  // Lines are cut to 60 characters to keep failure messages short. The last branch takes whatever
  // is left as State, so a further event kind needs its own branch before it: std::get throws on a
  // kind it does not hold.
  if (const auto* o = std::get_if<GameEvent::Output>(&e.value))
    *os << "Output(" << static_cast<int>(o->stream) << ", " << o->line.substr(0, 60) << ")";
  else if (std::holds_alternative<GameEvent::HideLauncher>(e.value))
    *os << "HideLauncher";
  else if (std::holds_alternative<GameEvent::ShowLauncher>(e.value))
    *os << "ShowLauncher";
  else
    *os << "State(" << static_cast<int>(std::get<GameEvent::State>(e.value).state) << ")";
}
}  // namespace qh_game::controller

namespace game_test {

using namespace qh_game::controller;
using namespace std::chrono_literals;

// Collects events under a mutex, so that they can arrive on one thread while the test reads on
// another. Readers get copies and can walk through them without holding the lock.
class RecordingSink : public GameEventSink {
 public:
  void on_game_event(GameEvent event) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    // Wakes wait_for_state, which then looks through the whole list again.
    m_changed.notify_all();
  }
  bool game_events_wanted() override { return wanted.load(); }

  std::vector<GameEvent> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // Waits until an event of the State kind has arrived (the end of a run).
  bool wait_for_state(GameState state, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m_mutex);
    // The condition is tested before the first wait, so a state that arrived earlier counts at
    // once. For the same reason, a second wait for the same state on this sink returns
    // immediately, even if a new run has not reached it.
    return m_changed.wait_for(lock, limit, [&] {
      for (const auto& e : m_events) {
        if (const auto* s = std::get_if<GameEvent::State>(&e.value); s && s->state == state) return true;
      }
      return false;
    });
  }
  // Waits until n events other than output have arrived.
  bool wait_for_control_events(std::size_t n, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // control_events takes the mutex itself, so it must not be called with the lock held. Polling
    // every 5ms leaves the mutex free between checks.
    while (control_events().size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // The events other than output, in order.
  std::vector<GameEvent> control_events() {
    std::vector<GameEvent> out;
    for (auto& e : events()) {
      if (!std::holds_alternative<GameEvent::Output>(e.value)) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> output(OutputStream stream) {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (const auto* o = std::get_if<GameEvent::Output>(&e.value); o && o->stream == stream) out.push_back(o->line);
    }
    return out;
  }

  // Atomic, because a test can switch it while another thread asks game_events_wanted.
  std::atomic<bool> wanted{true};

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<GameEvent> m_events;
};

// These three build expected events to compare with control_events.
inline GameEvent state(GameState s) { return {GameEvent::State{s}}; }
inline GameEvent show() { return {GameEvent::ShowLauncher{}}; }
inline GameEvent hide() { return {GameEvent::HideLauncher{}}; }

// Members are built in the order they stand, so scratch must stay ahead of the paths made from it.
// They are destroyed in reverse, so the runtime goes first, while the controller, the sink and the
// folders still exist.
struct GameFixture {
  Scratch scratch;
  fs::path home = scratch / "home";
  fs::path data = scratch / "data";
  // The space in the name makes a launch fail if it splits this path into two arguments.
  fs::path game = scratch / "game dir";
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<GameController> controller = std::make_shared<GameController>();
  qh_rt::Runtime runtime;

  GameFixture() {
    qh_testkit::install_fake_game(home);
    fs::create_directories(data);
    fs::create_directories(game);
  }

  // No system Java anywhere: the home's java (Debian's JVM) runs the game.
  StartContext context() {
    StartContext c;
    c.home_dir = home;
    c.data_dir = data;
    c.game_dir = game;
    c.sink = sink;
    c.default_server_address = "play.example.org";
    c.environment = qh_platform::process::current_environment();
    // PATH is pointed at a folder the fixture never creates, so a search along it finds no java.
    // Only the copy in the context changes, not the environment of the test process.
    for (auto& [name, value] : c.environment) {
      if (name == "PATH") value = (scratch / "no-java").string();
    }
    std::erase_if(c.environment, [](const auto& v) { return v.first == "JAVA_HOME"; });
    c.jvm_dir = scratch / "no-jvms";
    // 4096 shifted left by 20 is 4 GiB. This and the device name below are fixed, so results do
    // not depend on the machine running the tests.
    c.total_memory_bytes = [] { return std::uint64_t{4096} << 20; };
    c.video_controllers = [] { return std::optional<std::vector<std::string>>{{"Vendor 1234 Device 0001"}}; };
    // Longer than the 20s default limit of the waits here, so a test that wants this delay to run
    // out has to set a shorter one.
    c.timings.hide_delay = 60s;
    c.timings.pipe_grace = 300ms;
    return c;
  }

  // A request that runs the stand-in game with these steps.
  static StartRequest request(const std::string& steps) {
    StartRequest r;
    // The classpath placeholder is passed on unfilled, and the steps are appended exactly as
    // given, after the class name.
    r.template_text = "java -XX:TieredStopAtLevel=1 -cp ${classpath} FakeGame " + steps;
    r.player_name = "Steve";
    r.options.username = "Steve";
    return r;
  }

  std::expected<void, qh_game::GameError> start(StartContext c, StartRequest r) {
    // Gives back the result of start itself; the end of the run is awaited separately, with
    // wait_not_running or through the sink.
    return runtime.block_on(controller->start(std::move(c), std::move(r)));
  }

  // Waits until the supervision has cleared the running flag.
  bool wait_not_running(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The flag is read before the deadline, so a game that has already stopped gives true even
    // with a limit of zero.
    while (controller->running()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

}  // namespace game_test
