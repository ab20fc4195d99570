// The add-on action button.
#include "qh_ui/modals/addons_action.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qh_ui/fx.hpp"
#include "qh_ui/modals/addons.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"

namespace qh_ui::modals::addons::action {
namespace {

using qh_gui::px;
using widgets::Anim;
using widgets::Color;
using widgets::Gradient;
using widgets::Keyframes;
using widgets::to_rgba;

constexpr widgets::Easing kInOut{0.42f, 0, 0.58f, 1};
constexpr std::uint64_t kPulseUs = 1'200'000;
constexpr std::uint64_t kShineUs = 1'400'000;

const Keyframes kIconAlpha{{{0, 0.55f}, {0.5f, 1.0f}, {1.0f, 0.55f}}, kInOut};
const Keyframes kIconScale{{{0, 0.9f}, {0.5f, 1.0f}, {1.0f, 0.9f}}, kInOut};
const Keyframes kWaitFill{{{0, 0.0f}, {0.7f, 1.0f}, {1.0f, 1.0f}}, kInOut};
const Keyframes kWaitAlpha{{{0, 1.0f}, {0.7f, 1.0f}, {1.0f, 0.0f}}, kInOut};
const Keyframes kShineAlpha{{{0, 0.45f}, {0.7f, 0.45f}, {1.0f, 0.0f}}, kInOut};

struct Look {
  Color accent;
  Color border_rest;
  Color border_hover;
  Gradient hover;
  Color glow;
  float extra_width;
  const char* label;
  const char* icon;
};

Look look_of(ActionKind kind) {
  if (kind == ActionKind::Installed || kind == ActionKind::Removing) {
    return {Color::hex(0x22c55e),
            Color::hex(0x22c55e, 0.35f),
            Color::hex(0xef4444, 0.6f),
            Gradient{135, {{Color::hex(0xef4444, 0.92f), 0}, {Color::hex(0xdc2626, 0.92f), 1}}},
            Color::hex(0xef4444, 0.3f),
            92,
            "Удалить",
            "icons/check.svg"};
  }
  return {Color::hex(0xf97316),
          Color::hex(0xf97316, 0.35f),
          Color::hex(0xf97316),
          Gradient{135, {{Color::hex(0xf97316, 0.92f), 0}, {Color::hex(0xea580c, 0.92f), 1}}},
          Color::hex(0xf97316, 0.3f),
          100,
          "Скачать",
          "icons/plus.svg"};
}

}  // namespace

ActionState action_state(const state::addons::AddonsStore& store, const std::string& slug, bool installed) {
  const ActionKind busy_kind = installed ? ActionKind::Removing : ActionKind::Installing;
  if (const std::uint8_t* p = store.progress_of(slug)) {
    return {busy_kind, store.downloading.contains(slug) || *p > 0, std::min<std::uint8_t>(*p, 100)};
  }
  if (store.removing.contains(slug)) return {busy_kind, false, 0};
  return {installed ? ActionKind::Installed : ActionKind::Available, store.downloading.contains(slug), 0};
}

BusyPaint LoadingClock::step(bool busy, qh_gui::Instant now, const ActionState& state, bool animations_off) {
  if (!busy) {
    busy_since.reset();
    progress_since.reset();
    fill.set_to(0, now, true);
    return {};
  }
  if (!busy_since) busy_since = now;
  const float wait_phase = widgets::cycle_phase(now, *busy_since, kPulseUs);
  if (state.active) {
    if (!progress_since) {
      progress_since = now;
      fill.set_to(animations_off ? 0.0f : kWaitFill.sample(wait_phase), now, true);
    }
    fill.animate_to(static_cast<float>(state.percent) / 100.0f, now, animations_off);
    BusyPaint paint{.fill_fraction = fill.value_at(now), .fill_opacity = 1};
    if (!animations_off) {
      const float shine_phase = widgets::cycle_phase(now, *progress_since, kShineUs);
      paint.second_on = 1;
      paint.second_fraction = kWaitFill.sample(shine_phase);
      paint.second_opacity = kShineAlpha.sample(shine_phase);
    }
    return paint;
  }
  if (animations_off) return {};
  return {.fill_fraction = kWaitFill.sample(wait_phase), .fill_opacity = kWaitAlpha.sample(wait_phase)};
}

void paint_fill(qh_gui::Scene& scene, const qh_gui::Bounds& bounds, float fraction, float opacity,
                const FillColors& colors, float radius) {
  const float h = std::clamp(std::isfinite(fraction) ? fraction : 0.0f, 0.0f, 1.0f) * bounds.height;
  if (!(opacity > 0) || h <= 0.01f) return;
  Color top = colors.top;
  Color bottom = colors.bottom;
  top.alpha *= opacity;
  bottom.alpha *= opacity;
  scene.push_clip({bounds.x, bounds.y + bounds.height - h, bounds.width, h});
  scene.push_quad({.bounds = bounds,
                   .background = fx::gradient_for_box(180, {top, 1 - h / bounds.height}, {bottom, 1}, bounds.width,
                                                      bounds.height),
                   .corner_radii = qh_gui::Corners::all(radius)});
  scene.pop_clip();
}

void paint_busy(const BusyPaint& paint, const qh_gui::Bounds& bounds, qh_gui::Scene& scene) {
  if (paint.fill_fraction > 0) {
    paint_fill(scene, bounds, paint.fill_fraction, paint.fill_opacity, kFillColors, paint.radius);
  }
  if (paint.second_on != 0) {
    paint_fill(scene, bounds, paint.second_fraction, paint.second_opacity, kShineColors, paint.radius);
  }
}

qh_gui::Element action_area(const qh_addons::service::AddonListEntry& entry, qh_gui::Window& window, qh_gui::App& cx) {
  const std::string& slug = entry.addon.slug;
  const stores::Stores s = stores::Stores::get(cx);
  const state::addons::AddonsStore& store = s.addons.read();
  const ActionState state = action_state(store, slug, entry.installed);
  const bool busy = state.busy();
  const Look look = look_of(state.kind);
  const bool animations_off = cx.reduced_motion();
  const qh_gui::Instant now = cx.now();

  auto raw = Anim::keyed(addon_key("addon-raw", slug), 0, widgets::Easing::linear(), window, cx);
  auto wide = Anim::keyed(addon_key("addon-w", slug), 280, {0.4f, 0, 0.2f, 1}, window, cx);
  auto colors = Anim::keyed(addon_key("addon-c", slug), 180, {0.25f, 0.1f, 0.25f, 1}, window, cx);
  auto label = Anim::keyed(addon_key("addon-l", slug), 200, {0.25f, 0.1f, 0.25f, 1}, window, cx);
  const bool pointer = raw.read().is_on();
  const bool lit = pointer && !busy;
  for (const auto* a : {&wide, &colors, &label}) Anim::update_on(*a, lit, cx);
  const float w = Anim::value(wide, window, cx);
  const float c = Anim::value(colors, window, cx);
  const float l = Anim::value(label, window, cx);

  const Color base = widgets::mix_color(look.accent, Color::hex(0xffffff), c);
  const Color border = widgets::mix_color(look.border_rest, look.border_hover, c);
  const auto glow = fx::lerp_shadows({}, {{0, 6, 18, 0, look.glow}}, c);

  auto& clock = window.keyed_state<LoadingClock>(addon_key("addon-clock", slug), [] { return LoadingClock{}; });
  const BusyPaint paint = clock.step(busy, now, state, animations_off);

  float icon_alpha = base.alpha;
  float icon_scale = 1;
  if (busy && clock.busy_since && !animations_off) {
    const float phase = widgets::cycle_phase(now, *clock.busy_since, kPulseUs);
    icon_alpha *= kIconAlpha.sample(phase);
    icon_scale = kIconScale.sample(phase);
  }
  Color icon_color = base;
  icon_color.alpha = icon_alpha;
  Color label_color = base;
  label_color.alpha *= l;
  const char* icon = (look.icon == std::string_view("icons/check.svg") && pointer && !busy) ? "icons/x-thick.svg"
                                                                                              : look.icon;

  std::vector<widgets::Fill> layers{widgets::mix_color(Color::hex(0xffffff, 0.04f), Color::hex(0xffffff, 0), c)};
  if (colors.read().is_on()) layers.emplace_back(look.hover);

  qh_gui::Element button =
      qh_gui::div()
          .id(addon_key("addon-action", slug))
          .absolute()
          .top(px(0))
          .right(px(0))
          .size(px(48 + look.extra_width * w), px(48))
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
          .child(fx::fx_canvas(std::move(layers), {}, 12, 0, 1))
          .child(qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                                [paint](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) { paint_busy(paint, b, scene); })
                     .absolute()
                     .top(px(0))
                     .left(px(0))
                     .size_full())
          .child(qh_gui::div()
                     .flex_none()
                     .relative()
                     .left(px((1 - l) * 6))
                     .text_size(13)
                     .font_weight(600)
                     .line_height_px(17)
                     .text_color(to_rgba(label_color))
                     .child(qh_gui::text(look.label)))
          .child(qh_gui::div()
                     .flex_none()
                     .relative()
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .child(widgets::icon(icon, 22, icon_color).scale(icon_scale)));
  button = widgets::on_hover_anim(std::move(button), raw);
  if (!busy) {
    std::string tip = entry.installed ? "Установлено — удалить" : "Скачать";
    if (const auto e = store.errors.find(slug); e != store.errors.end()) tip = e->second;
    button = widgets::with_tooltip(std::move(button)
                                       .cursor(qh_gui::Cursor::PointingHand)
                                       .on_click([slug](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) {
                                         ecx.stop_propagation();
                                         stores::Stores::get(ecx.app()).addons.update(
                                             ecx.app(), [&](state::addons::AddonsStore& a, auto& acx) {
                                               a.run_action(slug, acx);
                                             });
                                       }),
                                   std::move(tip));
  }
  return qh_gui::div().flex_none().relative().size(px(48), px(48)).child(std::move(button));
}

}  // namespace qh_ui::modals::addons::action
