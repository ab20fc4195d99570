// qh-demo-walkthrough: what the window will do, without a window. Starts the
// core with the demo configuration named by QH_DEMO_CONFIG, logs every core
// event (a dialog's text too, closing it as a player would), runs the
// start-up, loads the news titles, the pending changelog, the server status,
// the demo player's skin and the add-ons, launches as "DemoPlayer" with the
// saved settings, logs the game's lines, and quits when the game has ended.
// Exit code 0 when every step went as the window expects; otherwise 1 (130
// after SIGINT or SIGTERM) and a last ERROR line naming the step that failed.
//
// It is not the launcher: a game that crashes right after its start does not
// start it again.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <qh_core/config.hpp>
#include <qh_core/core.hpp>
#include <qh_core/demo_config.hpp>
#include <qh_core/version.hpp>
#include <qh_log/init.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/app_paths.hpp>

#include "qh_testkit/demo_driver.hpp"
#include "qh_testkit/demo_service.hpp"
#include "qh_testkit/stop_signal.hpp"

namespace {

using qh_core::CoreEvent;

std::string percent(double value) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(0) << value << "%";
  return out.str();
}

// One log line per event; progress only when its texts change.
class EventLog {
 public:
  void operator()(const CoreEvent& event) {
    std::visit(
        [this](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, CoreEvent::Progress>) {
            const std::string text = e.label + " | " + e.hint + (e.detail.empty() ? "" : " | " + e.detail);
            if (text == m_last_progress) return;
            m_last_progress = text;
            qh_log::info("[Demo] Progress: {} ({})", text, percent(e.percent));
          } else if constexpr (std::is_same_v<E, CoreEvent::LogLine>) {
            qh_log::info("[Demo] Game {}: {}", e.stream == qh_core::OutputStream::Stdout ? "out" : "err", e.line);
          } else if constexpr (std::is_same_v<E, CoreEvent::SplashStatus>) {
            qh_log::info("[Demo] Splash: {}", e.text);
          } else if constexpr (std::is_same_v<E, CoreEvent::SplashProgress>) {
            qh_log::info("[Demo] Splash {}%: {}", std::to_string(e.percent), e.text);
          } else if constexpr (std::is_same_v<E, CoreEvent::Offline>) {
            qh_log::info("[Demo] Event: Offline, next attempt in {} s", std::to_string(e.seconds_left));
          } else if constexpr (std::is_same_v<E, CoreEvent::Online>) {
            qh_log::info("[Demo] Event: Online");
          } else if constexpr (std::is_same_v<E, CoreEvent::LauncherHidden>) {
            qh_log::info("[Demo] Event: launcher hidden");
          } else if constexpr (std::is_same_v<E, CoreEvent::LauncherShown>) {
            qh_log::info("[Demo] Event: launcher shown");
          } else if constexpr (std::is_same_v<E, CoreEvent::AddonProgress>) {
            qh_log::info("[Demo] Add-on {}: {}%", e.slug, std::to_string(e.percent));
          } else if constexpr (std::is_same_v<E, CoreEvent::AccountChanged>) {
            qh_log::info("[Demo] Account: {}", e.account);
          } else if constexpr (std::is_same_v<E, CoreEvent::Window>) {
            static constexpr const char* kNames[] = {"hide", "show", "quit"};
            qh_log::info("[Demo] Window: {}", kNames[static_cast<int>(e.command) % 3]);
          } else if constexpr (std::is_same_v<E, CoreEvent::DialogRequest>) {
            qh_log::info("[Demo] Dialog: {}: {}{}", e.title, e.message, e.details ? " (" + *e.details + ")" : "");
          }
        },
        event.value);
  }

 private:
  std::string m_last_progress;
};

// The step that failed and why.
struct Failure {
  std::string step;
  std::string reason;
};
using Walked = std::expected<void, Failure>;

bool interrupted() { return qh_testkit::detail::g_stop_requested != 0; }

std::string outcome_name(const qh_core::startup::StartupOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> std::string {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, qh_core::startup::StartupOutcome::Online>) return "Online";
        else if constexpr (std::is_same_v<O, qh_core::startup::StartupOutcome::Offline>) return "Offline";
        else return "UpdateStarted";
      },
      outcome.value);
}

// Waits for the game's end as the window does; an interruption ends the wait.
Walked wait_for_game(qh_testkit::DemoDriver& driver) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!driver.wait_for_game_end(std::chrono::milliseconds(100))) {
    if (interrupted()) return std::unexpected(Failure{"the game", "interrupted"});
    if (std::chrono::steady_clock::now() > until)
      return std::unexpected(Failure{"the game", "it did not end within 3 minutes"});
  }
  // The window shows a crash notice with this summary; a normal end leaves none.
  if (auto crash = driver.take_last_crash()) {
    qh_log::error("[Demo] Crash summary: {}", *crash);
    return std::unexpected(Failure{"the game", "it crashed"});
  }
  return {};
}

