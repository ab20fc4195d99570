// The lower half of the play panel: the Play button with its sheen and the
// launch progress, the three tiles and the server status card.
#include <algorithm>
#include <any>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "qh_ui/fx.hpp"
#include "qh_ui/modals/progress_paint.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/footer.hpp"
#include "qh_ui/views/halo.hpp"
#include "qh_ui/views/play.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::views::play {
namespace {

using qh_gui::px;
using widgets::Color;
using widgets::GradientStop;
using widgets::Shadow;
using widgets::TileLayout;
using widgets::TileTone;
using widgets::to_rgba;

// Shared by the button's box, its painted fill and the overlay, so that the sheen, progress and
// fade keep to the same rounded corners.
constexpr float kRadius = 14;

// Clear at both ends and brightest in the middle, so the moving band has no hard edge.
constexpr std::array kSheen{GradientStop{palette::kWhite.at(0.0f), 0.0f},
                            GradientStop{palette::kWhite.at(0.2f), 0.5f},
                            GradientStop{palette::kWhite.at(0.0f), 1.0f}};
constexpr std::array kProgress{GradientStop{palette::kAccent, 0.0f}, GradientStop{palette::kAccentLight, 1.0f}};

// Both states list the same two shadows in the same order and differ only in offset, blur and
// strength, which gives the shadow tween matching pairs to blend.
std::vector<Shadow> idle_shadows(bool hovered) {
  if (hovered) return {{0, 12, 28, 0, palette::kAccent.at(0.5f)}, {0, 1, 0, 0, palette::kWhite.at(0.3f), true}};
  return {{0, 4, 20, 0, palette::kAccent.at(0.4f)}, {0, 1, 0, 0, palette::kWhite.at(0.2f), true}};
}

std::vector<GradientStop> orange_fill(bool hovered) {
  if (hovered) return {{palette::kAccentLight, 0}, {palette::kAccent, 0.5f}, {palette::kAccentDark, 1}};
  return {{palette::kAccent, 0}, {palette::kAccentDark, 0.5f}, {palette::kDangerDark, 1}};
}


}  // namespace

// Turns the launch state into a look without touching the panel. Running wins over busy, and busy
// over an add-on download, so with all three set the button shows the running look. `enabled`
// needs all three to be false.
PlayLook play_look(const PlayInputs& in) {
  PlayLook look;
  // Progress needs a busy launch that asks for it, and a running game hides it even if the busy
  // flag is still set.
  look.progress_shown = in.busy && in.show_progress && !in.running;
  look.enabled = !in.running && !in.busy && !in.addons_downloading;
  look.label = in.button_text;
  look.fill = orange_fill(in.hovered);
  if (in.running) {
    look.kind = PlayLook::Kind::Running;
    // Replaces the store's button text; the other states keep that text.
    look.label = "Игра запущена";
    look.fill = {{palette::kSuccess, 0}, {palette::kSuccessDark, 1}};
    look.shadows = {{0, 4, 15, 0, palette::kSuccess.at(0.4f)}};
    look.cursor = qh_gui::Cursor::NotAllowed;
  } else if (in.busy) {
    look.kind = PlayLook::Kind::Busy;
    look.shadows = {{0, 2, 8, 0, palette::kAccent.at(0.2f)}};
    look.opacity = 0.6f;
    look.cursor = qh_gui::Cursor::NotAllowed;
  } else if (in.addons_downloading) {
    look.kind = PlayLook::Kind::AddonsBusy;
    look.shadows = idle_shadows(in.hovered);
    look.opacity = 0.6f;
    // Still lifts and changes its shadow under the pointer, unlike the busy look, although the
    // button is disabled.
    look.lift = in.hovered ? 3 : 0;
    look.cursor = qh_gui::Cursor::NotAllowed;
  } else {
    look.kind = PlayLook::Kind::Idle;
    look.shadows = idle_shadows(in.hovered);
    look.lift = in.hovered ? 3 : 0;
  }
  return look;
}

