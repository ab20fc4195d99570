// Scenes of the main window for qh-ui-window-shots, beyond the plain "main":
//
//   main-player    both version lines (launcher and installed game); the
//                  header's links at test addresses (t., w., d.example), and
//                  an address the window opens goes on to the system's
//                  opener (xdg-open), as the real core hands it on
//   main-notices   a long crash text and a toast, the clock stopped once both
//                  show (so neither times out)
//   main-offline   the server offline, reconnecting: the ring and the pinned card
//   main-status-error  the first server ping gets no answer from the core: the
//                  status card's error row
//   main-winter    motion on, winter, a fixed seed; the clock stops 2.5 s after
//                  the background started to move, so the snow and the glow stand
//
// The clock is the application's: ShotClock wraps the desktop platform and
// stops its time at a chosen instant; waits keep their length in real time,
// so the loop still sleeps between frames. Frames timed after that instant
// never come, so once it has passed every window is drawn once more, as
// after an exposure: the pictures show that very instant.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <qh_gui/app.hpp>
#include <qh_gui/platform.hpp>
#include <qh_platform/open.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/state/wyrand.hpp"
#include "still_line.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/header.hpp"

namespace qh_ui_shots {

using namespace std::chrono_literals;

// The window test's long crash text: line breaks, more than 1,000 bytes,
// Cyrillic throughout.
inline std::string long_crash_text() {
  std::string text = "Игра завершилась с ошибкой (код 1).\njava.lang.OutOfMemoryError: Java heap space\n";
  while (text.size() < 1400) text += "at net.minecraft.client.МирКлиента.тик(МирКлиента.java:412) ";
  return text;
}

inline constexpr std::uint64_t kWinterSeed = 0x5eed'2026'1215ULL;

// The desktop platform with a clock that can be stopped.
class ShotClock final : public qh_gui::Platform {
 public:
  explicit ShotClock(std::unique_ptr<qh_gui::Platform> inner) : m_inner(std::move(inner)) {}

  // Time runs up to `at` and stays there.
  void stop_at(qh_gui::Instant at) {
    m_stop = at;
    m_held = false;
  }
  // Time stands at `at` from now on, even ahead of the real time (frames
  // drawn one after the other at chosen instants).
  void hold_at(qh_gui::Instant at) {
    m_stop = at;
    m_held = true;
  }

  // Whether time has reached the stop and every window was asked to draw at it.
  [[nodiscard]] bool stopped() const { return m_drawn_at_stop; }
  // `at_stop` runs once when time reaches the stop, just before every window
  // is asked to draw at it; from then on, each time the loop waits, `drawn`
  // is asked whether every window has drawn since, and the first time it
  // says so the still line is printed. (Nothing after the stop can wait on a
  // timer: the application's timers run on the stopped clock.)
  void announce_still(std::function<void()> at_stop, std::function<bool()> drawn) {
    m_on_stop = std::move(at_stop);
    m_drawn_since_stop = std::move(drawn);
  }

