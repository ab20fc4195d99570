// qh-demo-walkthrough: what the window will do, without a window. Starts the
// core with the demo configuration named by QH_DEMO_CONFIG, logs every core
// event, runs the start-up, loads the news titles, the pending changelog, the
// server status, the demo player's skin and the add-ons, launches as
// "DemoPlayer" with the saved settings, logs the game's lines, and quits when
// the game has ended. Exit code 0 when every step went as the window expects.
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>

#include <qh_core/config.hpp>
#include <qh_core/core.hpp>
#include <qh_core/demo_config.hpp>
#include <qh_core/version.hpp>
#include <qh_log/init.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/app_paths.hpp>

#include "qh_testkit/demo_driver.hpp"
#include "qh_testkit/demo_service.hpp"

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
            qh_log::info("[Demo] Progress: " + text + " (" + percent(e.percent) + ")");
          } else if constexpr (std::is_same_v<E, CoreEvent::LogLine>) {
            qh_log::info(std::string("[Demo] Game ") + (e.stream == 0 ? "out" : "err") + ": " + e.line);
          } else if constexpr (std::is_same_v<E, CoreEvent::SplashStatus>) {
            qh_log::info("[Demo] Splash: " + e.text);
          } else if constexpr (std::is_same_v<E, CoreEvent::SplashProgress>) {
            qh_log::info("[Demo] Splash " + std::to_string(e.percent) + "%: " + e.text);
          } else if constexpr (std::is_same_v<E, CoreEvent::Offline>) {
            qh_log::info("[Demo] Event: Offline, next attempt in " + std::to_string(e.seconds_left) + " s");
          } else if constexpr (std::is_same_v<E, CoreEvent::Online>) {
            qh_log::info("[Demo] Event: Online");
          } else if constexpr (std::is_same_v<E, CoreEvent::LauncherHidden>) {
            qh_log::info("[Demo] Event: launcher hidden");
          } else if constexpr (std::is_same_v<E, CoreEvent::LauncherShown>) {
            qh_log::info("[Demo] Event: launcher shown");
          } else if constexpr (std::is_same_v<E, CoreEvent::AddonProgress>) {
            qh_log::info("[Demo] Add-on " + e.slug + ": " + std::to_string(e.percent) + "%");
          } else if constexpr (std::is_same_v<E, CoreEvent::AccountChanged>) {
            qh_log::info("[Demo] Account: " + e.account);
          } else if constexpr (std::is_same_v<E, CoreEvent::Window>) {
            static constexpr const char* kNames[] = {"hide", "show", "quit"};
            qh_log::info(std::string("[Demo] Window: ") + kNames[static_cast<int>(e.command) % 3]);
          } else if constexpr (std::is_same_v<E, CoreEvent::DialogRequest>) {
            qh_log::info("[Demo] Dialog: " + e.title + ": " + e.message);
          }
        },
        event.value);
  }

 private:
  std::string m_last_progress;
};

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

int walk(const std::shared_ptr<qh_core::Core>& core) {
  auto events = std::make_shared<EventLog>();
  qh_testkit::DemoDriver driver(core, [events](const CoreEvent& e) { (*events)(e); });

  const auto outcome = driver.startup();
  if (!outcome) {
    qh_log::error("[Demo] Start-up failed: " + outcome.error());
    return 1;
  }
  const std::string mode = outcome_name(*outcome);
  qh_log::info("[Demo] Start-up: " + mode);
  if (mode != "Online") return 1;

  for (const auto& item : driver.news()) qh_log::info("[Demo] News: " + item.title + " (" + item.date + ")");
  if (const auto changelog = driver.pending_changelog()) {
    qh_log::info("[Demo] Changelog to show: " + changelog->version + " " + changelog->title.value_or(""));
  } else {
    qh_log::info("[Demo] No changelog to show");
  }
  const auto status = driver.ping();
  qh_log::info("[Demo] Server: " + std::string(status.online ? "online" : "offline") + ", players " +
               std::to_string(status.players_online) + "/" + std::to_string(status.players_max) +
               (status.description ? ", " + *status.description : ""));
  const std::string player(qh_testkit::kDemoPlayer);
  if (const auto skin = driver.skin(player)) {
    qh_log::info("[Demo] Skin of " + player + ": " + std::to_string(skin->png->size()) + " bytes");
  } else {
    qh_log::warn("[Demo] No skin for " + player);
  }
  for (const auto& entry : driver.addons()) {
    qh_log::info("[Demo] Add-on: " + entry.addon.name + (entry.installed ? " (installed)" : " (not installed)"));
  }

  auto settings = driver.settings();
  settings.username = player;
  if (auto saved = driver.save_settings(settings); !saved) {
    qh_log::error("[Demo] Saving the settings failed: " + saved.error().message);
    return 1;
  }
  qh_log::info("[Demo] Launching as " + player);
  const auto launched = driver.launch(settings);
  if (!launched) {
    qh_log::error("[Demo] Launch failed: " + launched.error().message);
    return 1;
  }
  qh_log::info("[Demo] Game started");
  if (!driver.wait_for_game_end(std::chrono::minutes(3))) {
    qh_log::error("[Demo] The game did not end in time");
    return 1;
  }
  qh_log::info("[Demo] The game has ended");
  driver.shutdown(qh_core::ShutdownReason::GameFinished);
  return 0;
}

}  // namespace

int main() {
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
  };
  const char* demo_config = std::getenv(std::string(qh_core::demo::kDemoConfigVariable).c_str());
  if (demo_config == nullptr || *demo_config == '\0') {
    qh_log::error("[Demo] QH_DEMO_CONFIG names no demo configuration");
    return 1;
  }
  if (auto applied = qh_core::demo::apply_demo_config(config, demo_config); !applied) {
    qh_log::error("[Demo] Demo configuration refused: " + applied.error());
    return 1;
  }
  qh_log::info("[Demo] Walkthrough against " + config.api_base_url);

  auto core = qh_core::Core::start(std::move(config));
  if (!core) {
    qh_log::error("[App] Core failed to start: " + core.error());
    return 1;
  }
  const int code = walk(*core);
  qh_core::run_exit_sequence(**core);
  core->reset();
  qh_log::info(std::string("[Demo] Walkthrough ") + (code == 0 ? "finished" : "failed"));
  return code;
}
