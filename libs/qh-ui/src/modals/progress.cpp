// The progress dialog.
#include "qh_ui/modals/progress.hpp"

#include <cmath>
#include <utility>

#include <qh_base/utf8.hpp>

#include "frame.hpp"
#include "looks.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::progress {
namespace {

using qh_gui::px;
using state::overlay::Overlay;
using widgets::Color;
using widgets::Keyframes;
using widgets::text_line;
using widgets::to_rgba;

constexpr float kCardWidth = 440;
// The animation clock's rate while this dialog holds it.
constexpr std::uint64_t kCycleUs = 1'500'000;
constexpr widgets::Easing kBarEase{0.4f, 0, 0.2f, 1};
constexpr widgets::Easing kTrackEase{0.42f, 0, 0.58f, 1};
constexpr std::size_t kDetailChars = 300;

// Offsets of the fill in multiples of its own width. At the 30 percent used for indeterminate
// progress, -1 leaves the fill just outside the track's left edge; 2.5 starts it at 75 percent of
// the track, so its end runs 5 percent past the right edge before it turns back.
const Keyframes& sweep_track() {
  static const Keyframes k{{{0, -1.0f}, {0.5f, 2.5f}, {1.0f, -1.0f}}, kTrackEase};
  return k;
}
// Offsets in multiples of the track's width, not the fill's. The visible band of shimmer_stops
// lies at 0.4 to 0.6 of its span, so it is off the left edge at -1 and off the right edge at 1,
// which hides the jump when the cycle starts over.
const Keyframes& shimmer_track() {
  static const Keyframes k{{{0, -1.0f}, {1.0f, 1.0f}}, kTrackEase};
  return k;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

qh_gui::Element bottom_margin(qh_gui::Element e, float mb) {
  return std::move(e).margin({px(0), px(0), px(mb), px(0)});
}

qh_gui::Element heading(const qh_logic::launch::LaunchView& status) {
  return qh_gui::div()
      .flex_col()
      .margin({px(0), px(0), px(20), px(0)})
      .child(bottom_margin(text_line(status.title, 20, 700, 25, palette::kText).id("progress-title"), 4))
      .child(text_line(status.subtitle, 13, 500, 17, palette::kDim));
}

// The game's latest output line, red when it came from the error stream.
qh_gui::Element detail_line(const std::string& detail, bool from_errors) {
  return qh_gui::div()
      .id("progress-detail")
      .min_h(px(16))
      .margin({px(0), px(0), px(10), px(0)})
      .overflow_hidden()
      .font_family("Consolas")
      .text_size(11)
      .font_weight(400)
      .line_height_px(13)
      .text_color(to_rgba(from_errors ? palette::kDanger : palette::kDim))
      .ellipsis()
      .child(qh_gui::text(detail));
}

// The sunken track with the bar painted over it.
qh_gui::Element bar_track(const BarPaint& paint) {
  // The element takes what outer_shadows picks from this list, the well's canvas takes it whole.
  // The bar's canvas is added after the well so that it paints on top, and it captures `paint` by
  // value, so a new bar position shows only after another render.
  const std::vector<widgets::Shadow> track_shadows = looks::track_shadows();
  return qh_gui::div()
      .id("progress-track")
      .relative()
      .w(qh_gui::pct(100))
      .h(px(12))
      .margin({px(0), px(0), px(10), px(0)})
      .rounded(8)
      .shadow(widgets::outer_shadows(track_shadows))
      .child(fx::fx_canvas({.fills = {looks::field_well()}, .shadows = track_shadows, .radius = 8}))
      .child(frame::cover().child(
          qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                         [paint](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) { paint_bar(paint, b, scene); })
              .size_full()));
}

// The percent, and the speed beside it while there is one.
qh_gui::Element numbers_row(const qh_logic::launch::LaunchView& status) {
  qh_gui::Element row = qh_gui::div().flex_row().justify_between().items_center().child(
      text_line(status.percent_text, 14, 600, 18, status.failed ? palette::kDanger : palette::kAccent)
          .id("progress-percent"));
  if (!status.speed_text.empty()) {
    row.child(text_line(status.speed_text, 12, 600, 16, palette::kAccentLight)
                  .id("progress-speed")
                  .min_w(px(80))
                  .text_align(qh_gui::TextAlign::Right));
  }
  return row;
}

}  // namespace