Walked walk(qh_testkit::DemoDriver& driver) {
  const auto outcome = driver.startup();
  if (!outcome) return std::unexpected(Failure{"start-up", outcome.error()});
  const std::string mode = outcome_name(*outcome);
  qh_log::info("[Demo] Start-up: {}", mode);
  if (mode != "Online") return std::unexpected(Failure{"start-up", "the launcher is " + mode + ", not Online"});

  // What a crash of an earlier run left: the window's crash notice.
  if (const auto crash = driver.take_last_crash()) qh_log::info("[Demo] Crash of an earlier run: {}", *crash);
  for (const auto& item : driver.news()) qh_log::info("[Demo] News: {} ({})", item.title, item.date);
  if (const auto changelog = driver.pending_changelog()) {
    qh_log::info("[Demo] Changelog to show: {} {}", changelog->version, changelog->title.value_or(""));
  } else {
    qh_log::info("[Demo] No changelog to show (one appears after a version change)");
  }
  const auto status = driver.ping();
  qh_log::info("[Demo] Server: {}, players {}/{}{}", status.online ? "online" : "offline",
               std::to_string(status.players_online), std::to_string(status.players_max),
               status.description ? ", " + *status.description : "");
  const std::string player(qh_testkit::kDemoPlayer);
  if (const auto skin = driver.skin(player)) {
    qh_log::info("[Demo] Skin of {}: {} bytes", player, std::to_string(skin->png->size()));
  } else {
    qh_log::warn("[Demo] No skin for {}", player);
  }
  const auto addons = driver.addons();
  if (addons.from_local_state) {
    qh_log::warn("[Demo] Add-on list unavailable: {}",
                 addons.entries.empty() ? "Ошибка загрузки дополнений" : "only the installed add-ons are shown");
  }
  for (const auto& entry : addons.entries) {
    qh_log::info("[Demo] Add-on: {}{}", entry.addon.name, entry.installed ? " (installed)" : " (not installed)");
  }
  if (interrupted()) return std::unexpected(Failure{"start-up", "interrupted"});

  auto settings = driver.settings();
  settings.username = player;
  if (auto saved = driver.save_settings(settings); !saved)
    return std::unexpected(Failure{"saving the settings", saved.error().message});
  qh_log::info("[Demo] Launching as {}", player);
  const auto launched = driver.launch(settings);
  if (!launched) return std::unexpected(Failure{"launch", launched.error().message});
  qh_log::info("[Demo] Game started");
  if (auto ended = wait_for_game(driver); !ended) return ended;
  qh_log::info("[Demo] The game has ended");
  return {};
}

int usage(std::FILE* to) {
  std::fputs(
      "usage: qh-demo-walkthrough\n"
      "Drives the launcher's core against the demo service as the window will.\n"
      "Environment: QH_DEMO_CONFIG (the service's demo-config.json, required), XDG_CONFIG_HOME and\n"
      "XDG_DATA_HOME (the profile), LAUNCHER_DEBUG=1 (debug lines).\n"
      "Exit code: 0 when every step went right, 1 when one failed, 130 when interrupted.\n",
      to);
  return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return usage(std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h" ? stdout : stderr);
  qh_testkit::catch_stop_signals();
  auto paths = qh_paths::node::AppPaths::resolve();
  if (!paths) {
    std::fprintf(stderr, "qh-demo-walkthrough: %s\n", paths.error().to_string().c_str());
    return 1;
  }
  qh_log::LogGuard log_guard = qh_log::init(paths->logs_dir, paths->temp_dir);

  qh_core::CoreConfig config{
      .paths = *paths,
      .api_base_url = qh_core::default_api_base_url(),
      .user_agent = std::string(qh_core::kUserAgent),
      .relaunch_after_early_crash = false,
  };
  const char* demo_config = std::getenv(std::string(qh_core::demo::kDemoConfigVariable).c_str());
  if (demo_config == nullptr || *demo_config == '\0') {
    qh_log::error("[Demo] QH_DEMO_CONFIG names no demo configuration");
    return 1;
  }
  if (auto applied = qh_core::demo::apply_demo_config(config, demo_config); !applied) {
    qh_log::error("[Demo] Demo configuration refused: {}", applied.error());
    return 1;
  }
  qh_log::info("[Demo] Walkthrough against {}", config.api_base_url);

  auto core = qh_core::Core::start(std::move(config));
  if (!core) {
    qh_log::error("[App] Core failed to start: {}", core.error());
    return 1;
  }
  Walked walked;
  {
    qh_testkit::DemoDriver driver(*core, [events = std::make_shared<EventLog>()](const CoreEvent& e) { (*events)(e); });
    // An interruption stops what the core does (a download, the wait for an
    // answer) as the window's quit does.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done && !interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!done) {
        qh_log::warn("[Demo] Interrupted: quitting");
        driver.shutdown(qh_core::ShutdownReason::AppQuit);
      }
    });
    walked = walk(driver);
    done = true;
    watcher.join();
    if (walked && !interrupted()) driver.shutdown(qh_core::ShutdownReason::GameFinished);
  }
  qh_core::run_exit_sequence(**core);
  core->reset();
  if (interrupted()) {
    qh_log::error("[Demo] Walkthrough interrupted{}", walked ? std::string() : " at " + walked.error().step);
    return 130;
  }
  if (!walked) {
    qh_log::error("[Demo] Walkthrough failed at {}: {}", walked.error().step, walked.error().reason);
    return 1;
  }
  qh_log::info("[Demo] Walkthrough finished");
  return 0;
}