  [[nodiscard]] qh_gui::Instant now() const override {
    if (m_held) return *m_stop;
    const qh_gui::Instant real = m_inner->now();
    return m_stop ? std::min(real, *m_stop) : real;
  }
  [[nodiscard]] std::expected<std::unique_ptr<qh_gui::PlatformWindow>, qh_gui::WindowError> open_window(
      qh_gui::WindowId id, const qh_gui::WindowOptions& options, const qh_gui::Bounds& bounds,
      std::string_view app_id) override {
    m_windows.push_back(id);
    return m_inner->open_window(id, options, bounds, app_id);
  }
  [[nodiscard]] qh_gui::Bounds primary_display_bounds() const override { return m_inner->primary_display_bounds(); }
  [[nodiscard]] float display_scale() const override { return m_inner->display_scale(); }
  [[nodiscard]] bool prefers_reduced_motion() const override { return m_inner->prefers_reduced_motion(); }
  void set_app_identity(std::string_view id, std::string_view name) override { m_inner->set_app_identity(id, name); }
  void hide_app() override { m_inner->hide_app(); }
  [[nodiscard]] qh_gui::BackgroundExecutor& background() override { return m_inner->background(); }
  void set_glyph_rasterizer(std::shared_ptr<qh_gui::GlyphRasterizer> glyphs) override {
    m_inner->set_glyph_rasterizer(std::move(glyphs));
  }
  [[nodiscard]] std::function<void()> waker() override { return m_inner->waker(); }
  bool pump_events(qh_gui::PlatformEvents& sink) override { return m_inner->pump_events(sink); }
  // A deadline on the stopped clock is as far from the real now as it is
  // from the stopped one.
  void wait_events(std::optional<qh_gui::Instant> deadline, qh_gui::PlatformEvents& sink) override {
    if (m_drawn_at_stop && m_drawn_since_stop && m_drawn_since_stop()) {
      m_drawn_since_stop = nullptr;
      std::printf("%s\n", kStillLine);
      std::fflush(stdout);
    }
    if (m_stop && !m_drawn_at_stop && m_inner->now() >= *m_stop) {
      m_drawn_at_stop = true;
      if (m_on_stop) m_on_stop();
      for (const qh_gui::WindowId id : m_windows) sink.window_exposed(id);  // closed ones are passed over
      return;
    }
    const qh_gui::Instant shown = now();
    if (deadline && m_stop && shown == *m_stop) deadline = m_inner->now() + std::max(*deadline - shown, qh_gui::Duration{});
    m_inner->wait_events(deadline, sink);
  }

