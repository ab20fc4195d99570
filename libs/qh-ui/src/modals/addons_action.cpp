// The add-on action button.
#include "qh_ui/modals/addons_action.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "looks.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/modals/addons.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::addons::action {
namespace {

using qh_gui::px;
using widgets::Anim;
using widgets::Color;
using widgets::Gradient;
using widgets::Keyframes;
using widgets::to_rgba;

// Draws an add-on's action button and keeps its hover and busy animations. For each frame
// action_area gets an ActionState from the store, lets step_button advance the kept animations and
// the LoadingClock, and builds the button from the resulting ButtonFrame. The busy fill is
// computed as a BusyPaint first and painted later by a canvas. State between frames is kept in the
// window under keys made from the slug, and a click goes back to the store, whose change leads to
// the next frame.
constexpr widgets::Easing kInOut{0.42f, 0, 0.58f, 1};
constexpr std::uint64_t kPulseUs = 1'200'000;
constexpr std::uint64_t kShineUs = 1'400'000;

// First and last values are equal here and in the scale below, so the cycle repeats without a
// jump.
const Keyframes kIconAlpha{{{0, 0.55f}, {0.5f, 1.0f}, {1.0f, 0.55f}}, kInOut};
const Keyframes kIconScale{{{0, 0.9f}, {0.5f, 1.0f}, {1.0f, 0.9f}}, kInOut};
// The fill is full at 0.7 and stays so while kWaitAlpha fades it out. The return from full to
// empty at the end of the cycle happens at zero opacity and is not seen, so the two curves must be
// changed together.
const Keyframes kWaitFill{{{0, 0.0f}, {0.7f, 1.0f}, {1.0f, 1.0f}}, kInOut};
const Keyframes kWaitAlpha{{{0, 1.0f}, {0.7f, 1.0f}, {1.0f, 0.0f}}, kInOut};
// Fades over the same stretch as kWaitAlpha but starts at 0.45, so the shine stays fainter than
// the progress fill under it.
const Keyframes kShineAlpha{{{0, 0.45f}, {0.7f, 0.45f}, {1.0f, 0.0f}}, kInOut};

struct Look {
  Color accent;
  Color border_rest;
  Color border_hover;
  Gradient hover;
  Color glow;
  // Added to the 48 px square when the button is fully open: 92 makes it 140 wide, 100 makes it
  // 148.
  float extra_width;
  const char* label;
  const char* icon;
  const char* hover_icon;  // under the pointer while not busy
};

// A running action shares the look of the state it started from: Removing looks like Installed and
// Installing like Available. The button therefore keeps its colours and icon when work begins.
Look look_of(ActionKind kind) {
  if (kind == ActionKind::Installed || kind == ActionKind::Removing) {
    return {palette::kSuccess,
            palette::kSuccess.at(0.35f),
            palette::kDanger.at(0.6f),
            looks::diagonal(palette::kDanger.at(0.92f), palette::kDangerDark.at(0.92f)),
            palette::kDanger.at(0.3f),
            92,
            "Удалить",
            "icons/check.svg",
            "icons/x-thick.svg"};
  }
  return {palette::kAccent,
          palette::kAccent.at(0.35f),
          palette::kAccent,
          looks::diagonal(palette::kAccent.at(0.92f), palette::kAccentDark.at(0.92f)),
          palette::kAccent.at(0.3f),
          100,
          "Скачать",
          "icons/plus.svg",
          "icons/plus.svg"};
}

// One frame of an add-on's button: where its hover animations stand and what
// its busy layer paints.
struct ButtonFrame {
  qh_gui::Entity<Anim> pointer_anim;  // on while the pointer is over the button
  bool pointer = false;
  bool busy = false;
  float widening = 0;    // 0..1: the label's room opening
  float colors = 0;      // 0..1: towards the hover colours
  bool colors_on = false;
  float label = 0;       // 0..1: the label fading in
  float icon_pulse = 1;  // the busy icon's alpha factor
  float icon_scale = 1;
  BusyPaint paint{};
};

// Moves the button's animations on to `now`; the hover ones run only while
// the add-on is not busy.
ButtonFrame step_button(const std::string& slug, const ActionState& state, qh_gui::Window& window, qh_gui::App& cx) {
  const bool busy = state.busy();
  const bool animations_off = cx.reduced_motion();
  const qh_gui::Instant now = cx.now();
  auto raw = Anim::keyed(addon_key("addon-raw", slug), 0, widgets::Easing::linear(), window, cx);
  auto wide = Anim::keyed(addon_key("addon-w", slug), 280, {0.4f, 0, 0.2f, 1}, window, cx);
  auto colors = Anim::keyed(addon_key("addon-c", slug), 180, {0.25f, 0.1f, 0.25f, 1}, window, cx);
  auto label = Anim::keyed(addon_key("addon-l", slug), 200, {0.25f, 0.1f, 0.25f, 1}, window, cx);
  const bool pointer = raw.read().is_on();
  // Targets are set before the values are read below. A busy button closes its label even with the
  // pointer still on it, and opens again when the work ends if the pointer has stayed.
  for (const auto* a : {&wide, &colors, &label}) Anim::update_on(*a, pointer && !busy, cx);
  ButtonFrame frame{.pointer_anim = raw,
                    .pointer = pointer,
                    .busy = busy,
                    .widening = Anim::value(wide, window, cx),
                    .colors = Anim::value(colors, window, cx),
                    .label = Anim::value(label, window, cx)};
  auto& clock = window.keyed_state<LoadingClock>(addon_key("addon-clock", slug), [] { return LoadingClock{}; });
  // Must run before the pulse below, because step sets or clears busy_since.
  frame.paint = clock.step(busy, now, state, animations_off);
  if (busy && clock.busy_since && !animations_off) {
    const float phase = widgets::cycle_phase(now, *clock.busy_since, kPulseUs);
    frame.icon_pulse = kIconAlpha.sample(phase);
    frame.icon_scale = kIconScale.sample(phase);
  }
  frame.colors_on = colors.read().is_on();
  return frame;
}

// The paint values are copied into the callback, which runs when the scene is painted, after the
// ButtonFrame is gone.
qh_gui::Element busy_layer(const BusyPaint& paint) {
  return qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                        [paint](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) { paint_busy(paint, b, scene); })
      .absolute()
      .top(px(0))
      .left(px(0))
      .size_full();
}

