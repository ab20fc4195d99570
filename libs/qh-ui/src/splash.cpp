// The splash view: following the splash store, and one frame of the splash.
#include "qh_ui/splash.hpp"

#include <algorithm>
#include <chrono>

#include <qh_gui/services.hpp>
#include <qh_log/log.hpp>

#include "qh_ui/fx.hpp"
#include "qh_ui/smoke.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/background.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::splash {
namespace {

using qh_gui::px;
using widgets::Color;

// The status line turns to this red when the start fails.
constexpr Color kStatusError = Color::hex(0xFF6B6B);

// Eases the two 300 ms transitions, the bar's fraction and the blend to the error colour; kInOut
// shapes the endless loops of the glow-free parts, the logo and the sweep.
constexpr widgets::Easing kBarEasing{0.25f, 0.1f, 0.25f, 1.0f};
constexpr widgets::Easing kInOut{0.42f, 0, 0.58f, 1};
// Loop lengths in microseconds. motion_at reduces a frozen time by the same lengths in
// milliseconds, 2000 and 1500, so a change here must be made there as well.
constexpr std::uint64_t kPulsePeriodUs = 2'000'000;
constexpr std::uint64_t kSweepPeriodUs = 1'500'000;

// The first and last keys are equal here and in logo_scale, so the loop wraps round without a
// visible jump.
const widgets::Keyframes& logo_opacity() {
  static const widgets::Keyframes k{{{0, 1.0f}, {0.5f, 0.8f}, {1.0f, 1.0f}}, kInOut};
  return k;
}
const widgets::Keyframes& logo_scale() {
  static const widgets::Keyframes k{{{0, 1.0f}, {0.5f, 1.05f}, {1.0f, 1.0f}}, kInOut};
  return k;
}
const widgets::Keyframes& bar_sweep() {
  static const widgets::Keyframes k{{{0, -1.0f}, {1.0f, 4.0f}}, kInOut};
  return k;
}

std::uint64_t micros_since(qh_gui::Instant origin, qh_gui::Instant now) {
  // An origin later than now counts as no time passed; a negative difference cast to unsigned
  // would become a huge number.
  if (now <= origin) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - origin).count());
}

// A cycling glow is always moving and a fading one until its fade ends; any other state is still.
// render uses this to decide whether to ask for another frame.
bool glow_moving(const state::background::GlowMotion& motion, qh_gui::Instant now) {
  if (std::holds_alternative<state::background::GlowMotion::Cycling>(motion.state())) return true;
  if (const auto* fade = std::get_if<state::background::GlowMotion::Fading>(&motion.state())) {
    return fade->is_running(now);
  }
  return false;
}

qh_gui::Element full(qh_gui::Element e) {
  return std::move(e).absolute().top(px(0)).left(px(0)).size_full();
}

}  // namespace

Pulse pulse_at(std::uint64_t elapsed_us) {
  // The remainder is taken on integers before the conversion to float, so precision does not fade
  // as the splash stays open. 2,500,000 µs leaves 500,000, which is t = 0.25.
  const float t = static_cast<float>(elapsed_us % kPulsePeriodUs) / static_cast<float>(kPulsePeriodUs);
  return {logo_opacity().sample(t), logo_scale().sample(t)};
}

float sweep_at(std::uint64_t elapsed_us) {
  const float t = static_cast<float>(elapsed_us % kSweepPeriodUs) / static_cast<float>(kSweepPeriodUs);
  // Turns the keyframes' range of -1 to 4 into -0.3 to 1.2.
  return 0.3f * bar_sweep().sample(t);
}

