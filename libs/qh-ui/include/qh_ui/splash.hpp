// The splash window's view: on a near-black ground a tinted backdrop, the
// wandering glow, the logo breathing on its own glow, a thin progress bar
// and the start-up status, all read from the splash store.
//
//   auto view = cx.new_entity<SplashView>([](qh_gui::Context<SplashView>& c) { return SplashView::make(c); });
//
// Before any progress the bar sweeps a 30 % segment every 1.5 s (60 frames a
// second); once a percent is known the segment grows from the left edge (30
// frames a second); an error status turns text and fill red and stills the
// logo. Under reduced motion nothing ticks and every change jumps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/geometry.hpp>
#include <qh_gui/scene.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/splash_paint.hpp"
#include "qh_ui/state/background.hpp"
#include "qh_ui/state/splash.hpp"
#include "qh_ui/widgets/anim.hpp"

namespace qh_ui::splash {

struct SplashView {
  state::background::GlowMotion glow;
  std::vector<std::shared_ptr<const qh_gui::RenderImage>> retired_images{};
  widgets::Anim progress;
  widgets::Anim error;
  qh_gui::Instant pulse_origin{};
  qh_gui::Instant sweep_origin{};
  std::optional<qh_gui::Task<void>> logo_task{};
  float logo_task_scale = 0;
  std::optional<qh_gui::Task<void>> ticker{};
  std::uint32_t ticker_fps = 0;
  qh_gui::Entity<state::splash::SplashStore> store;
  std::shared_ptr<const qh_gui::RenderImage> logo{};
  float logo_scale = 0;
  qh_gui::Subscription subscription{};
  bool was_error = false;

  // Builds the view on the registry's splash store, follows the store from
  // then on, and starts the ticker before the first frame.
  [[nodiscard]] static qh_gui::Entity<SplashView> open(qh_gui::Window& window, qh_gui::App& cx);

  void on_splash_changed(qh_gui::Context<SplashView>& cx);
  void apply_logo(std::shared_ptr<const qh_gui::RenderImage> image, float scale, qh_gui::Context<SplashView>& cx);
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<SplashView>& cx);
};

// The logo's breathing at `elapsed_us` into its 2 s cycle: opacity and scale.
struct Pulse {
  float opacity = 1;
  float scale = 1;
};
[[nodiscard]] Pulse pulse_at(std::uint64_t elapsed_us);
// The bar's sweep (−0.3 … 1.2 of the track) at `elapsed_us` into its 1.5 s cycle.
[[nodiscard]] float sweep_at(std::uint64_t elapsed_us);

}  // namespace qh_ui::splash
