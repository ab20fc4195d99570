// The header: the logo with its glow, the support button and the three links.
#include "qh_ui/views/header.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <qh_gui/image.hpp>
#include <qh_gui/resample.hpp>
#include <qh_log/log.hpp>

#include "qh_ui/assets.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/images.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

#ifndef QH_TELEGRAM_LINK
#error "QH_TELEGRAM_LINK is set by the build (libs/qh-ui/CMakeLists.txt)"
#endif

namespace qh_ui::views::header {
namespace {

using qh_gui::px;
using widgets::Anim;
using widgets::Color;
using widgets::Fill;
using widgets::Gradient;
using widgets::mix_color;
using widgets::Shadow;
using widgets::to_rgba;

constexpr const char* kLogoAsset = "images/logo-full.png";

// Logo geometry, logical px.
constexpr float kLogoWidth = 248.96266f;
constexpr float kLogoHeight = 60.0f;
// The hover size is the logo's size times 1.05, which is what kGrowth gives at the end of the
// animation. Keep the three in step, or the logo jumps when logo_picture swaps to the hover
// bitmap.
constexpr float kHoverWidth = 261.4108f;
constexpr float kHoverHeight = 62.999996f;
// Half the logo's width and height. Logo and glow are both placed around this point, so they grow
// from the centre.
constexpr float kCentreX = 124.48133f;
constexpr float kCentreY = 30.0f;
// The glow picture reaches 40 px past the logo on each side: 248.96 + 80 and 60 + 80.
constexpr float kGlowWidth = 328.96265f;
constexpr float kGlowHeight = 140.0f;
constexpr float kGrowth = 0.04999995f;

constexpr widgets::Easing kLogoEase{0.25f, 0.1f, 0.25f, 1.0f};

// The header buttons' own tones: the muted red of Support and the wiki's cyan
// (the brands' colours are the palette's).
constexpr Color kSupportRed = Color::hex(0xb45050);
constexpr Color kSupportRedDeep = Color::hex(0x963c3c);
constexpr Color kSupportText = Color::hex(0xc08080);
constexpr Color kSupportTextHover = Color::hex(0xd09090);
constexpr Color kWikiCyan = Color::hex(0x06b6d4);

// Rounds to the nearest whole device pixel, with 1 as the least, so the resampler isn't asked for
// an empty picture. At scale 1.5 the logo's 248.96 becomes 373 and its 60 becomes 90.
int device_pixels(float logical, float scale) {
  return std::max(1, static_cast<int>(std::lround(logical * scale)));
}

Gradient diagonal(Color from, Color to) { return Gradient{135, {{from, 0}, {to, 1}}}; }

struct ButtonColors {
  std::vector<Fill> fills;
  Color border;
  Color text;
};

// `x` is the animation's current value and `hovered` is the state it is heading for. Colours that
// can be mixed fade with `x`; the Support gradient and the Telegram sheen switch at once with
// `hovered`.
ButtonColors colors_of(HeaderButtonKind kind, float x, bool hovered) {
  const Gradient sheen = diagonal(palette::kWhite.at(0.05f), palette::kWhite.at(0.02f));
  switch (kind) {
    case HeaderButtonKind::Support:
      return {{hovered ? diagonal(kSupportRed.at(0.35f), kSupportRedDeep.at(0.25f))
                       : diagonal(kSupportRed.at(0.20f), kSupportRedDeep.at(0.15f))},
              mix_color(kSupportRed.at(0.30f), kSupportRed.at(0.50f), x), mix_color(kSupportText, kSupportTextHover, x)};
    case HeaderButtonKind::Telegram: {
      std::vector<Fill> fills{mix_color(palette::kSurfaceSunken.at(0.45f), palette::kTelegram, x)};
      if (!hovered) fills.emplace_back(sheen);
      return {std::move(fills), palette::hover_border(palette::kTelegram, x),
              mix_color(palette::kText, palette::kWhite, x)};
    }
    case HeaderButtonKind::Wiki:
      return {{palette::kSurfaceSunken.at(0.45f), sheen}, palette::hover_border(kWikiCyan, x),
              mix_color(palette::kText, kWikiCyan, x)};
    // Discord leaves the switch and is handled by the code after it, which also gives the function
    // a return on the path past the switch.
    case HeaderButtonKind::Discord:
      break;
  }
  // The border takes the same mixed colour as the fill, so no separate edge shows during the fade.
  const Color discord = mix_color(palette::kDiscord, palette::kDiscordDark, x);
  return {{discord}, discord, palette::kWhite};
}

// Built once and used twice by header_button: through outer_shadows on the button itself, and as
// the full list on its fx canvas.
const std::vector<Shadow>& button_shadows() {
  static const std::vector<Shadow> shadows{{0, 2, 8, 0, palette::kBlack.at(0.20f)},
                                           {0, 1, 0, 0, palette::kWhite.at(0.05f), true}};
  return shadows;
}

// Awaits the decoding job, then hands its result to the view (if it is still there).
qh_gui::Task<void> load_logo(qh_gui::WeakEntity<HeaderView> self, qh_gui::App& cx,
                             qh_gui::Task<std::optional<LogoBitmaps>> job, float scale) {
  std::optional<LogoBitmaps> result = co_await job;
  (void)self.update(cx, [&](HeaderView& view, qh_gui::Context<HeaderView>& vcx) {
    // The scale travels with the result, so the view records the scale the bitmaps were made for,
    // even if the window's scale has changed in the meantime.
    view.set_logo(std::move(result), scale, vcx);
  });
}

// Uses the view's own decoder if one is set, else decode_logo. The decoding runs in the
// background, and load_logo brings the result back to the view through set_logo.
void start_logo_task(HeaderView& view, float scale, qh_gui::Context<HeaderView>& cx) {
  LogoDecoder decode = view.decode ? view.decode : LogoDecoder(decode_logo);
  // The closure owns its decoder and its scale, so the background job doesn't reach into the view.
  auto job = cx.app().background_spawn([decode = std::move(decode), scale] { return decode(scale); });
  view.logo_task = cx.app().spawn(load_logo(cx.weak_entity(), cx.app(), std::move(job), scale));
  // render compares this with the window's scale, so frames drawn while the job runs don't start a
  // second one.
  view.logo_task_scale = scale;
}

// The logo element: the bitmap for a resting animation, else a scaled picture.
qh_gui::Element logo_picture(const HeaderView& view, float o, float u) {
  qh_gui::Element picture;
  float w = kLogoWidth * u;
  float h = kLogoHeight * u;
  // `o` is the hover progress. Above 0.999 it counts as finished, so the sharp hover bitmap is
  // used without waiting for an exact 1.
  if (view.logo && (o > 0.999f || o <= 0)) {
    const auto& bitmap = o > 0.999f ? view.logo_hover : view.logo;
    picture = qh_gui::img(bitmap);
    // The size comes from the bitmap and not from the constants, so one bitmap pixel covers one
    // device pixel. At scale 1.5 the resting bitmap is 373 pixels wide and is drawn at 373 / 1.5 =
    // 248.67, not 248.96, which would blur it.
    w = static_cast<float>(bitmap->width()) / view.logo_scale;
    h = static_cast<float>(bitmap->height()) / view.logo_scale;
  } else if (view.logo) {
    // While the animation runs, the resting bitmap is stretched to the current size; resampling
    // for each frame would be needed otherwise.
    picture = qh_gui::img(view.logo);
  } else {
    // Until the first decode is done, or if it failed, the asset itself is drawn at the same place
    // and size.
    picture = widgets::asset_image(kLogoAsset);
  }
  return qh_gui::div()
      .id("brand-logo")
      .absolute()
      .size(px(w), px(h))
      .left(px(kCentreX - w / 2))
      .top(px(kCentreY - h / 2))
      .child(std::move(picture).fit(qh_gui::ObjectFit::Fill).size_full());
}

}  // namespace

HeaderLinks HeaderLinks::built_in() { return {QH_TELEGRAM_LINK, QH_WIKI_LINK, QH_DISCORD_LINK}; }

// A HeaderLinks global, if one is set, replaces all three built-in links together.
HeaderLinks HeaderLinks::current(qh_gui::App& cx) {
  if (const auto* set = cx.try_global<HeaderLinks>()) return *set;
  return built_in();
}

HeaderView HeaderView::make() { return HeaderView{}; }

// Decodes once and resamples twice from the full picture, so the hover bitmap isn't an enlarged
// copy of the resting one. Bytes that don't decode give nullopt, which set_logo turns into the
// failed state.
std::optional<LogoBitmaps> decode_logo_bytes(std::span<const std::uint8_t> bytes, float scale) {
  auto pixels = qh_gui::decode_image(bytes);
  if (!pixels) return std::nullopt;
  // The decoder's pixels are premultiplied, which is what the resampler and the renderer take.
  auto rest = qh_gui::resample_lanczos3(*pixels, device_pixels(kLogoWidth, scale), device_pixels(kLogoHeight, scale));
  auto hover =
      qh_gui::resample_lanczos3(*pixels, device_pixels(kHoverWidth, scale), device_pixels(kHoverHeight, scale));
  return LogoBitmaps{images::to_render_image(std::move(rest)), images::to_render_image(std::move(hover))};
}

std::optional<LogoBitmaps> decode_logo(float scale) {
  const auto file = assets::Assets::get(kLogoAsset);
  if (!file) return std::nullopt;
  return decode_logo_bytes(file->contents, scale);
}

// Ends the task for both outcomes. A success replaces the two bitmaps together; a failure leaves
// an older logo in place, with its own scale.
void HeaderView::set_logo(std::optional<LogoBitmaps> result, float scale, qh_gui::Context<HeaderView>& cx) {
  logo_task = std::monostate{};
  if (result) {
    // The replaced bitmaps are kept in stale_images until the next render clears them. `logo` and
    // `logo_hover` are set as a pair, so testing one is enough.
    if (logo) {
      stale_images.push_back(std::move(logo));
      stale_images.push_back(std::move(logo_hover));
    }
    logo = std::move(result->rest);
    logo_hover = std::move(result->hover);
    logo_scale = scale;
  } else {
    qh_log::error("[UI] Failed to decode {}", kLogoAsset);
    // Remembers the failure together with its scale. With a plain monostate, render would start
    // the same decode again on the next frame; this way a new attempt waits for another scale.
    logo_task = LogoFailed{};
    logo_task_scale = scale;
  }
  cx.notify();
}

// The request runs in a detached task, so the click handler returns without waiting for the core.
void HeaderView::open_link(const std::string& link, qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Redirect);
  auto core = stores::Stores::get(cx).core;
  cx.spawn([core, link](qh_gui::App& app) -> qh_gui::Task<void> {
      // Whether a browser opened is the core's to log; the player sees nothing more.
      (void)co_await stores::await_core(app, core->open_external(link));
    }).detach();
}