// The label sliding in from 6 px to the right as it fades in.
qh_gui::Element action_label(const char* text, float shown, Color color) {
  // At shown 0.25 the label stands 4.5 px to the right of its resting place.
  return qh_gui::div()
      .flex_none()
      .relative()
      .left(px((1 - shown) * 6))
      .text_size(13)
      .font_weight(600)
      .line_height_px(17)
      .text_color(to_rgba(color))
      .child(qh_gui::text(text));
}

qh_gui::Element action_icon(const char* path, Color color, float scale) {
  return qh_gui::div()
      .flex_none()
      .relative()
      .flex_row()
      .items_center()
      .justify_center()
      .child(widgets::icon(path, 22, color).scale(scale));
}

// The button is pinned to the right edge and grows to the left over the card: with extra_width 100
// and widening 0.5 it is 98 wide. The label is always present; while closed it has zero alpha and
// the overflow is clipped.
qh_gui::Element action_button(const std::string& slug, const Look& look, const ButtonFrame& frame) {
  const float c = frame.colors;
  const Color base = widgets::mix_color(look.accent, palette::kWhite, c);
  const Color border = widgets::mix_color(look.border_rest, look.border_hover, c);
  const auto glow = fx::lerp_shadows({}, {{0, 6, 18, 0, look.glow}}, c);
  std::vector<widgets::Fill> layers{widgets::mix_color(palette::kWhite.at(0.04f), palette::kWhite.at(0), c)};
  // The gradient is not blended by c: it is there whole or not at all, while the border, glow,
  // text and flat fill change gradually.
  if (frame.colors_on) layers.emplace_back(look.hover);
  const char* icon = frame.pointer && !frame.busy ? look.hover_icon : look.icon;
  return qh_gui::div()
      .id(addon_key("addon-action", slug))
      .absolute()
      .top(px(0))
      .right(px(0))
      .size(px(48 + look.extra_width * frame.widening), px(48))
      .padding({0, 13, 0, 13})
      .flex_row()
      .items_center()
      .justify(qh_gui::Justify::End)
      .gap(8)
      .overflow_hidden()
      .no_wrap()
      .border(1, to_rgba(border))
      .rounded(12)
      .shadow(widgets::outer_shadows(glow))
      .child(fx::fx_canvas({.fills = std::move(layers), .radius = 12}))
      .child(busy_layer(frame.paint))
      .child(action_label(look.label, frame.label, base.at(base.alpha * frame.label)))
      .child(action_icon(icon, base.at(base.alpha * frame.icon_pulse), frame.icon_scale));
}