 private:
  std::unique_ptr<qh_gui::Platform> m_inner;
  std::optional<qh_gui::Instant> m_stop;
  bool m_held = false;
  bool m_drawn_at_stop = false;
  std::function<void()> m_on_stop;
  std::function<bool()> m_drawn_since_stop;
  std::vector<qh_gui::WindowId> m_windows;
};

[[nodiscard]] inline bool is_main_scene(std::string_view scene) {
  return scene == "main-player" || scene == "main-notices" || scene == "main-offline" || scene == "main-winter" ||
         scene == "main-status-error";
}

[[nodiscard]] inline bool reduced_motion(std::string_view scene) { return scene != "main-winter"; }

// The preset the interface applies after its first loads, if any.
[[nodiscard]] inline std::optional<std::string> preset(std::string_view scene) {
  if (scene == "main-offline") return "main-v04-tip";
  return std::nullopt;
}

// Before the interface starts: the core's answers, the season and the seed.
inline void prepare(std::string_view scene, qh_testkit::FakeCore& core) {
  core.check_and_update_launcher_op.answer_always(qh_core::startup::StartupOutcome{});
  // The first loads end (an empty feed, the server online with 12 players,
  // no crash, no pending changelog), so that the presets after them apply.
  core.get_news_op.answer_always({});
  qh_core::servers::ServerStatus online;
  online.online = true;
  online.players_online = 12;
  online.players_max = 100;
  core.ping_server_op.answer_always(online);
  core.take_last_crash_op.answer_always(std::optional<std::string>());
  core.get_pending_changelog_op.answer_always({});
  if (scene == "main-player") {
    core.set_app_version("2.4.0");
    core.get_installed_game_version_op.answer_always(std::optional<std::string>("1.21.1"));
    core.open_external_op.answer_always({});
  } else if (scene == "main-notices") {
    core.take_last_crash_op.hold();  // answered once the window shows (run)
  } else if (scene == "main-offline") {
    // Offline from the start; the preset then holds the count at 17 of 30 s.
    core.set_reconnect_status({.seconds_left = 17, .interval = 30, .active = true});
  } else if (scene == "main-status-error") {
    core.ping_server_op.hold();  // dropped once asked (run)
  } else if (scene == "main-winter") {
    ::setenv("QH_FORCE_WINTER", "1", 1);
    qh_ui::state::thread_wyrand() = qh_ui::state::Wyrand(kWinterSeed);
  }
}

namespace detail {

// Waits, on the application's loop, until `ready` holds.
template <class Ready>
qh_gui::Task<void> until(qh_gui::App& app, Ready ready) {
  while (!ready()) co_await app.timer(50ms);
}

// Once the clock has stopped and every window has drawn a frame at the
// stopped time, the program says so on standard output: a picture taken after
// that line shows the stopped scene, however long a frame takes on a busy
// machine.
inline void announce_still(qh_gui::App& app, ShotClock& clock) {
  auto frames = [&app](const qh_gui::WindowHandle& h) {
    return app.update_window(h, [](qh_gui::Window& w, qh_gui::App&) { return w.frame_count(); });
  };
  auto at_stop = std::make_shared<std::vector<std::pair<qh_gui::WindowHandle, std::uint64_t>>>();
  clock.announce_still(
      [&app, at_stop, frames] {
        for (const qh_gui::WindowHandle& h : app.windows())
          if (const auto n = frames(h)) at_stop->emplace_back(h, *n);
      },
      [at_stop, frames] {
        return std::ranges::all_of(*at_stop, [&](const auto& w) {
          const auto n = frames(w.first);
          return !n || *n > w.second;  // a window that has gone counts as drawn
        });
      });
}

}  // namespace detail

// Once the interface runs: what the scene does over time.
inline void run(std::string_view scene, qh_gui::App& cx, ShotClock& clock,
                std::shared_ptr<qh_testkit::FakeCore> core) {
  if (scene == "main-player") {
    cx.set_global(qh_ui::views::header::HeaderLinks{"https://t.example/quendarholm", "https://w.example/quendarholm",
                                                    "https://d.example/quendarholm"});
    // Every address the interface opens goes on to the system's opener.
    cx.spawn([core](qh_gui::App& app) -> qh_gui::Task<void> {
        std::size_t handed = 0;
        for (;;) {
          co_await app.timer(50ms);
          const auto calls = core->open_external_op.args();
          for (; handed < calls.size(); ++handed) (void)qh_platform::open::open_url(std::get<0>(calls[handed]));
        }
      }).detach();
  } else if (scene == "main-notices") {
    // The crash notice shows for 10 s from the core's answer: the answer
    // waits until the window has drawn its first frames, and the clock stops
    // soon after.
    cx.spawn([&clock, core](qh_gui::App& app) -> qh_gui::Task<void> {
        const auto s = qh_ui::stores::Stores::get(app);
        co_await detail::until(app, [&] {
          return s.background.read().main_view_ready && core->take_last_crash_op.waiting() > 0;
        });
        co_await app.timer(1s);
        core->take_last_crash_op.complete(long_crash_text());
        co_await detail::until(app, [&] { return s.overlay.read().crash_text.has_value(); });
        s.overlay.update(app, [](auto& store, auto& scx) {
          store.show_toast("Готово", "Файлы игры проверены и совпадают с опубликованными", 3'600'000, scx);
        });
        co_await detail::until(app, [&] {
          const auto& toast = s.overlay.read().toast;
          return toast && toast->visible;
        });
        co_await app.timer(1s);
        clock.stop_at(app.now());
        detail::announce_still(app, clock);
      }).detach();
  } else if (scene == "main-status-error") {
    cx.spawn([core](qh_gui::App& app) -> qh_gui::Task<void> {
        co_await detail::until(app, [&] { return core->ping_server_op.waiting() > 0; });
        (void)core->ping_server_op.drop();
      }).detach();
  } else if (scene == "main-winter") {
    cx.spawn([&clock](qh_gui::App& app) -> qh_gui::Task<void> {
        const auto s = qh_ui::stores::Stores::get(app);
        co_await detail::until(app, [&] { return s.background.read().running_since.has_value(); });
        clock.stop_at(*s.background.read().running_since + 2500ms);
        detail::announce_still(app, clock);
      }).detach();
  }
}

}  // namespace qh_ui_shots
