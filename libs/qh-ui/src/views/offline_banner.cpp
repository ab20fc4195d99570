// The offline banner: the pill, its countdown ring and the card it unfolds.
#include "qh_ui/views/offline_banner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>

#include "qh_ui/stores.hpp"
#include "qh_ui/views/background.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::views::offline_banner {
namespace {

using qh_gui::ArcSize;
using qh_gui::ArcSweep;
using qh_gui::Point;
using qh_gui::px;
using widgets::Color;
using widgets::to_rgba;

constexpr auto kTickerInterval = std::chrono::nanoseconds(16'666'667);  // 60 frames a second
// An even pace, so that the ring does not speed up and slow down within each step of the
// countdown.
constexpr widgets::Easing kLinear{0, 0, 1, 1};
constexpr widgets::Easing kHover{0.25f, 0.1f, 0.25f, 1.0f};
constexpr float kSweepMs = 1000;
constexpr Color kTrack = palette::kDanger.at(0.22f);
constexpr Color kFill = palette::kDangerLight;

constexpr const char* kPillText = "Оффлайн режим — некоторые функции недоступны";
constexpr const char* kCardTexts[] = {
    "Не удалось установить соединение с серверами Quendarholm. Пока подключение отсутствует, часть функций "
    "временно недоступна: при первом запуске игра может не загрузиться, а обновления лаунчера — не установиться.",
    "Вероятно, на серверах ведутся технические работы. Лаунчер автоматически повторит попытку подключения — "
    "пожалуйста, подождите.",
};

// The point at angle t on the circle of radius r: t = 0 straight below the
// centre, growing clockwise on screen through the left side first.
Point on_circle(Point c, float r, float t) { return {c.x - r * std::sin(t), c.y + r * std::cos(t)}; }

// Made of two half circles, because an arc that ends where it starts does not determine a circle.
void add_circle(qh_gui::Path& path, Point c, float r) {
  path.move_to({c.x, c.y + r})
      .arc_to({c.x, c.y - r}, r, ArcSize::Small, ArcSweep::Clockwise)
      .arc_to({c.x, c.y + r}, r, ArcSize::Small, ArcSweep::Clockwise)
      .close();
}

void fill(qh_gui::Scene& scene, qh_gui::Path path, qh_gui::FillRule rule, Color color) {
  scene.push_path({.path = std::move(path), .rule = rule, .color = to_rgba(color)});
}

}  // namespace

// Both circles run the same way round, so the path has to be filled by the even-odd rule; the
// non-zero rule would fill the hole too.
qh_gui::Path ring_path(Point centre, float radius, float half_width) {
  qh_gui::Path path;
  add_circle(path, centre, radius + half_width);
  add_circle(path, centre, radius - half_width);
  return path;
}

// Draws the outer edge clockwise from the bottom, a round cap, the inner edge back the other way
// and a second cap. A fraction of 0.25 gives an angle of pi / 2, so the arc ends at the far left.
// A full turn would end where it starts, so the caller draws that with ring_path.
qh_gui::Path ring_arc_path(Point c, float radius, float hs, float fraction) {
  const float theta = 2 * std::numbers::pi_v<float> * fraction;
  qh_gui::Path path;
  // Below about 0.0016 of a turn the edges are too short to be worth tracing, and one dot as thick
  // as the ring stands at the middle of the arc.
  if (theta < 0.01f) {
    add_circle(path, on_circle(c, radius, theta / 2), hs);
    return path;
  }
  const float outer = radius + hs;
  const float inner = radius - hs;
  // Two arcs join the same two points, and past half a turn the longer one is wanted. The caps
  // always span half a circle and stay Small.
  const ArcSize size = theta > std::numbers::pi_v<float> ? ArcSize::Large : ArcSize::Small;
  path.move_to({c.x, c.y + outer})
      .arc_to(on_circle(c, outer, theta), outer, size, ArcSweep::Clockwise)
      .arc_to(on_circle(c, inner, theta), hs, ArcSize::Small, ArcSweep::Clockwise)
      .arc_to({c.x, c.y + inner}, inner, size, ArcSweep::CounterClockwise)
      .arc_to({c.x, c.y + outer}, hs, ArcSize::Small, ArcSweep::Clockwise)
      .close();
  return path;
}