// Turns each run of ASCII whitespace into one space, drops it at both ends of the input and stops
// at kDetailChars characters. A space is only remembered until the next character arrives, so "
// a\n\t b " gives "a b" and a text of blanks gives an empty string.
std::string clean_detail(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (const char c : text) {
    if (ascii_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    // Continuation bytes are appended uncounted, so the limit cuts only before a character's first
    // byte and does not split a multi-byte one.
    if (!qh_base::is_utf8_continuation(c)) {  // a character starts here
      if (pending_space) {
        if (chars == kDetailChars) break;
        out += ' ';
        ++chars;
        pending_space = false;
      }
      if (chars == kDetailChars) break;
      ++chars;
    }
    out += c;
  }
  return out;
}

qh_gui::Entity<ProgressModal> ProgressModal::open(qh_gui::App& cx) {
  const stores::Stores s = stores::Stores::get(cx);
  auto view = cx.new_entity<ProgressModal>([&](qh_gui::Context<ProgressModal>& vcx) {
    ProgressModal v;
    v.bar = widgets::Anim::make(kBarEase, 300, cx.now());
    v.shimmer_origin = cx.now();
    // Read at creation so that on_overlay_changed does not take a dialog that is already open for
    // one that has just opened.
    v.is_open = s.overlay.read().is_open(Overlay::Progress);
    v.launch_sub = vcx.observe(s.launch, [](ProgressModal&, auto, auto& c) { c.notify(); });
    v.overlay_sub = vcx.observe(s.overlay, [](ProgressModal& m, auto, auto& c) { m.on_overlay_changed(c); });
    v.status_sub = vcx.observe(s.status, [](ProgressModal& m, auto, auto& c) { m.sync_clock(c); });
    v.clock_sub = vcx.observe(s.clock, [](ProgressModal& m, auto, auto& c) {
      if (m.clock_active) c.notify();
    });
    return v;
  });
  // The observers answer later changes; this first sync claims the clock if the dialog is already
  // open and the status active.
  view.update(cx, [](ProgressModal& v, qh_gui::Context<ProgressModal>& vcx) { v.sync_clock(vcx); });
  return view;
}

// Only the step from closed to open sets snap_pending, which step_bar uses up at the next render.
// `is_open` is updated before sync_clock because that reads it.
void ProgressModal::on_overlay_changed(qh_gui::Context<ProgressModal>& cx) {
  const bool now_open = stores::Stores::get(cx.app()).overlay.read().is_open(Overlay::Progress);
  if (now_open && !is_open) {
    snap_pending = true;
    cx.notify();
  }
  is_open = now_open;
  sync_clock(cx);
}

// Claims or releases the shared animation clock under this dialog's key. `clock_active` remembers
// the last request, so the observers may call this after any change and the clock store is touched
// only when the answer flips.
void ProgressModal::sync_clock(qh_gui::Context<ProgressModal>& cx) {
  qh_gui::App& app = cx.app();
  const stores::Stores s = stores::Stores::get(app);
  const bool wanted = is_open && s.status.read().active && !app.reduced_motion();
  if (wanted == clock_active) return;
  clock_active = wanted;
  s.clock.update(app, [&](clock::AnimClock& c, qh_gui::Context<clock::AnimClock>& ccx) {
    c.set_active(kProgressClockKey, wanted, frame::kFramesPerSecond, ccx);
  });
}

// Moves the bar towards the given progress and returns what paint_bar needs for this instant. It
// changes the animation and both cycle origins, so render calls it once per pass. Indeterminate
// progress has a fixed width of 30 percent.
BarPaint ProgressModal::step_bar(float percent, bool indeterminate, bool error, qh_gui::Instant now, bool snap) {
  float target = indeterminate ? 30.0f : percent;
  // A percent that is not a number leaves the bar where it was heading.
  if (!std::isfinite(target)) target = bar.to;
  if (snap_pending) {
    snap_pending = false;
    // Going to target + 1 first makes the second call a change of target even if the bar was
    // already heading there: for 40 it jumps to 41, then to 40.
    bar.animate_to(target + 1, now, true);
    bar.animate_to(target, now, true);
    shimmer_origin = now;
    sweep_origin = indeterminate ? std::optional(now) : std::nullopt;
  } else {
    bar.set_to(target, now, snap);
    // The sweep's origin is set once on entering the indeterminate state, so later renders
    // continue the same cycle. On leaving it the shimmer starts over.
    if (indeterminate && !sweep_origin) {
      sweep_origin = now;
    } else if (!indeterminate && sweep_origin) {
      sweep_origin.reset();
      shimmer_origin = now;
    }
  }
  BarPaint paint{.percent = bar.value_at(now), .error = error};
  if (snap) {
    paint.shimmer = !indeterminate;
  } else if (indeterminate) {
    paint.sweep = sweep_track().sample(widgets::cycle_phase(now, sweep_origin.value_or(now), kCycleUs));
  } else {
    paint.shimmer = true;
    paint.shimmer_phase = shimmer_track().sample(widgets::cycle_phase(now, shimmer_origin, kCycleUs));
  }
  return paint;
}

void on_close_click(qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).launch.update(
      cx, [](state::launch::LaunchStore& l, qh_gui::Context<state::launch::LaunchStore>& lcx) { l.close_progress(lcx); });
}