// Support opens as an overlay inside the launcher: this changes the overlay store and leaves the
// drawing to whoever observes it.
void HeaderView::open_support(qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).overlay.update(cx, [](state::overlay::OverlayStore& s, auto& ocx) {
    s.open_overlay(state::overlay::Overlay::Support, ocx);
  });
}

qh_gui::Element header_button(std::string id, HeaderButtonKind kind, std::string label, std::string icon_path,
                              qh_gui::Window& window, qh_gui::App& cx) {
  // The id is the key under which the animation survives from frame to frame, so it has to be
  // stable and unique among the buttons. It is read here before it is moved into the element
  // below.
  auto hover = Anim::keyed(id, widgets::kButtonHoverMs, widgets::kButtonEase, window, cx);
  const float x = Anim::value(hover, window, cx);
  const ButtonColors look = colors_of(kind, x, hover.read().is_on());
  qh_gui::Element button = qh_gui::div()
                               .id(std::move(id))
                               .relative()
                               .flex_row()
                               .items_center()
                               .gap(6)
                               .flex_none()
                               .padding({10, 16, 10, 16})
                               .border(1, to_rgba(look.border))
                               .rounded(10)
                               .shadow(widgets::outer_shadows(button_shadows()))
                               .text_size(12)
                               .font_weight(500)
                               .line_height_px(16)
                               .text_color(to_rgba(look.text))
                               .cursor(qh_gui::Cursor::PointingHand)
                               .child(fx::fx_canvas({.fills = look.fills, .shadows = button_shadows(), .radius = 10}))
                               .child(widgets::icon(std::move(icon_path), 16, look.text))
                               // The widths are fixed: a label measured a fraction of a pixel
                               // wider than its room stays on one line.
                               .child(qh_gui::text(std::move(label)).no_wrap());
  // Ties the pointer to the same animation whose value coloured this frame, so a hover shows in
  // the frames that follow.
  return widgets::on_hover_anim(std::move(button), hover);
}