qh_gui::Entity<SplashView> SplashView::open(qh_gui::Window&, qh_gui::App& cx) {
  auto store = stores::Stores::get(cx).splash;
  auto view = cx.new_entity<SplashView>([&](qh_gui::Context<SplashView>& vcx) {
    const qh_gui::Instant now = cx.now();
    SplashView v{
        .glow = state::background::GlowMotion::start(now, cx.reduced_motion()),
        .progress = widgets::Anim::make(kBarEasing, 300, now),
        .error = widgets::Anim::make(kBarEasing, 300, now),
        .pulse_origin = now,
        .sweep_origin = now,
        .store = store,
    };
    // Snapped, so the bar stands at 30 percent from the beginning and the first known percentage
    // moves it from there.
    v.progress.animate_to(0.3f, now, true);
    v.subscription = vcx.observe(store, [](SplashView& self, auto, qh_gui::Context<SplashView>& c) {
      self.on_splash_changed(c);
    });
    return v;
  });
  // Called once by hand, since the observer reacts to later changes: this takes over what the
  // store already holds and starts the ticker.
  view.update(cx, [](SplashView& v, qh_gui::Context<SplashView>& vcx) { v.on_splash_changed(vcx); });
  return view;
}

void SplashView::on_splash_changed(qh_gui::Context<SplashView>& cx) {
  const qh_gui::Instant now = cx.app().now();
  const bool snap = cx.app().reduced_motion();
  const state::splash::SplashStore& s = store.read();
  // 65 percent becomes a target of 0.65. While no percentage is known the bar's own value stays
  // where it was.
  if (s.percent) progress.animate_to(static_cast<float>(*s.percent) / 100.0f, now, snap);
  const bool is_error = s.status_kind != 0;
  error.animate_to(is_error ? 1.0f : 0.0f, now, snap);
  // The logo is held still during an error, so its breathing starts afresh when the error clears.
  // was_error keeps ordinary updates from restarting the pulse.
  if (!is_error && was_error) pulse_origin = now;
  was_error = is_error;

  // Reduced motion needs no ticker. Otherwise a known percentage redraws at 30 frames per second,
  // and the sweep shown without one at 60. The ticker is replaced only when the rate changes, so
  // frequent progress updates do not keep restarting its cadence.
  const std::uint32_t wanted = snap ? 0 : (s.percent ? 30 : 60);
  if (wanted == 0) {
    ticker.reset();
    ticker_fps = 0;
  } else if (!ticker || ticker_fps != wanted) {
    ticker = views::background::frame_ticker(cx.weak_entity(), wanted, cx.app());
    ticker_fps = wanted;
  }
  cx.notify();
}

void SplashView::apply_logo(std::shared_ptr<const qh_gui::RenderImage> image, float scale,
                            qh_gui::Context<SplashView>& cx) {
  if (image) {
    // The replaced picture is kept until the next render clears the list, not dropped here.
    if (logo) retired_images.push_back(std::move(logo));
    logo = std::move(image);
    logo_scale = scale;
  } else {
    // The finished task stays as the marker: no retry at this scale.
    qh_log::error("[UI] Failed to build splash logo");
  }
  cx.notify();
}

