// The main window's background: the glow picture and the particle canvas,
// driven by the background store and the animation clock.
#include "qh_ui/views/background.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <variant>

#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"

namespace qh_ui::views::background {
namespace {

using qh_gui::px;
using state::background::BackgroundStore;
using state::background::GlowMotion;
using widgets::Color;

constexpr float kMinPeriod = 0x1p-23f;  // s; keeps the phase's division finite

// A flake fades in over the first tenth of its fall and out over the last.
const widgets::Keyframes& flake_alpha() {
  // Built once and shared by all flakes. Between the points the value runs in a straight line:
  // halfway through the fall it is 0.85, midway between 0.9 and 0.8.
  static const widgets::Keyframes k{{{0, 0.0f}, {0.1f, 0.9f}, {0.9f, 0.8f}, {1.0f, 0.0f}}, widgets::Easing::linear()};
  return k;
}

// The flake's blue glow as box shadows, at full strength.
constexpr Color kLightBlue = Color::hex(0xADD8E6);
constexpr Color kSkyBlue = Color::hex(0x87CEFA);
const std::vector<qh_gui::BoxShadow>& flake_glow() {
  static const std::vector<qh_gui::BoxShadow> glow = widgets::outer_shadows(
      {{0, 0, 6, 0, kLightBlue.at(0.7f)}, {0, 0, 10, 0, kSkyBlue.at(0.4f)}});
  return glow;
}

// What one render needs from the store, taken in a single step. `pose` is empty while the glow is
// stopped, and `seconds` is the running time that places the flakes.
struct Frame {
  std::optional<state::background::GlowPose> pose;
  bool needs_frame = false;
  float seconds = 0;
};

// Only a running fade asks for window frames; a cycling glow is redrawn by the animation clock's
// ticks instead.
Frame snapshot(BackgroundStore& store, qh_gui::Instant now) {
  Frame f;
  if (!store.glow.is_stopped()) f.pose = BackgroundStore::glow_at(store.glow, now);
  if (const auto* fade = std::get_if<GlowMotion::Fading>(&store.glow.state())) f.needs_frame = fade->is_running(now);
  f.seconds = std::chrono::duration<float>(store.running_time(now)).count();
  return f;
}

}  // namespace

qh_gui::Entity<BackgroundView> BackgroundView::open(qh_gui::Window&, qh_gui::App& cx) {
  const stores::Stores s = stores::Stores::get(cx);
  auto view = cx.new_entity<BackgroundView>([&](qh_gui::Context<BackgroundView>& vcx) {
    BackgroundView v{.store = s.background};
    // A store change can start or stop the cycling or bring in snowflakes, so the clock is set
    // anew before the redraw.
    v.store_subscription = vcx.observe(s.background, [](BackgroundView&, auto store, auto& c) {
      sync_background_clock(store, c.app());
      c.notify();
    });
    s.background.update(cx, [](BackgroundStore& b, auto& bcx) { b.set_main_view_ready(bcx); });
    // The subscriptions are kept in the view, so they last as long as it does.
    v.clock_subscription = vcx.observe(s.clock, [](BackgroundView& self, auto, auto& c) { self.on_clock_tick(c); });
    // Sets the clock for the state at opening, without relying on a change notice from the update
    // above.
    sync_background_clock(s.background, cx);
    return v;
  });
  return view;
}

// The clock is active only while the glow cycles: a fade requests its own frames in render, and a
// stopped glow needs none. Falling snow gets a rate of 60; with no flakes, or with reduced motion,
// where none are drawn, 30 is enough.
void sync_background_clock(const qh_gui::Entity<BackgroundStore>& store, qh_gui::App& cx) {
  const BackgroundStore& b = store.read();
  const bool active = std::holds_alternative<GlowMotion::Cycling>(b.glow.state());
  const std::uint32_t rate = !b.snowflakes->empty() && !cx.reduced_motion() ? 60 : 30;
  stores::Stores::get(cx).clock.update(
      cx, [&](clock::AnimClock& c, qh_gui::Context<clock::AnimClock>& ccx) { c.set_active(kClockKey, active, rate, ccx); });
}

// Ticks from the shared clock are ignored while the glow is stopped, as nothing would have moved.
void BackgroundView::on_clock_tick(qh_gui::Context<BackgroundView>& cx) {
  if (!store.read().glow.is_stopped()) cx.notify();
}

// The pose's x and y are percentages of the viewport and place the top left corner of the unscaled
// base square; the picture is centred on that square and grows around its centre. It is 288 wider
// than the base before scaling. In a 1000 by 600 viewport with x 10, y 20 and scale 1, the base is
// 600 and the side 888, so the box starts at 100 + 300 - 444 = -44 and 120 + 300 - 444 = -24.
qh_gui::Bounds glow_box(const state::background::GlowPose& pose, qh_gui::Size viewport) {
  const float base = std::min(0.6f * viewport.width, 820.0f);
  const float side = pose.scale * (base + 288);
  return {pose.x * viewport.width / 100 + base / 2 - side / 2, pose.y * viewport.height / 100 + base / 2 - side / 2,
          side, side};
}

qh_gui::Element BackgroundView::render(qh_gui::Window& window, qh_gui::Context<BackgroundView>& cx) {
  qh_gui::App& app = cx.app();
  // An update and not a read, because snapshot takes the store as mutable.
  const Frame f = store.update(app, [&](BackgroundStore& b, auto&) { return snapshot(b, app.now()); });
  if (f.needs_frame) window.request_animation_frame();

  qh_gui::Element root = qh_gui::div().relative().size_full();
  if (f.pose && f.pose->opacity > 0) {
    const qh_gui::Bounds box = glow_box(*f.pose, window.viewport_size());
    root.child(widgets::asset_image("fx/glow-main.png")
                   .id("background-glow")
                   .absolute()
                   .left(px(box.x))
                   .top(px(box.y))
                   .size(px(box.width), px(box.height))
                   .opacity(f.pose->opacity));
  }
  // Reduced motion drops the whole canvas, the still dots included; the glow above is drawn either
  // way.
  if (!app.reduced_motion()) {
    const BackgroundStore& b = store.read();
    // The callback holds its own pointers to the particles and a fixed time, so it doesn't touch
    // the store when it paints.
    root.child(qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                              [dots = b.dots, flakes = b.snowflakes, t = f.seconds](qh_gui::Bounds bounds, std::any&,
                                                                                    qh_gui::Scene& scene) {
                                paint_particles(scene, bounds, *dots, *flakes, t);
                                // The rest of the window can be kept while this moves.
                                scene.mark_backdrop_end();
                              })
                   .id("background-particles")
                   .absolute()
                   .top(px(0))
                   .left(px(0))
                   .size_full());
  }
  return root;
}