namespace {

// The logo with its glow, which grows and turns to the hover glow under the
// pointer.
qh_gui::Element logo_box(HeaderView& view, qh_gui::Window& window, qh_gui::App& app) {
  // `o` runs from 0 at rest to 1 under the pointer, and `u` from 1 to 1.05 with it. Both glows and
  // the picture take these same values, so they grow together.
  auto logo_anim = Anim::keyed("brand-logo", 300, kLogoEase, window, app);
  const float o = Anim::value(logo_anim, window, app);
  const float u = 1 + kGrowth * o;
  const float glow_w = kGlowWidth * u;
  const float glow_h = kGlowHeight * u;
  // Centres a glow on the logo. At rest its left edge is 124.48 - 164.48 = -40, so it reaches
  // outside the box without changing the header's layout.
  const auto glow = [&](const char* path, const char* id, float opacity) {
    return widgets::asset_image(path)
        .id(id)
        .fit(qh_gui::ObjectFit::Fill)
        .absolute()
        .size(px(glow_w), px(glow_h))
        .left(px(kCentreX - glow_w / 2))
        .top(px(kCentreY - glow_h / 2))
        .opacity(opacity);
  };
  qh_gui::Element box = qh_gui::div().id("logo-box").relative().size(px(kLogoWidth), px(kLogoHeight)).flex_none();
  // The two glows cross-fade with opacities that add up to 1, for example 0.75 and 0.25 at `o` =
  // 0.25. At either end one of them has nothing to show and is left out.
  if (o < 0.999f) box.child(glow("fx/logo-full-glow.png", "brand-logo-glow", 1 - o));
  if (o > 0) box.child(glow("fx/logo-full-glow-hover.png", "brand-logo-glow-hover", o));
  // The hover listener sits on the picture and not on the box or the glows, so the glow's wide
  // margin doesn't set off the animation.
  return std::move(box).child(widgets::on_hover_anim(logo_picture(view, o, u), logo_anim));
}

qh_gui::Element header_buttons(qh_gui::Window& window, qh_gui::App& app) {
  const HeaderLinks links = HeaderLinks::current(app);
  // Each handler owns its copy of the link, because `links` is gone by the time a click arrives.
  const auto link_click = [](std::string link) {
    return [link = std::move(link)](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { HeaderView::open_link(link, e.app()); };
  };
  return qh_gui::div()
          .id("header-buttons")
          .flex_row()
          .gap(8)
          .flex_none()
          .child(header_button("support-btn", HeaderButtonKind::Support, "Проблемы с лаунчером?", "icons/wrench.svg",
                               window, app)
                     .w(px(199))
                     .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { HeaderView::open_support(e.app()); }))
          .child(header_button("social-telegram", HeaderButtonKind::Telegram, "Telegram", "icons/telegram.svg", window,
                               app)
                     .w(px(108))
                     .on_click(link_click(links.telegram)))
          .child(header_button("social-wiki", HeaderButtonKind::Wiki, "Wiki", "icons/wiki.svg", window, app)
                     .w(px(80))
                     .on_click(link_click(links.wiki)))
          .child(header_button("social-discord", HeaderButtonKind::Discord, "Discord", "icons/discord.svg", window, app)
                     .w(px(99))
                     .on_click(link_click(links.discord)));
}

}  // namespace

qh_gui::Element HeaderView::render(qh_gui::Window& window, qh_gui::Context<HeaderView>& cx) {
  stale_images.clear();  // nothing draws them any more
  const float scale = window.scale_factor();
  // An exact comparison is right here, since logo_scale is a stored copy of an earlier
  // scale_factor. Another scale asks for new bitmaps, while the old ones go on being drawn.
  const bool wants_logo = !logo || logo_scale != scale;
  // A running task or a recorded failure blocks a new start for its own scale; a changed scale
  // lifts the block.
  const bool no_task_for_scale = std::holds_alternative<std::monostate>(logo_task) || logo_task_scale != scale;
  if (wants_logo && no_task_for_scale) start_logo_task(*this, scale, cx);

  qh_gui::App& app = cx.app();
  return qh_gui::div()
      .id("header")
      .relative()
      .size_full()
      .flex_row()
      .items_center()
      .justify_between()
      .child(logo_box(*this, window, app))
      .child(header_buttons(window, app));
}


}  // namespace qh_ui::views::header