namespace {

// The logo at the window's scale: composed on the first frame, and again in
// the background when the scale changes.
void ensure_logo(SplashView& view, float k, qh_gui::Context<SplashView>& cx) {
  if (!view.logo && !view.logo_task) {
    // The first frame shows the composed logo, made here: drawing its two
    // pictures shrunk instead would make the renderer build their mip levels
    // first, which costs a software renderer more than composing it.
    if (auto image = build_logo(k)) {
      view.logo = std::move(image);
      view.logo_scale = k;
    }
  }
  // Builds in the background unless the logo shown, or the latest task, already has this scale.
  // Going from 1.0 to 1.5 keeps the old picture on screen until apply_logo swaps it. If the build
  // on the first frame failed, one task tries again at that scale; the kept task then stops both
  // further tasks and further builds inside a frame.
  if (!(view.logo && view.logo_scale == k) && !(view.logo_task && view.logo_task_scale == k)) {
    // The task holds a weak handle, so a build still running does not keep the view alive.
    view.logo_task = cx.spawn([k](qh_gui::WeakEntity<SplashView> self, qh_gui::App& a) -> qh_gui::Task<void> {
      auto image = co_await a.background_spawn([k] { return build_logo(k); });
      (void)self.update(a, [&](SplashView& v, qh_gui::Context<SplashView>& c) { v.apply_logo(image, k, c); });
    });
    view.logo_task_scale = k;
  }
}

// Where the looping animations stand: the logo's breathing (held still on an
// error) and the bar's sweep (while no percentage is known); a demo preset
// freezes both at its time.
struct Motion {
  Pulse pulse;
  float sweep = 0;
};

// An error outranks a frozen time for the pulse, and a frozen time outranks reduced motion. With
// reduced motion and nothing frozen, the fields keep their initial values.
Motion motion_at(const SplashView& view, const state::splash::SplashStore& s, qh_gui::App& app, qh_gui::Instant now) {
#if defined(QH_DEMO_CONFIG_ALLOWED)
  const smoke::SplashTime* frozen = app.try_global<smoke::SplashTime>();
#else
  const smoke::SplashTime* frozen = nullptr;  // a player's build has no presets
#endif
  const bool reduced = app.reduced_motion();
  Motion m;
  if (s.status_kind != 0) {
    m.pulse = {0.5f, 1.0f};
  } else if (frozen != nullptr) {
    // Reduced before the multiplication, since a preset may carry any 64-bit number and the
    // product could overflow. 4500 ms leaves 500 ms, a quarter of the pulse.
    m.pulse = pulse_at((frozen->millis % 2000) * 1000);
  } else if (!reduced) {
    m.pulse = pulse_at(micros_since(view.pulse_origin, now));
  }
  if (!s.percent) {
    if (frozen != nullptr) {
      m.sweep = sweep_at((frozen->millis % 1500) * 1000);
    } else if (!reduced) {
      m.sweep = sweep_at(micros_since(view.sweep_origin, now));
    }
  }
  return m;
}

qh_gui::Element splash_root() {
  return qh_gui::div()
      .id("splash-root")
      .size_full()
      .overflow_hidden()
      .bg(widgets::to_rgba(palette::kSurfaceWindow))
      .font_family("Onest")
      .font_weight(400)
      .line_height(1.275f)
      .text_color({1, 1, 1, 1})
      // A frameless pop-up offers no close button: Escape asks to close it.
      .on_key_down([](const qh_gui::KeyDownEvent& key, qh_gui::EventContext& ecx) {
        if (key.key == "escape") ecx.window().close_requested();
      })
      .child(full(widgets::asset_image("fx/tint-splash.png")));
}

qh_gui::Element glow_element(const state::background::GlowPose& pose, qh_gui::Size size) {
  // The base size is 60 percent of the width, at most 820, and the picture adds 288 around it.
  // Half of the base minus half of the side keeps the centre fixed while the scale changes: at
  // width 1000, x = 10 and scale 1 the centre is 100 + 300 = 400, the side 888 and the left edge
  // -44.
  const float m = std::min(0.6f * size.width, 820.0f);
  const float side = (m + 288) * pose.scale;
  return widgets::asset_image("fx/glow-splash.png")
      .id("splash-glow")
      .absolute()
      .left(px(size.width * pose.x / 100 + m / 2 - side / 2))
      .top(px(size.height * pose.y / 100 + m / 2 - side / 2))
      .size(px(side), px(side))
      .opacity(pose.opacity);
}

// The breathing logo: the composed picture, or its two parts until it is made.
qh_gui::Element logo_element(const std::shared_ptr<const qh_gui::RenderImage>& logo, const Pulse& pulse) {
  // The 208 px picture is centred on (64, 64), the middle of the 128 px holder made in centred, at
  // every scale. At 1.0 it runs from -40 to 168; at 1.05 it starts at -45.2 and is 218.4 wide, so
  // the centre is still 64.
  const float ls = pulse.scale;
  qh_gui::Element logo_el = qh_gui::div()
                                .id("splash-logo")
                                .absolute()
                                .left(px(64 - 104 * ls))
                                .top(px(64 - 104 * ls))
                                .size(px(208 * ls), px(208 * ls))
                                .opacity(pulse.opacity);
  if (logo) return std::move(logo_el).child(qh_gui::img(logo).size_full());
  // The separate parts keep the composed picture's proportions: a 128 px logo inset by 40 on each
  // side fills 208, and every number grows with the pulse.
  return std::move(logo_el)
      .child(full(widgets::asset_image("fx/logo-glow-splash.png")))
      .child(widgets::asset_image("images/logo.png")
                 .absolute()
                 .left(px(40 * ls))
                 .top(px(40 * ls))
                 .size(px(128 * ls), px(128 * ls)));
}

// The fill is painted by a canvas over the track's gradient. Its callback runs when the scene is
// painted, after this function has returned, so it captures its three values by copy.
qh_gui::Element progress_track(float sweep, float fraction, bool is_error) {
  return qh_gui::div()
      .id("splash-track")
      .relative()
      .size(px(300), px(8))
      .rounded(4)
      .child(fx::fx_canvas(
          {.fills = {widgets::Gradient{135, {{palette::kSurfaceDeep.at(0.9f), 0}, {palette::kSurfaceWindow.at(0.95f), 1}}}},
           .shadows = {{0, 1, 3, 0, palette::kBlack.at(0.3f), true}}, .radius = 4}))
      .child(full(qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                                 [sweep, fraction, is_error](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) {
                                   paint_progress_fill(scene, b, sweep, fraction, is_error);
                                 })));
}