void paint_particles(qh_gui::Scene& scene, qh_gui::Bounds canvas, const std::vector<state::background::Dot>& dots,
                     const std::vector<state::background::Snowflake>& snowflakes, float seconds) {
  const qh_gui::Rgba white{1, 1, 1, 1};
  for (const auto& d : dots) {
    // Dot positions are fractions of the canvas and follow its size; the dot itself stays 2 px
    // wide, and the radius of 1 makes it round.
    scene.push_quad({.bounds = {canvas.x + d.x * canvas.width, canvas.y + d.y * canvas.height, 2, 2},
                     .background = qh_gui::Rgba{white.r, white.g, white.b, d.alpha},
                     .corner_radii = qh_gui::Corners::all(1)});
  }
  for (const auto& flake : snowflakes) {
    const auto& [size, x, period, delay, drift, alpha] = flake.params;
    float px_ = x * canvas.width;
    // Until its delay is over a flake waits here with its own alpha. Flakes up to 10 px in size
    // then lie wholly above the canvas.
    float py = -10;
    float a = alpha;
    if (seconds >= delay) {
      // A period of 0 would make the remainder and the division below meaningless.
      const float p = std::max(period, kMinPeriod);
      // The fall repeats, with a phase from 0 up to but not including 1. With delay 15, period 20
      // and 45 s gone, 30 mod 20 = 10 gives phase 0.5.
      const float phase = std::fmod(seconds - delay, p) / p;
      // Falls from 20 px above the canvas to 10 px below it, so the jump back to the top happens
      // out of sight. At phase 0.5 on a 600 px canvas, y is 630 * 0.5 - 20 = 295.
      py = (canvas.height + 30) * phase - 20;
      px_ += drift * phase;
      // Replaces the flake's own alpha, which counts only during the delay.
      a = flake_alpha().sample(phase);
    }
    // A flake that can't be seen would still cost a quad and two shadows.
    if (a <= 0) continue;
    const qh_gui::Bounds box{canvas.x + px_, canvas.y + py, size, size};
    const auto radii = qh_gui::Corners::all(size / 2);
    // Each shadow is copied, since the shared list must keep its full strength for the next flake.
    for (qh_gui::BoxShadow s : flake_glow()) {
      s.color.a *= std::min(a, 1.0f);
      scene.push_box_shadow(box, radii, s);
    }
    scene.push_quad({.bounds = box, .background = qh_gui::Rgba{white.r, white.g, white.b, a}, .corner_radii = radii});
  }
}

}  // namespace qh_ui::views::background