void paint_countdown_ring(qh_gui::Scene& scene, qh_gui::Bounds b, float fraction) {
  // The ring is laid out on a width of 22 units and scaled to the real one. At 20 px a unit is
  // 0.91, so the radius is 8.2 and the outer edge, at 10.25 units, lies 9.3 from the centre and
  // stays inside.
  const float u = b.width / 22;
  const Point c{b.x + b.width / 2, b.y + b.height / 2};
  const float r = 9 * u;
  const float hs = 1.25f * u;
  // The faint track goes down first as a full ring, and the remaining share is painted over it.
  fill(scene, ring_path(c, r, hs), qh_gui::FillRule::EvenOdd, kTrack);
  if (fraction <= 0.0001f) return;
  // Close to a full turn the closed ring replaces the arc, whose two ends would meet.
  if (fraction >= 0.9999f) {
    fill(scene, ring_path(c, r, hs), qh_gui::FillRule::EvenOdd, kFill);
  } else {
    fill(scene, ring_arc_path(c, r, hs, fraction), qh_gui::FillRule::NonZero, kFill);
  }
}

qh_gui::Entity<OfflineBannerView> OfflineBannerView::open(qh_gui::Window&, qh_gui::App& cx) {
  const auto offline = stores::Stores::get(cx).offline;
  return cx.new_entity<OfflineBannerView>([&](qh_gui::Context<OfflineBannerView>& vcx) {
    OfflineBannerView v{.countdown = widgets::Anim::make(kLinear, kSweepMs, cx.now()), .store = offline};
    // All three are set so that the ring rests at full until the countdown begins.
    v.countdown.from = v.countdown.to = v.countdown.anchor = 1.0f;
    // The store is only observed for redraws; its values are read afresh in render.
    v.subscription = vcx.observe(offline, [](OfflineBannerView&, auto, auto& c) { c.notify(); });
    return v;
  });
}

namespace {

// The pill's and the card's dark red fills and the card's pale text.
constexpr Color kPillFill = Color::hex(0x1C1010);
constexpr Color kCardFill = Color::hex(0x160D0D);
constexpr Color kCardText = Color::hex(0xFCD6D6);

// Moves the ring towards the store's countdown (jumping there on the first
// frame) and keeps the redraw ticker while it moves; the ring's fraction now.
float step_countdown(OfflineBannerView& view, const state::offline::OfflineStore& s,
                     qh_gui::Context<OfflineBannerView>& cx) {
  qh_gui::App& app = cx.app();
  const qh_gui::Instant now = app.now();
  // Before the countdown starts the target is left alone, and the ring stays where it was.
  if (s.countdown_started) {
    // A ratio above 1 would ask for more than a full ring.
    const float fraction = std::min(s.ratio(), 1.0f);
    // `started` tells whether this offline spell has been drawn before. Later frames glide to the
    // new value, or get there as reduced motion asks; the first one sets it at once. render clears
    // the flag when the connection is back, so the next spell jumps again.
    if (view.started) {
      view.countdown.animate_to(fraction, now, app.reduced_motion());
    } else {
      view.countdown.set_to(fraction, now, true);
    }
  }
  view.started = true;
  // The ticker exists only while the ring moves, so a ring at rest causes no redraws of its own. A
  // ticker that is already running is kept and not started anew on each frame.
  if (!view.countdown.is_running(now)) {
    view.ticker.reset();
  } else if (!view.ticker) {
    // The weak handle lets the view go away while the ticker is still there.
    view.ticker = background::spawn_redraw_ticker(cx.weak_entity(), kTickerInterval, app);
  }
  return view.countdown.value_at(now);
}

// The countdown ring with the seconds left in its middle.
qh_gui::Element countdown_ring(float shown, const state::offline::OfflineStore& s) {
  qh_gui::Element digits = qh_gui::div()
                               .absolute()
                               .top(px(0))
                               .left(px(0))
                               .size_full()
                               .flex_row()
                               .items_center()
                               .justify_center()
                               .text_size(9)
                               .line_height_px(9)
                               .font_weight(600)
                               .text_color(to_rgba(palette::kDangerPale));
  // The number appears only once the countdown runs, since until then there are no seconds to
  // show.
  if (s.countdown_started) digits.child(qh_gui::text(std::to_string(s.seconds_left)).id("offline-seconds"));
  // The canvas is added before the digits, so they lie on top of the ring. `shown` is captured by
  // value because the painting happens after this function has returned.
  return qh_gui::div()
      .id("offline-ring")
      .relative()
      .size(px(20), px(20))
      .flex_none()
      .margin({px(0), px(0), px(0), px(2)})
      .child(qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                            [shown](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) {
                              paint_countdown_ring(scene, b, shown);
                            })
                 .absolute()
                 .top(px(0))
                 .left(px(0))
                 .size_full())
      .child(std::move(digits));
}