// What the pointer resting on the button tells: the last failure, or what a click does.
std::string tooltip_of(const qh_addons::service::AddonListEntry& entry, const state::addons::AddonsStore& store) {
  // The last failure takes the place of the usual hint for as long as the store keeps it.
  if (const auto e = store.errors.find(entry.addon.slug); e != store.errors.end()) return e->second;
  return entry.installed ? "Установлено — удалить" : "Скачать";
}

// The button taking clicks: the store runs the add-on's action.
qh_gui::Element clickable(qh_gui::Element button, std::string slug, std::string tip) {
  return widgets::with_tooltip(std::move(button)
                                   .cursor(qh_gui::Cursor::PointingHand)
                                   .on_click([slug = std::move(slug)](const qh_gui::MouseUpEvent&,
                                                                      qh_gui::EventContext& ecx) {
                                     // Keeps the click from also reaching elements behind the
                                     // button.
                                     ecx.stop_propagation();
                                     stores::Stores::get(ecx.app()).addons.update(
                                         ecx.app(), [&](state::addons::AddonsStore& a, auto& acx) {
                                           a.run_action(slug, acx);
                                         });
                                   }),
                               std::move(tip));
}

}  // namespace

// Recorded progress is checked first and means busy even at 0. It counts as active once the slug
// is downloading or the value is above 0: 0 without a download gives the waiting animation, 37
// gives a fill of 37 percent, and 130 is capped at 100. A removal without progress is busy but not
// active.
ActionState action_state(const state::addons::AddonsStore& store, const std::string& slug, bool installed) {
  const ActionKind busy_kind = installed ? ActionKind::Removing : ActionKind::Installing;
  if (const std::uint8_t* p = store.progress_of(slug)) {
    return {busy_kind, store.downloading.contains(slug) || *p > 0, std::min<std::uint8_t>(*p, 100)};
  }
  if (store.removing.contains(slug)) return {busy_kind, false, 0};
  return {installed ? ActionKind::Installed : ActionKind::Available, store.downloading.contains(slug), 0};
}