// Paints over the button's fill in a fixed order: sheen, then progress, then the fade, which
// therefore dims the two before it. The label is a later child and is not covered.
void paint_play_overlay(const PlayOverlay& o, const qh_gui::Bounds& b, qh_gui::Scene& scene) {
  const auto radii = qh_gui::Corners::all(kRadius);
  if (o.sheen != 0) {
    // The band is as wide as the button and the position counts in button widths. On a 300 px
    // button, -1 puts it at -300 to 0 and 1 at 300 to 600, both out of sight, while 0 covers the
    // button exactly.
    const float start = b.x + o.sheen_position * b.width;
    modals::progress::paint_gradient_span(scene, b, radii, kSheen, start, start + b.width, b.x, b.x + b.width);
  }
  if (o.progress != 0) {
    // Darkens the whole button first, so that the unfilled part reads as the track.
    scene.push_quad({.bounds = b, .background = to_rgba(palette::kBlack.at(0.2f)), .corner_radii = radii});
    const float p = o.fraction >= 0 ? std::min(o.fraction, 1.0f) : 0.0f;  // NaN counts as 0
    const float f = p * b.width;
    // The gradient is stretched over the filled part only, so its light end stays at the moving
    // edge: a fraction of 0.25 on 300 px fills 75 px, from accent to light accent. An empty bar
    // paints no span.
    if (f > 0) modals::progress::paint_gradient_span(scene, b, radii, kProgress, b.x, b.x + f, b.x, b.x + f);
  }
  if (o.opacity < 1) {
    // Imitates opacity by laying the surface colour over the button: at 0.6 the cover has an alpha
    // of 0.4.
    scene.push_quad({.bounds = b, .background = to_rgba(palette::kSurfaceButton.at(1 - o.opacity)), .corner_radii = radii});
  }
}

// Maps the server's tag to a dot colour, a glow and a text. The player count matters only for kind
// 1; any value other than 1, 2 or 3 falls back to the checking look, which has no glow.
StatusLook status_look(std::uint32_t kind, std::uint32_t players) {
  switch (kind) {
    case 1:
      return {palette::kSuccess, {{0, 0, 12, 0, palette::kSuccess.at(0.6f)}}, std::to_string(players) + " чел."};
    case 2:
      return {palette::kDanger, {{0, 0, 8, 0, palette::kDanger.at(0.5f)}}, "Оффлайн"};
    case 3:
      return {palette::kDanger, {{0, 0, 8, 0, palette::kDanger.at(0.5f)}}, "Ошибка"};
    default:
      return {palette::kDim, {}, "Проверка..."};
  }
}

namespace {

// The button's label: the text over two faint copies of itself 1 and 2 px
// lower (its engraving), letter-spaced.
qh_gui::Element engraved_label(const std::string& text, Color colour, float opacity, qh_gui::Window& window) {
  qh_gui::Element label = qh_gui::div().relative();
  // The copies go in before the real text, so they lie beneath it. Their alpha follows the
  // button's opacity: at 0.6 the first has 0.06 and the second 0.021.
  for (int i = 1; i <= 2; ++i) {
    label.child(qh_gui::div()
                    .absolute()
                    .top(px(static_cast<float>(i)))
                    .left(px(0))
                    .text_color(to_rgba(palette::kBlack.at(opacity * (i == 1 ? 0.10f : 0.035f))))
                    .child(footer::letter_spaced_text(text, 16, 700, 0.5f, 21, window)));
  }
  // The real text is not absolute, so it alone gives the label its size.
  return std::move(label).child(qh_gui::div().relative().text_color(to_rgba(colour)).child(
      footer::letter_spaced_text(text, 16, 700, 0.5f, 21, window)));
}

// The play icon beside the label.
qh_gui::Element play_content(qh_gui::Element label, Color colour) {
  return qh_gui::div()
      .relative()
      .flex_none()
      .flex_row()
      .items_center()
      .gap(8)
      .margin({px(1), px(0), px(0), px(0)})
      .text_size(16)
      .font_weight(700)
      .line_height_px(21)
      .text_color(to_rgba(colour))
      .child(widgets::icon("icons/play.svg", 20, colour))
      .child(std::move(label));
}

qh_gui::Element overlay_canvas(const PlayOverlay& overlay) {
  // Nothing has to be measured beforehand, so the first callback is empty. The overlay is captured
  // by value because painting happens after this function has returned.
  return qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                        [overlay](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) {
                          paint_play_overlay(overlay, b, scene);
                        })
      .absolute()
      .top(px(0))
      .left(px(0))
      .size_full();
}

}  // namespace