// The status text in lines of at most 300 px, centred.
qh_gui::Element status_lines(const std::string& text, Color color, qh_gui::Window& window) {
  qh_gui::Element status = qh_gui::div().id("splash-status").w(px(300)).flex_col().items_center();
  // Wrapping is measured with the size, weight and width used for drawing; the weight of 400 is
  // set on splash_root, so a change there must be repeated here. Each range is start and end,
  // hence b - a for the length, and no_wrap stops a second break. An empty text gives no lines.
  const auto lines = text.empty() ? std::vector<widgets::LineRange>{} : widgets::wrap_lines(text, 14, 400, 300, window);
  for (auto [a, b] : lines) {
    status.child(qh_gui::text(text.substr(a, b - a)).no_wrap().text_size(14).text_color(widgets::to_rgba(color)));
  }
  return status;
}

// The logo above the bar and the status, in the middle of the window.
qh_gui::Element centred(qh_gui::Element logo_el, qh_gui::Element track, qh_gui::Element status) {
  // The logo sits in a holder of fixed size and is positioned absolutely inside it, so its
  // breathing never moves the bar or the status.
  return full(qh_gui::div().flex_col().items_center().justify_center())
      .child(qh_gui::div()
                 .flex_col()
                 .items_center()
                 .gap(32)
                 .child(qh_gui::div().relative().size(px(128), px(128)).flex_none().child(std::move(logo_el)))
                 .child(qh_gui::div()
                            .flex_col()
                            .items_center()
                            .gap(8)
                            .w(px(300))
                            .child(std::move(track))
                            .child(std::move(status))));
}

}  // namespace

qh_gui::Element SplashView::render(qh_gui::Window& window, qh_gui::Context<SplashView>& cx) {
  qh_gui::App& app = cx.app();
  // One reading of the clock serves the whole frame, so the glow, bar, colour and logo all show
  // the same moment.
  const qh_gui::Instant now = app.now();
  retired_images.clear();
  ensure_logo(*this, window.scale_factor(), cx);

  const state::splash::SplashStore& s = store.read();
  // Asks for the next frame just while the glow, the bar or the error colour is moving. The pulse
  // and the sweep are not counted here: they advance through the redraws of the ticker set up in
  // on_splash_changed.
  if (glow_moving(glow, now) || progress.is_running(now) || error.is_running(now)) window.request_animation_frame();
  const auto pose = state::background::BackgroundStore::glow_at(glow, now);
  const Motion motion = motion_at(*this, s, app, now);
  const Color status_color = widgets::mix_color(palette::kWhite.at(0.7f), kStatusError, error.value_at(now));

  qh_gui::Element root = splash_root();
  // A fully transparent glow is left out of the tree.
  if (pose.opacity > 0) root.child(glow_element(pose, window.viewport_size()));
  return std::move(root).child(centred(logo_element(logo, motion.pulse),
                                       progress_track(motion.sweep, progress.value_at(now), s.status_kind != 0),
                                       status_lines(s.status_text, status_color, window)));
}

}  // namespace qh_ui::splash
