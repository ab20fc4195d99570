// The status halo: its pulse, its binding to the status store and the dot anchor.
#include "qh_ui/views/halo.hpp"

#include <chrono>

#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"

namespace qh_ui::views::halo {
namespace {

using qh_gui::px;

// One pulse lasts 2,000,000 microseconds; pulse_at reduces the elapsed time modulo this value.
constexpr std::uint64_t kPeriodUs = 2'000'000;
constexpr std::uint32_t kFramesPerSecond = 30;
constexpr float kRestSide = 20;
constexpr widgets::Easing kInOut{0.42f, 0, 0.58f, 1};

// The first and last keyframes are equal here and in pulse_opacity, so the wrap from the end of
// one period to the start of the next shows no jump.
const widgets::Keyframes& pulse_scale() {
  static const widgets::Keyframes k{{{0, 1.0f}, {0.5f, 1.6f}, {1.0f, 1.0f}}, kInOut};
  return k;
}
const widgets::Keyframes& pulse_opacity() {
  static const widgets::Keyframes k{{{0, 0.45f}, {0.5f, 0.9f}, {1.0f, 0.45f}}, kInOut};
  return k;
}

}  // namespace

DotAnchor DotAnchor::get_or_init(qh_gui::App& cx) {
  if (auto* anchor = cx.try_global<DotAnchor>()) return *anchor;
  // Both cells are behind shared pointers, so the copy kept as the global and the copies handed
  // out see each other's writes.
  DotAnchor fresh{std::make_shared<std::optional<qh_gui::Bounds>>(),
                  std::make_shared<std::optional<qh_gui::WeakEntity<HaloView>>>()};
  cx.set_global(fresh);
  return fresh;
}

void DotAnchor::record(qh_gui::App& cx, qh_gui::Bounds rect) {
  const DotAnchor anchor = get_or_init(cx);
  // An unchanged rectangle returns before the notify, so reporting the same place again costs no
  // redraw.
  if (*anchor.dot && **anchor.dot == rect) return;
  *anchor.dot = rect;
  if (*anchor.halo) (void)(*anchor.halo)->update(cx, [](HaloView&, qh_gui::Context<HaloView>& c) { c.notify(); });
}

// The modulo is done on integers, before the conversion to float, so a long uptime doesn't coarsen
// the phase. For 3,000,000 the rest is 1,000,000, t is 0.5, and the result is side 20 * 1.6 = 32
// with opacity 0.9.
HaloGlow pulse_at(std::uint64_t elapsed_us) {
  const float t = static_cast<float>(elapsed_us % kPeriodUs) / static_cast<float>(kPeriodUs);
  return {kRestSide * pulse_scale().sample(t), pulse_opacity().sample(t)};
}

qh_gui::Entity<HaloView> HaloView::open(qh_gui::Window&, qh_gui::App& cx) {
  const stores::Stores s = stores::Stores::get(cx);
  auto view = cx.new_entity<HaloView>([&](qh_gui::Context<HaloView>& vcx) {
    HaloView v;
    v.clock_subscription = vcx.observe(s.clock, [](HaloView& self, auto, qh_gui::Context<HaloView>& c) {
      if (self.started) c.notify();
    });
    v.status_subscription =
        vcx.observe(s.status, [](HaloView& self, auto, qh_gui::Context<HaloView>& c) { self.sync_with_status(c); });
    v.anchor = DotAnchor::get_or_init(cx);
    *v.anchor.halo = vcx.weak_entity();
    return v;
  });
  // The observers report later changes, so this first call picks up a server that is already
  // Online.
  view.update(cx, [](HaloView& v, qh_gui::Context<HaloView>& vcx) { v.sync_with_status(vcx); });
  return view;
}

void HaloView::sync_with_status(qh_gui::Context<HaloView>& cx) {
  qh_gui::App& app = cx.app();
  const stores::Stores s = stores::Stores::get(app);
  const state::status::StatusStore& status = s.status.read();
  bool active = false;
  if (status.server.tag != state::status::ServerState::Tag::Online) {
    started.reset();
  } else {
    // The start time is kept while the server stays Online, so further status changes don't
    // restart the pulse.
    if (!started) started = app.now();
    // This decides just whether the clock has to tick; a halo that isn't active is still drawn
    // while `started` is set.
    active = status.active && !app.reduced_motion();
  }
  s.clock.update(app, [&](clock::AnimClock& c, qh_gui::Context<clock::AnimClock>& ccx) {
    c.set_active(kClockKey, active, kFramesPerSecond, ccx);
  });
  cx.notify();
}

qh_gui::Element HaloView::render(qh_gui::Window&, qh_gui::Context<HaloView>& cx) {
  qh_gui::Element root = qh_gui::div().absolute().top(px(0)).left(px(0)).size_full();
  const std::optional<qh_gui::Bounds>& dot = *anchor.dot;
  if (!started || !dot) return root;
  qh_gui::App& app = cx.app();
  HaloGlow glow{kRestSide, 1.0f};
  if (!app.reduced_motion()) {
    const qh_gui::Instant now = app.now();
    // A negative difference would turn into a huge number in the unsigned cast below, hence the
    // zero.
    const auto elapsed = now > *started ? now - *started : qh_gui::Duration::zero();
    glow = pulse_at(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
  }
  const float l = glow.side;
  return root.child(widgets::asset_image("fx/status-halo.png")
                        .id("status-halo")
                        .absolute()
                        .left(px(dot->x + dot->width / 2 - l / 2))
                        .top(px(dot->y + dot->height / 2 - l / 2))
                        .size(px(l), px(l))
                        .opacity(glow.opacity));
}

}  // namespace qh_ui::views::halo