qh_gui::Element ProgressModal::render(qh_gui::Window& window, qh_gui::Context<ProgressModal>& cx) {
  qh_gui::App& app = cx.app();
  const qh_logic::launch::LaunchView& status = stores::Stores::get(app).launch.read().status;
  const qh_gui::Instant now = app.now();
  const BarPaint paint = step_bar(status.progress, status.indeterminate, status.failed, now, app.reduced_motion());
  // While this dialog holds the clock, the ticks already cause renders; without it the bar's 300
  // ms move has to ask for each next frame itself.
  if (bar.is_running(now) && !clock_active) window.request_animation_frame();

  qh_gui::Element body = qh_gui::div().flex_col().margin({px(0), px(0), px(20), px(0)});
  body.child(bottom_margin(text_line(status.stage, 13, 500, 17, palette::kText), 4));
  // Cleaned before the empty test, so a line of blanks adds no row.
  const std::string detail = clean_detail(status.log_line);
  if (!detail.empty()) body.child(detail_line(detail, status.log_stream == std::to_underlying(qh_core::OutputStream::Stderr)));
  body.child(bar_track(paint)).child(numbers_row(status));
  if (!status.eta_text.empty()) {
    body.child(text_line(status.eta_text, 12, 500, 16, palette::kDim)
                   .margin({px(2), px(0), px(0), px(0)})
                   .text_align(qh_gui::TextAlign::Right));
  }
  qh_gui::Element content = qh_gui::div().relative().flex_col().child(heading(status)).child(std::move(body));
  qh_gui::Element card = widgets::modal_card("progress-content", kCardWidth).flex_col().child(std::move(content));
  // The close button, and with it on_close_click, is offered only once the launch has failed.
  if (status.failed) {
    card.child(frame::close_button("progress-close-btn-top", "progress-close-anim",
                                   [](qh_gui::EventContext& ecx) { on_close_click(ecx.app()); }, window, app));
  }
  // The backdrop takes presses and does nothing with them.
  return widgets::centered_layer(
      frame::backdrop("progress-overlay", frame::kBackdropAlpha, [](qh_gui::EventContext&) {}), std::move(card));
}

}  // namespace qh_ui::modals::progress