// The play button's animations moved towards its look.
void PlayPanel::step_play_button(const PlayLook& look, float percent, qh_gui::Instant now, bool snap) {
  aim(play_lift, look.lift, now, snap);
  // The shadows run on a `ShadowTween` and do not go through `aim`, so its running state has to be
  // passed on to `animating` by hand.
  play_shadows.retarget(look.shadows, now, snap);
  if (play_shadows.anim.is_running(now)) animating = true;
  aim(play_opacity, look.opacity, now, snap);
  // Hovering sweeps the band from -1 to 1 and leaving sweeps it back. A disabled button snaps, as
  // its sheen is not painted and no visible sweep is needed.
  aim(sheen, play_hovered ? 1.0f : -1.0f, now, snap || !look.enabled);
  // `std::clamp` would let a NaN through, so a percentage that is not finite is replaced before
  // the clamp.
  if (!std::isfinite(percent)) percent = progress.to;  // keeps the previous target
  percent = std::clamp(percent, 0.0f, 100.0f);
  // Glides only if the bar was shown at the previous step and still is. A bar that has just
  // appeared jumps to its value instead of sliding from the last launch's.
  aim(progress, percent, now, snap || !(progress_shown && look.progress_shown));
  // Has to come after the line above, which still needs the previous step's value.
  progress_shown = look.progress_shown;
}

// Reads the stores, derives the look, moves the animations and only then samples them, all with
// one `now`, so that lift, shadows, overlay and label belong to the same moment.
qh_gui::Element PlayPanel::render_play_button(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx,
                                              qh_gui::Instant now, bool snap) {
  qh_gui::App& app = cx.app();
  const auto s = stores::Stores::get(app);
  const auto& launch = s.launch.read();
  const PlayLook look = play_look({.running = launch.state == state::launch::LaunchState::Running,
                                   .busy = launch.busy,
                                   .show_progress = launch.status.show_progress,
                                   .addons_downloading = s.addons.read().install_in_flight(),
                                   .hovered = play_hovered,
                                   .button_text = launch.status.button_text});
  // Must run before the values below are read; otherwise a snap would show one frame late.
  step_play_button(look, launch.status.progress, now, snap);

  const float o = play_opacity.value_at(now);
  // The sheen is switched off for a disabled button, whatever position its animation holds. The
  // fraction is the animated percentage divided by 100.
  const PlayOverlay overlay{.sheen = look.enabled ? 1u : 0u,
                            .sheen_position = sheen.value_at(now),
                            .progress = look.progress_shown ? 1u : 0u,
                            .fraction = progress.value_at(now) / 100,
                            .opacity = o};
  // White blended over the button's surface at the current opacity. The label and icon sit above
  // the overlay's fade, so they need this fading of their own.
  const Color k = widgets::composite_over(palette::kWhite, palette::kSurfaceButton, o);
  const std::vector<Shadow> shadows = play_shadows.current(now);
  // The hover listener holds the panel weakly, so it does not keep it alive; the result of the
  // update is deliberately dropped.
  auto weak = cx.weak_entity();
  return qh_gui::div()
      .id("play-btn")
      .relative()
      .lift(play_lift.value_at(now))
      .flex_none()
      .w(qh_gui::pct(100))
      .h(px(56))
      .flex_row()
      .items_center()
      .justify_center()
      .rounded(kRadius)
      .shadow(widgets::outer_shadows(scale_shadow_alpha(shadows, o)))
      .cursor(look.cursor)
      .child(fx::fx_canvas({.fills = {widgets::Gradient{135, look.fill}}, .shadows = shadows, .radius = kRadius}))
      .child(overlay_canvas(overlay))
      .child(play_content(engraved_label(look.label, k, o, window), k))
      .on_hover([weak](bool on, qh_gui::EventContext& e) {
        (void)weak.update(e.app(), [on](PlayPanel& p, qh_gui::Context<PlayPanel>& pcx) { p.set_play_hover(on, pcx); });
      })
      .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { play(e.app()); });
}

namespace {

// The status dot; where it lies is recorded for the halo drawn around it.
qh_gui::Element status_dot(Color colour, const std::vector<Shadow>& glow) {
  return qh_gui::div()
      .id("status-dot")
      .relative()
      .size(px(10), px(10))
      .flex_none()
      .rounded(9999)
      .bg(to_rgba(colour))
      .shadow(widgets::outer_shadows(glow))
      .child(qh_gui::canvas(
                 [](qh_gui::Bounds b, qh_gui::Window& w) {
                   // Recorded before painting, when the layout has settled the bounds. The canvas
                   // fills the dot, so its bounds are the dot's own; it paints nothing itself.
                   halo::DotAnchor::record(w.app(), b);
                   return std::any();
                 },
                 [](qh_gui::Bounds, std::any&, qh_gui::Scene&) {})
                 .absolute()
                 .top(px(0))
                 .left(px(0))
                 .size_full());
}

}  // namespace

