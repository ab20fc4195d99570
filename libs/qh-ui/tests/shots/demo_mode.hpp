// qh-ui-window-shots demo CONTROL: the real interface in a real window over
// the real core, against the demo service that a test has started:
//
//   auto service = qh_testkit::DemoService::start({.dir = root / "service", ...});
//   env: QH_DEMO_CONFIG=<service->config_path()>, and a fresh profile:
//        HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, TMPDIR below the test's folder
//   qh_testkit::Child::start({QH_UI_SHOTS, "demo", control.string()}, env, out);
//
// The program starts as the launcher does (log, core, splash, main window),
// with motion reduced so that hovers and fades land at once and a picture
// settles, and fake sounds. Message boxes are the desktop's (zenity), so a
// test sees them as a player would.
//
// Where elements are, for a test that points at them: the test writes the ids
// it wants into CONTROL/ask, one a line ("play-btn"; a '*' stands for any run
// of characters: "markdown#*/md-text#*"). Every 50 ms the program writes
// CONTROL/bounds anew (by rename, so a reader never sees half a file) when it
// changed: one line "id x y w h" per element of the main window's last frame
// whose id matches, in window pixels (device pixels from the client area's
// top left), cut to the clips of its ancestors (an element scrolled out of
// sight has no line). Runs until it is closed or killed.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <qh_core/config.hpp>
#include <qh_core/core.hpp>
#include <qh_core/demo_config.hpp>
#include <qh_core/version.hpp>
#include <qh_gui/app.hpp>
#include <qh_gui/audio.hpp>
#include <qh_gui/layout.hpp>
#include <qh_gui/sdl_platform.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/window.hpp>
#include <qh_log/init.hpp>
#include <qh_paths/app_paths.hpp>

#include "id_pattern.hpp"
#include "qh_ui/run.hpp"
#include "qh_ui/windows.hpp"

namespace qh_ui_shots::demo {

// The "id x y w h" lines of the layout's elements that an ask line matches.
[[nodiscard]] inline std::string bounds_lines(const qh_gui::LayoutResult& layout, float scale,
                                              const std::vector<std::string>& asks) {
  std::string out;
  for (const qh_gui::LayoutBox& box : layout.boxes) {
    const std::string& id = box.element->element_id();
    if (id.empty()) continue;
    bool wanted = false;
    for (const std::string& ask : asks) wanted = wanted || qh_ui_shots::id_matches(ask, id);
    if (!wanted) continue;
    qh_gui::Bounds b = box.bounds;
    if (box.clip) {
      const float left = std::max(b.x, box.clip->x);
      const float top = std::max(b.y, box.clip->y);
      const float right = std::min(b.x + b.width, box.clip->x + box.clip->width);
      const float bottom = std::min(b.y + b.height, box.clip->y + box.clip->height);
      if (right <= left || bottom <= top) continue;
      b = {left, top, right - left, bottom - top};
    }
    char line[64];
    std::snprintf(line, sizeof line, " %ld %ld %ld %ld\n", std::lround(b.x * scale), std::lround(b.y * scale),
                  std::lround(b.width * scale), std::lround(b.height * scale));
    out += id;
    out += line;
  }
  return out;
}

// Writes CONTROL/bounds whenever what the asks match moves.
inline qh_gui::Task<void> report_bounds(qh_gui::App& app, std::filesystem::path control) {
  std::optional<std::string> written;
  for (;;) {
    co_await app.timer(std::chrono::milliseconds(50));
    const auto main = qh_ui::windows::windows(app).main;
    if (!main) continue;
    std::vector<std::string> asks;
    {
      std::ifstream in(control / "ask");
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) asks.push_back(line);
    }
    std::string text;
    (void)main->update(app, [&](qh_gui::Window& window, qh_gui::App&) {
      if (const qh_gui::LayoutResult* layout = window.last_layout())
        text = bounds_lines(*layout, window.scale_factor(), asks);
    });
    if (written == text) continue;
    const std::filesystem::path part = control / "bounds.part";
    std::ofstream(part, std::ios::trunc) << text;
    std::error_code ec;
    std::filesystem::rename(part, control / "bounds", ec);
    if (!ec) written = std::move(text);
  }
}

inline int run(const std::filesystem::path& control) {
  auto paths = qh_paths::node::AppPaths::resolve();
  if (!paths) {
    std::fprintf(stderr, "no profile folders: %s\n", paths.error().to_string().c_str());
    return 1;
  }
  qh_log::LogGuard log = qh_log::init(paths->logs_dir, paths->temp_dir);
  qh_core::CoreConfig config{.paths = *paths,
                             .api_base_url = qh_core::default_api_base_url(),
                             .user_agent = std::string(qh_core::kUserAgent),
                             .extra_root_certificates = {},
                             .use_platform_verifier = false,
                             .release_build = true};
  const char* demo_config = std::getenv(std::string(qh_core::demo::kDemoConfigVariable).c_str());
  if (demo_config == nullptr || *demo_config == '\0') {
    std::fprintf(stderr, "QH_DEMO_CONFIG names no demo configuration\n");
    return 2;
  }
  if (auto applied = qh_core::demo::apply_demo_config(config, demo_config); !applied) {
    std::fprintf(stderr, "demo configuration refused: %s\n", applied.error().c_str());
    return 1;
  }
  auto core = qh_core::Core::start(std::move(config));
  if (!core) {
    std::fprintf(stderr, "the core did not start: %s\n", core.error().c_str());
    return 1;
  }
  {
    auto text = std::make_shared<qh_gui::TextSystem>();
    auto platform = qh_gui::make_sdl_platform({.glyphs = text});
    if (!platform) {
      std::fprintf(stderr, "no display: %s\n", platform.error().c_str());
      return 1;
    }
    qh_gui::App app(std::move(*platform));
    app.run([&](qh_gui::App& cx) {
      qh_gui::install_text_system(cx, text);
      cx.set_reduced_motion(true);
      qh_ui::start(cx, *core, std::nullopt, std::nullopt,
                   {.reduced_motion = true, .audio = std::make_shared<qh_gui::FakeAudio>()});
      cx.spawn([control](qh_gui::App& a) { return report_bounds(a, control); }).detach();
    });
  }
  qh_core::run_exit_sequence(**core);
  core->reset();
  return 0;
}

}  // namespace qh_ui_shots::demo