// Gives this frame's paint and carries the start times over to the next one. Waiting shows a
// repeating fill; active work shows the real percentage with a shine over it.
BusyPaint LoadingClock::step(bool busy, qh_gui::Instant now, const ActionState& state, bool animations_off) {
  if (!busy) {
    // Both start times are cleared, so the next action begins its cycles from phase 0 and with an
    // empty fill.
    busy_since.reset();
    progress_since.reset();
    fill.set_to(0, now, true);
    return {};
  }
  if (!busy_since) busy_since = now;
  const float wait_phase = widgets::cycle_phase(now, *busy_since, kPulseUs);
  if (state.active) {
    // On the first active frame the progress fill takes over the height the waiting fill has
    // reached and moves on from there. At phase 0.7 it starts full and sinks to, say, 5 percent
    // instead of jumping.
    if (!progress_since) {
      progress_since = now;
      fill.set_to(animations_off ? 0.0f : kWaitFill.sample(wait_phase), now, true);
    }
    fill.animate_to(static_cast<float>(state.percent) / 100.0f, now, animations_off);
    BusyPaint paint{.fill_fraction = fill.value_at(now), .fill_opacity = 1};
    if (!animations_off) {
      const float shine_phase = widgets::cycle_phase(now, *progress_since, kShineUs);
      paint.second_on = true;
      paint.second_fraction = kWaitFill.sample(shine_phase);
      paint.second_opacity = kShineAlpha.sample(shine_phase);
    }
    return paint;
  }
  // Without animations a waiting button gets the same default paint as an idle one; only real
  // progress is drawn.
  if (animations_off) return {};
  return {.fill_fraction = kWaitFill.sample(wait_phase), .fill_opacity = kWaitAlpha.sample(wait_phase)};
}

void paint_fill(qh_gui::Scene& scene, const qh_gui::Bounds& bounds, float fraction, float opacity,
                const FillColors& colors, float radius) {
  // A fraction that is not finite counts as 0, and the rest is held to 0..1.
  const float h = std::clamp(std::isfinite(fraction) ? fraction : 0.0f, 0.0f, 1.0f) * bounds.height;
  // Written as a negation so that a NaN opacity also stops here. A zero height leaves h at 0 and
  // returns too, which protects the division by the height below.
  if (!(opacity > 0) || h <= 0.01f) return;
  Color top = colors.top;
  Color bottom = colors.bottom;
  top.alpha *= opacity;
  bottom.alpha *= opacity;
  // The fill rises from the bottom: for height 48 and fraction 0.25 the clip is the lowest 12 px.
  // The quad keeps the full bounds so its rounded corners match the button's, and its gradient
  // starts at 0.75, right at the fill's upper edge.
  scene.push_clip({bounds.x, bounds.y + bounds.height - h, bounds.width, h});
  scene.push_quad({.bounds = bounds,
                   .background = fx::gradient_for_box(180, {top, 1 - h / bounds.height}, {bottom, 1}, bounds.width,
                                                      bounds.height),
                   .corner_radii = qh_gui::Corners::all(radius)});
  scene.pop_clip();
}

// The shine is painted after the progress fill, so it lies on top of it.
void paint_busy(const BusyPaint& paint, const qh_gui::Bounds& bounds, qh_gui::Scene& scene) {
  if (paint.fill_fraction > 0) {
    paint_fill(scene, bounds, paint.fill_fraction, paint.fill_opacity, kFillColors, paint.radius);
  }
  if (paint.second_on) {
    paint_fill(scene, bounds, paint.second_fraction, paint.second_opacity, kShineColors, paint.radius);
  }
}

// The outer box stays 48 by 48 whatever the button's width, so opening the label does not move the
// card's text.
qh_gui::Element action_area(const qh_addons::service::AddonListEntry& entry, qh_gui::Window& window, qh_gui::App& cx) {
  const std::string& slug = entry.addon.slug;
  const state::addons::AddonsStore& store = stores::Stores::get(cx).addons.read();
  const ActionState state = action_state(store, slug, entry.installed);
  const ButtonFrame frame = step_button(slug, state, window, cx);
  // Hover tracking stays on while the button is busy, so the pointer state is right when the work
  // ends.
  qh_gui::Element button = widgets::on_hover_anim(action_button(slug, look_of(state.kind), frame), frame.pointer_anim);
  // A busy button gets no click handler or tooltip, so a second action cannot be started from it.
  if (!frame.busy) button = clickable(std::move(button), slug, tooltip_of(entry, store));
  return qh_gui::div().flex_none().relative().size(px(48), px(48)).child(std::move(button));
}

}  // namespace qh_ui::modals::addons::action
