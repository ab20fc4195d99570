// Drives a started core as the window does: subscribes to its events, runs the
// start-up task, loads what the main window shows, and launches the game.
// A dialog the core waits for is closed at once, after the sink has seen it,
// as a player closes the window's message box. Used by the walkthrough
// program and the end-to-end tests.
//
//   qh_testkit::DemoDriver driver(core, [](const qh_core::CoreEvent& e) { log(e); });
//   auto outcome = driver.startup();                 // Online against the demo service
//   auto news = driver.news();
//   auto launched = driver.launch(settings);         // through the launch slot, as Play
//   driver.wait_for_game_end(std::chrono::seconds(60));
//   driver.shutdown(qh_core::ShutdownReason::GameFinished);
//
//   auto core = qh_testkit::start_demo_core(service, paths);  // the demo configuration applied
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <qh_core/content.hpp>
#include <qh_core/core.hpp>
#include <qh_core/skin.hpp>

namespace qh_testkit {

class DemoService;

// A core against the service, as the launcher built for the demo starts one:
// the demo configuration applied over these folders (the temporary one is
// made first).
[[nodiscard]] std::expected<std::shared_ptr<qh_core::Core>, std::string> start_demo_core(
    const DemoService& service, const qh_paths::node::AppPaths& paths);

class DemoDriver {
 public:
  using EventSink = std::function<void(const qh_core::CoreEvent&)>;

  // Subscribes to the core's events; each one is handed to `sink` (on the
  // driver's own thread) and kept; a waiting dialog is then closed.
  DemoDriver(std::shared_ptr<qh_core::Core> core, EventSink sink = {});
  ~DemoDriver();
  DemoDriver(const DemoDriver&) = delete;
  DemoDriver& operator=(const DemoDriver&) = delete;

  // The window's first steps: shown and active, then the start-up task.
  [[nodiscard]] std::expected<qh_core::startup::StartupOutcome, std::string> startup();
  [[nodiscard]] std::vector<qh_core::content::NewsItem> news();
  [[nodiscard]] std::optional<qh_core::content::ChangelogResponse> pending_changelog();
  [[nodiscard]] qh_core::servers::ServerStatus ping();
  // The player's skin, by name or at the profile's skin address.
  [[nodiscard]] std::optional<qh_core::skin::SkinImage> skin(const std::string& name,
                                                             std::optional<std::string> url = std::nullopt);
  // The Microsoft sign-in through the browser that BROWSER names.
  [[nodiscard]] std::expected<qh_core::MinecraftProfile, qh_core::CommandError> sign_in();
  [[nodiscard]] qh_addons::service::AddonListing addons();
  // The summary of the last game crash, once (the window's crash notice).
  [[nodiscard]] std::optional<std::string> take_last_crash();
  [[nodiscard]] qh_core::settings::Settings settings();
  [[nodiscard]] qh_core::CommandResult save_settings(qh_core::settings::Settings settings);
  // Play with these settings: true when the game started on the offline road.
  [[nodiscard]] qh_core::CommandResult launch(const qh_core::settings::Settings& settings);
  // Waits until the core tells the window to quit or to show itself again
  // after the game; false when `limit` passed first.
  bool wait_for_game_end(std::chrono::milliseconds limit);
  void shutdown(qh_core::ShutdownReason reason);

  // Every event received so far.
  [[nodiscard]] std::vector<qh_core::CoreEvent> events() const;
  // The game's output lines received so far.
  [[nodiscard]] std::vector<std::string> game_lines() const;

 private:
  template <class T>
  T run(asio::awaitable<T> body);

  std::shared_ptr<qh_core::Core> m_core;
  EventSink m_sink;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<qh_core::CoreEvent> m_events;  // guarded by m_mutex
  bool m_game_ended = false;                 // guarded by m_mutex
  bool m_stop = false;                       // guarded by m_mutex
  std::thread m_pump;
};

}  // namespace qh_testkit