qh_gui::Element PlayPanel::render_status(qh_gui::Context<PlayPanel>& cx, qh_gui::Instant now, bool snap) {
  const auto& server = stores::Stores::get(cx.app()).status.read().server;
  const StatusLook look = status_look(static_cast<std::uint32_t>(server.tag), server.players);
  // Colour and glow are retargeted on each render; an unchanged target leaves a running tween
  // alone, so calling this every frame does not restart it.
  dot_color.retarget(look.dot, now, snap);
  dot_glow.retarget(look.glow, now, snap);
  // Only raises the flag and never clears it, so other animations that have already set it are not
  // overruled.
  if (dot_color.anim.is_running(now) || dot_glow.anim.is_running(now)) animating = true;

  // Used twice below: the element takes the outer shadows, while the canvas gets the full list.
  const std::vector<Shadow> card_shadows{{0, 2, 8, 0, palette::kBlack.at(0.2f)},
                                         {0, 1, 0, 0, palette::kWhite.at(0.03f), true}};
  // The dot shows the tweened colour, whereas the text on the right takes the new state's colour
  // at once.
  qh_gui::Element dot = status_dot(dot_color.current(now), dot_glow.current(now));
  return qh_gui::div()
      .id("server-status")
      .relative()
      .flex_row()
      .justify_between()
      .items_center()
      .flex_none()
      .padding({16, 20, 16, 20})
      .border(1, to_rgba(palette::kBorder))
      .rounded(12)
      .shadow(widgets::outer_shadows(card_shadows))
      .child(fx::fx_canvas(
          {.fills = {widgets::Gradient{135, {{palette::kSurfacePanel.at(0.7f), 0}, {palette::kSurfaceDeep.at(0.75f), 1}}}},
           .shadows = card_shadows, .radius = 12, .outset = 1}))
      .child(qh_gui::div()
                 .relative()
                 .flex_row()
                 .items_center()
                 .gap(10)
                 .child(std::move(dot))
                 .child(qh_gui::div()
                            .text_size(14)
                            .line_height_px(18)
                            .text_color(to_rgba(palette::kMuted))
                            .child(qh_gui::text("Онлайн сервера"))))
      .child(qh_gui::div()
                 .id("server-status-value")
                 .relative()
                 .text_align(qh_gui::TextAlign::Right)
                 .text_size(14)
                 .font_weight(600)
                 .line_height_px(18)
                 .text_color(to_rgba(look.dot))
                 .child(qh_gui::text(look.value)));
}

// Both tiles grow from a basis of zero with no minimum width, so they share the row equally
// however long their labels are.
qh_gui::Element PlayPanel::render_tiles(qh_gui::Window& window, qh_gui::App& app) {
  return qh_gui::div()
      .id("play-tiles")
      .flex_row()
      .flex_none()
      .gap(10)
      .child(widgets::hover_icon_button("mods-folder-btn", "play-mods-btn-anim", TileLayout::Raised, TileTone::Accent,
                                            "Папка с модами", "icons/folder.svg", window, app)
                 .flex_1()
                 .basis(px(0))
                 .min_w(px(0))
                 .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { open_mods_folder(e.app()); }))
      .child(widgets::hover_icon_button("settings-btn", "play-settings-btn-anim", TileLayout::Raised, TileTone::Violet,
                                            "Настройки", "icons/settings.svg", window, app)
                 .flex_1()
                 .basis(px(0))
                 .min_w(px(0))
                 .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { open_settings(e.app()); }));
}

// Takes the full width and does not shrink, unlike the two tiles that share a row.
qh_gui::Element PlayPanel::render_addons(qh_gui::Window& window, qh_gui::App& app) {
  return widgets::hover_icon_button("addons-btn", "play-addons-btn-anim", TileLayout::Flat, TileTone::Accent,
                                    "Дополнения", "icons/layers.svg", window, app)
      .flex_none()
      .w(qh_gui::pct(100))
      .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { open_addons(e.app()); });
}

}  // namespace qh_ui::views::play