// Is 26 high and placed 1 px from the top, so it ends at 27 and leaves 6 px to the open card at
// 33. A change of height should be carried over to that offset in render.
qh_gui::Element pill(qh_gui::Element ring) {
  return qh_gui::div()
      .id("offline-banner")
      .flex_row()
      .h(px(26))
      .px_pad(14)
      .gap(8)
      .items_center()
      .justify_center()
      .rounded(8)
      .border(1, to_rgba(palette::kDanger.at(0.35f)))
      .bg(to_rgba(kPillFill.at(0.92f)))
      .shadow(widgets::outer_shadows({{0, 6, 20, 0, palette::kBlack.at(0.35f)}}))
      .text_size(12)
      .font_weight(500)
      .line_height_px(16)
      .text_color(to_rgba(palette::kDangerPale))
      .no_wrap()
      .child(widgets::icon("icons/wifi-off.svg", 16, palette::kDangerLight))
      .child(qh_gui::div().flex_none().child(qh_gui::text(kPillText)))
      .child(std::move(ring));
}

// The card of explanations, faded in by `open`.
qh_gui::Element details_card(float open) {
  qh_gui::Element card = qh_gui::div()
                             .id("offline-details")
                             .w(px(430))
                             .padding({12, 15, 12, 15})
                             .rounded(10)
                             .border(1, to_rgba(palette::kDanger.at(0.28f)))
                             .bg(to_rgba(kCardFill.at(0.97f)))
                             .shadow(widgets::outer_shadows({{0, 12, 32, 0, palette::kBlack.at(0.45f)}}))
                             .text_size(12)
                             .font_weight(400)
                             .line_height(1.55f)
                             .text_color(to_rgba(kCardText.at(0.88f)))
                             .opacity(open)
                             .flex_col()
                             .gap(8);
  // Each text gets a block of its own, so that the card's gap separates the paragraphs.
  for (const char* t : kCardTexts) card.child(qh_gui::div().child(qh_gui::text(t)));
  return card;
}

// `e` centred across the window's width, `top` px below its top.
qh_gui::Element centred_at(float top, qh_gui::Element e) {
  // A row across the full width does the centring, so the width of `e` need not be known
  // beforehand.
  return qh_gui::div()
      .absolute()
      .top(px(top))
      .left(px(0))
      .w(qh_gui::pct(100))
      .flex_row()
      .justify_center()
      .child(std::move(e));
}

}  // namespace

qh_gui::Element OfflineBannerView::render(qh_gui::Window& window, qh_gui::Context<OfflineBannerView>& cx) {
  qh_gui::App& app = cx.app();
  qh_gui::Element root = qh_gui::div().relative().size_full();
  const state::offline::OfflineStore& s = store.read();
  // Back online the view is an empty box. Clearing the flag and the ticker here makes the next
  // offline spell begin afresh and ends the redraws.
  if (!s.offline) {
    started = false;
    ticker.reset();
    return root;
  }
  const float shown = step_countdown(*this, s, cx);
  const auto hover = widgets::Anim::keyed("offline-banner", 220, kHover, window, app);
  // While reconnecting the card is held open whatever the pointer does; otherwise it follows the
  // hover of the pill.
  const float open = s.reconnecting ? 1.0f : widgets::Anim::value(hover, window, app);

  // The hover is tied to the pill only, so pointing at the card does not keep it open.
  root.child(centred_at(1, widgets::on_hover_anim(pill(countdown_ring(shown, s)), hover)));
  // The card slides down as it fades in: its top is at 29 with open = 0.5 and at 33 when fully
  // open. At 0 it is not built at all.
  if (open > 0) root.child(centred_at(33 - 8 * (1 - open), details_card(open)));
  return root;
}

}  // namespace qh_ui::views::offline_banner
