#include <qh_core/launch_sink.hpp>

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <qh_base/overloaded.hpp>
#include <qh_core/core_state.hpp>
#include <qh_log/log.hpp>
#include <qh_platform/process.hpp>

namespace qh_core::launch {

using qh_game::controller::GameEvent;
using qh_game::controller::GameState;

std::expected<std::uint32_t, qh_platform::IoError> relaunch_launcher() {
  std::string program;
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    program = appimage;
  } else {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::unexpected(qh_platform::IoError::from_errno(errno));
    program.assign(self, static_cast<std::size_t>(n));
  }
  const std::vector<std::string> args = {"--wait-pid", std::to_string(::getpid())};
  return qh_platform::process::spawn_detached_with_args(program, args);
}

void on_game_event(CoreState& state, GameEvent event) {
  std::visit(qh_base::Overloaded{
                 [&](GameEvent::Output& o) {
                   emit_event(state, CoreEvent::LogLine{o.stream, std::move(o.line)});
                 },
                 [&](GameEvent::HideLauncher&) { emit_event(state, CoreEvent::LauncherHidden{}); },
                 [&](GameEvent::ShowLauncher&) { emit_event(state, CoreEvent::LauncherShown{}); },
                 [&](GameEvent::State& s) {
                   switch (s.state) {
                     case GameState::Stopped:
                       emit_event(state, CoreEvent::Window{WindowCommand::Show});
                       return;
                     case GameState::Closed:
                       emit_event(state, CoreEvent::Window{WindowCommand::Quit});
                       return;
                     case GameState::Crashed:
                       if (state.relaunch_after_early_crash) {
                         if (auto r = relaunch_launcher(); !r)
                           qh_log::error("[GameController] Failed to relaunch launcher: {}", r.error().to_string());
                       }
                       emit_event(state, CoreEvent::Window{WindowCommand::Quit});
                       return;
                     default:  // Running, and any byte above 3
                       set_window_state(state, WindowState::Hidden);
                       emit_event(state, CoreEvent::Window{WindowCommand::Hide});
                       return;
                   }
                 },
             },
             event.value);
}

bool game_events_wanted(CoreState& state) { return state.window_state.get() != WindowState::EventsOff; }

void set_window_state(CoreState& state, WindowState value) { state.window_state.set(value); }

void CoreGameEventSink::on_game_event(GameEvent event) { launch::on_game_event(*m_state, std::move(event)); }

bool CoreGameEventSink::game_events_wanted() { return launch::game_events_wanted(*m_state); }

}  // namespace qh_core::launch
