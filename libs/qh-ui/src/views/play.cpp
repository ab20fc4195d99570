// The play panel: the nickname input and its binding to the account store,
// and the render of the card down to the account row (the Play button, tiles
// and status card are in play_button.cpp).
#include "qh_ui/views/play.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include <qh_base/unicode.hpp>
#include <qh_base/utf8.hpp>

#include "qh_ui/assets.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/images.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/footer.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::views::play {
namespace {

using qh_gui::px;
using widgets::Anim;
using widgets::Color;
using widgets::Gradient;
using widgets::Shadow;
using widgets::to_rgba;

// The four numbers are the control values of a cubic Bézier curve, in the order CSS uses for
// cubic-bezier().
constexpr widgets::Easing kStandard{0.4f, 0.0f, 0.2f, 1.0f};
// The same curve as the CSS keyword ease.
constexpr widgets::Easing kEase{0.25f, 0.1f, 0.25f, 1.0f};
// The nickname's selected text, the desktop's blue.
constexpr Color kSelectionBlue = Color::hex(0x1e90ff);
// The sign-in button's greys, at rest and hovered.
constexpr Color kSignInFrom = Color::hex(0x2F2F2F);
constexpr Color kSignInHoverFrom = Color::hex(0x3F3F3F);
constexpr Color kSignInHoverTo = Color::hex(0x2A2A2A);

// Four squares of 10 units with a gap of 1 unit fill the 21-unit view box: 10 + 1 + 10 = 21.
constexpr std::string_view kMicrosoftLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 21 21">)"
    R"(<rect x="0" y="0" width="10" height="10" fill="#F25022"/>)"
    R"(<rect x="11" y="0" width="10" height="10" fill="#7FBA00"/>)"
    R"(<rect x="0" y="11" width="10" height="10" fill="#00A4EF"/>)"
    R"(<rect x="11" y="11" width="10" height="10" fill="#FFB900"/></svg>)";

// The length limit is enforced through the edit predicate, so the panel does not trim the text
// itself when a change arrives.
qh_gui::Entity<qh_gui::TextInput> make_nickname_input(qh_gui::App& cx) {
  return cx.new_entity<qh_gui::TextInput>([](auto&) {
    qh_gui::TextInput input;
    input.set_placeholder(kNicknamePlaceholder);
    input.set_edit_predicate(nickname_fits);
    input.set_colors({.text = to_rgba(palette::kText),
                      .placeholder = to_rgba(palette::kDim),
                      .selection = to_rgba(kSelectionBlue),
                      .caret = to_rgba(palette::kText)});
    return input;
  });
}

// A missing name and an empty one both count as signed out. This does not tell "signed out" from
// "not known yet"; callers that care test account_known as well.
bool signed_in(const state::auth::AuthStore& auth) {
  const std::string* name = auth.account_name();
  return name != nullptr && !name->empty();
}

// The final true is set_to's snap argument, so the animation stands at start straight away instead
// of travelling there over ms.
Anim anim_at(widgets::Easing easing, float ms, float start, qh_gui::Instant now) {
  Anim a = Anim::make(easing, ms, now);
  a.set_to(start, now, true);
  return a;
}

// The picture of an SVG for the window's scale, made again only when the scale changed.
const std::shared_ptr<const qh_gui::RenderImage>& svg_picture(PictureCache& cache, std::span<const std::uint8_t> svg,
                                                                float size, float scale) {
  // Only the scale is compared, not the SVG or the size, so one cache must serve a single picture
  // at a single size. The separate filled flag means that a render which gave no picture is
  // remembered too, and is not tried again on every frame.
  if (!cache.filled || cache.scale != scale) {
    cache.image = images::render_svg(svg, size, size, scale);
    cache.filled = true;
    cache.scale = scale;
  }
  // The reference points into the cache and sees the next picture when the scale changes; copy the
  // pointer to keep this one.
  return cache.image;
}

// A view, not a copy: the text must outlive the span. The logo constant does, as it has static
// storage.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Wraps f as a hover handler. The element holds the panel weakly, so a handler does not keep the
// panel alive, and the result of the update is dropped because a panel that is gone has nothing
// left to change.
template <class F>
auto panel_handler(qh_gui::WeakEntity<PlayPanel> weak, F f) {
  return [weak, f = std::move(f)](bool on, qh_gui::EventContext& e) {
    (void)weak.update(e.app(), [&](PlayPanel& p, qh_gui::Context<PlayPanel>& pcx) { f(p, on, pcx); });
  };
}

}  // namespace

// The text fits when cutting it to the limit removes nothing, which shows as an unchanged byte
// count. The limit counts UTF-16 units, so a character outside the Basic Multilingual Plane, such
// as most emoji, uses two. Empty text fits.
bool nickname_fits(std::string_view text) {
  return qh_base::unicode::truncate_utf16(text, kNicknameMaxUnits).size() == text.size();
}

namespace {

// Every animation of the panel at rest where a fresh panel starts.
void start_animations(PlayPanel& panel, qh_gui::Instant now) {
  panel.play_shadows = ShadowTween::make(kStandard, 300, {{0, 4, 20, 0, palette::kAccent.at(0.4f)},
                                                          {0, 1, 0, 0, palette::kWhite.at(0.2f), true}},
                                        now);
  // An empty list: the dot has no glow until the tween is given another target.
  panel.dot_glow = ShadowTween::make(kEase, 300, {}, now);
  panel.skin_hover = anim_at(kStandard, 300, 0, now);
  panel.nickname_focus = anim_at(kStandard, 250, 0, now);
  panel.nickname_border = ColorTween::make(kStandard, 250, palette::kBorder, now);
  panel.sign_in_hover = anim_at(kStandard, 250, 0, now);
  panel.sign_in_lift = anim_at(kStandard, 250, 0, now);
  // Opacities rest at 1, unlike the hover and lift values that rest at 0; starting at 0 would make
  // the button fade in on the first frame.
  panel.sign_in_opacity = anim_at(kStandard, 250, 1, now);
  panel.sign_out_hover = anim_at(kEase, 200, 0, now);
  panel.play_lift = anim_at(kStandard, 300, 0, now);
  panel.play_opacity = anim_at(kStandard, 300, 1, now);
  panel.sheen = anim_at(kEase, 500, -1, now);
  panel.progress = anim_at(kEase, 300, 0, now);
  panel.dot_color = ColorTween::make(kEase, 300, palette::kDim, now);
}

// The nickname field's events and the stores the panel draws from.
void follow_stores(PlayPanel& panel, qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx) {
  const qh_gui::WindowHandle w = window.handle();
  const stores::Stores s = stores::Stores::get(cx.app());
  // Each subscription is stored in the panel, so it lives as long as the panel does. The callbacks
  // receive the panel as an argument and capture no reference to it, which matters because make()
  // returns the panel after this has run.
  panel.subscriptions.push_back(cx.subscribe_in<qh_gui::TextInputNotice>(
      w, panel.nickname_input,
      [](PlayPanel& p, auto, const qh_gui::TextInputNotice& e, qh_gui::Window&, qh_gui::Context<PlayPanel>& pcx) {
        p.on_nickname_event(e, pcx);
      }));
  // The input is brought in line with the store before the repaint is asked for, so the next frame
  // shows the new text and read-only state together with the new account row.
  panel.subscriptions.push_back(
      cx.observe_in(w, s.auth, [](PlayPanel& p, auto, qh_gui::Window& win, qh_gui::Context<PlayPanel>& pcx) {
        p.sync_nickname_input(win, pcx);
        pcx.notify();
      }));
  const auto repaint = [](PlayPanel&, auto, qh_gui::Window&, qh_gui::Context<PlayPanel>& pcx) { pcx.notify(); };
  panel.subscriptions.push_back(cx.observe_in(w, s.launch, repaint));
  panel.subscriptions.push_back(cx.observe_in(w, s.addons, repaint));
  panel.subscriptions.push_back(cx.observe_in(w, s.skin, repaint));
  panel.subscriptions.push_back(cx.observe_in(
      w, s.status, [](PlayPanel& p, auto, qh_gui::Window&, qh_gui::Context<PlayPanel>& pcx) { p.on_status_changed(pcx); }));
  // The clock store can change often; without the ticking test each change would redraw an idle
  // panel. step_spinner raises and lowers the flag.
  panel.subscriptions.push_back(
      cx.observe_in(w, s.clock, [](PlayPanel& p, auto, qh_gui::Window&, qh_gui::Context<PlayPanel>& pcx) {
        if (p.ticking) pcx.notify();
      }));
}

}  // namespace

PlayPanel PlayPanel::make(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx) {
  const qh_gui::Instant now = cx.app().now();
  // The empty animations are placeholders: start_animations must fill them before anything aims or
  // reads them.
  PlayPanel panel{.nickname_input = make_nickname_input(cx.app()),
                  .badge = {},
                  .microsoft_logo = {},
                  .face = {},
                  .play_shadows = {},
                  .dot_glow = {},
                  .skin_hover = {},
                  .nickname_focus = {},
                  .nickname_border = {},
                  .sign_in_hover = {},
                  .sign_in_lift = {},
                  .sign_in_opacity = {},
                  .sign_out_hover = {},
                  .play_lift = {},
                  .play_opacity = {},
                  .sheen = {},
                  .progress = {},
                  .dot_color = {},
                  .spinner_start = {},
                  .subscriptions = {}};
  start_animations(panel, now);
  follow_stores(panel, window, cx);
  // Observers report only later changes, so the nickname and the account state already in the
  // store are fetched once by hand.
  panel.sync_nickname_input(window, cx);
  return panel;
}

// Carries the auth store's state into the input. Each of the three steps compares the store with
// the value last applied, so the method can run on every auth notification and does nothing when
// its part has not changed.
void PlayPanel::sync_nickname_input(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx) {
  qh_gui::App& app = cx.app();
  const state::auth::AuthStore& auth = stores::Stores::get(app).auth.read();
  // Without this check a notification about something else, such as the start of a sign-in, would
  // set the text again while the user is typing.
  if (auth.nickname_revision != nickname_revision_seen) {
    nickname_revision_seen = auth.nickname_revision;
    // A copy, because the lambda moves the string into the input while the store has to keep its
    // own.
    std::string text = auth.nickname;
    nickname_input.update(app, [&](qh_gui::TextInput& input, auto& icx) {
      input.set_text(std::move(text));
      icx.notify();
    });
  }
  // A signed-in account fixes the name, so the field becomes read-only; signing out makes it
  // editable again.
  if (const bool disabled = signed_in(auth); disabled != nickname_disabled) {
    nickname_disabled = disabled;
    nickname_input.update(app, [&](qh_gui::TextInput& input, auto& icx) {
      input.set_read_only(disabled ? qh_gui::ReadOnly::Yes : qh_gui::ReadOnly::No);
      icx.notify();
    });
  }
  // A counter rather than a flag, so the same error raised twice asks for focus twice. With 2 seen
  // and 3 in the store, focus moves once, and later notifications that still carry 3 leave it
  // alone.
  if (auth.nickname_error_revision != focus_requests_seen) {
    focus_requests_seen = auth.nickname_error_revision;
    // The input may not have been drawn yet, so its focus handle is made sure of first. The handle
    // is taken out of the lambda so that window.focus runs after this update has ended, since the
    // focus listener works on the same input.
    const qh_gui::FocusHandle focus = nickname_input.update(app, [&](qh_gui::TextInput& input, auto&) {
      input.ensure_focus_handle(window);
      return input.focus_handle();
    });
    window.focus(focus);  // runs the input's focus listener when it was drawn already
    // Before the input's first frame no listener runs: its caret starts here.
    nickname_input.update(app, [&](qh_gui::TextInput& input, auto& icx) {
      // When the listener has already run, the flag is set and the input is not told of the same
      // focus a second time.
      if (!input.is_focused_flag()) input.focus_changed(true, app.now(), icx);
    });
  }
}

// The opposite direction to sync_nickname_input: what the user types goes from the input to the
// auth store.
void PlayPanel::on_nickname_event(const qh_gui::TextInputNotice& event, qh_gui::Context<PlayPanel>& cx) {
  using Kind = qh_gui::TextInputNotice::Kind;
  switch (event.kind) {
    case Kind::Changed: {
      // The text is read out before the store is updated, so the update works on its own string
      // and not on the input.
      std::string text = nickname_input.read().text();
      stores::Stores::get(cx.app()).auth.update(
          cx.app(), [&](state::auth::AuthStore& auth, auto& acx) { auth.set_nickname(std::move(text), acx); });
      break;
    }
    // Focus is not stored here. The repaint is enough, because step_account asks the window for
    // the focus and aims the border and glow from the answer.
    case Kind::FocusGained:
    case Kind::FocusLost:
      cx.notify();
      break;
    // Enter has no effect in this panel.
    case Kind::Enter:
      break;
  }
}

// Sets a target and records whether the animation still has way to go. Call it only between
// render's reset of animating and its frame request; a call outside that span would not get the
// frames it needs.
void PlayPanel::aim(Anim& anim, float target, qh_gui::Instant now, bool snap) {
  anim.set_to(target, now, snap);
  if (anim.is_running(now)) animating = true;
}

// Paints the title as a gradient by giving each character a run of its own, coloured for the place
// where the character stands.
qh_gui::Element PlayPanel::render_header(qh_gui::Window& window) {
  const std::string title = "Игра";
  std::vector<qh_gui::TextRun> runs;
  const qh_gui::FontDescriptor font{"Onest", 600, qh_gui::FontStyle::Normal};
  std::shared_ptr<qh_gui::TextSystem> fonts;
  if (auto* services = window.app().try_global<qh_gui::ElementServices>()) {
    fonts = std::dynamic_pointer_cast<qh_gui::TextSystem>(services->text);
  }
  if (fonts) {
    // Shaped with the same font, weight and size as the element below; otherwise the measured
    // positions would not match the drawn letters.
    const qh_gui::ShapedLine line = fonts->shape_line(title, 18, qh_gui::TextRun{.font = font});
    std::size_t start = 0;
    while (start < title.size()) {
      // Steps by whole characters, since run lengths are in bytes. Each letter of this title takes
      // two bytes in UTF-8, so the loop makes four runs of length 2, which together cover all 8
      // bytes.
      const std::size_t end = qh_base::next_char(title, start);
      // The middle of the character: one reaching from x = 10 to x = 20 takes the colour at 15.
      const float c = (line.x_for_index(start) + line.x_for_index(end)) / 2;
      runs.push_back({.length = end - start, .font = font, .color = to_rgba(title_color_at(c))});
      start = end;
    }
  } else {
    // With no text system to measure with, one run covers the whole title in the plain text
    // colour.
    runs.push_back({.length = title.size(), .font = font, .color = to_rgba(palette::kText)});
  }
  return qh_gui::div()
      .id("play-header")
      .flex_col()
      .flex_none()
      .margin({px(0), px(0), px(4), px(0)})
      .child(qh_gui::div()
                 .text_size(18)
                 .font_weight(600)
                 .line_height_px(22)
                 .margin({px(0), px(0), px(4), px(0)})
                 .child(qh_gui::styled_text(title, std::move(runs))))
      .child(qh_gui::div()
                 .text_size(13)
                 .line_height_px(17)
                 .text_color(to_rgba(palette::kDim))
                 .child(qh_gui::text("Введите никнейм и запускайте игру")));
}

qh_gui::Element PlayPanel::render_skin(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx, qh_gui::Instant now,
                                       bool snap) {
  aim(skin_hover, skin_hovered ? 1.0f : 0.0f, now, snap);
  const float h = skin_hover.value_at(now);
  // The scale factor runs from 1 at rest to 1.05 when fully hovered.
  const float m = 1 + 0.05f * h;

  const auto& skin = stores::Stores::get(cx.app()).skin.read();
  const float scale = window.scale_factor();
  // The face is converted again only for a new revision, a new window scale or a first picture;
  // other frames reuse the image.
  if (skin.face && (!face.image || face.stamp != skin.face_revision || face.scale != scale)) {
    qh_gui::Pixels pixels = face_pixels(*skin.face, scale);
    face.image = qh_gui::RenderImage::from_rgba(pixels.width, pixels.height, pixels.rgba);
    face.stamp = skin.face_revision;
    face.scale = scale;
  }

  const std::vector<Shadow> idle{{0, 4, 16, 0, palette::kBlack.at(0.3f)},
                                 {0, 1, 0, 0, palette::kWhite.at(0.05f), true}};
  const std::vector<Shadow> hover{{0, 8, 24, 0, palette::kBlack.at(0.4f)}, {0, 0, 20, 0, palette::kAccent.at(0.15f)}};
  const std::vector<Shadow> shadows = fx::scaled_shadows(fx::lerp_shadows(idle, hover, h), m);
  // The box grows about its centre. Fully hovered it is 80 * 1.05 = 84 px wide and is moved by (80
  // - 84) / 2 = -2 px on both axes. Border, radius and shadows take the same factor, so the
  // proportions hold.
  qh_gui::Element box =
      qh_gui::div()
          .id("player-skin")
          .absolute()
          .top(px((80 - 80 * m) / 2))
          .left(px((80 - 80 * m) / 2))
          .size(px(80 * m), px(80 * m))
          .border(2 * m, to_rgba(palette::accent_hover_border(h)))
          .rounded(14 * m)
          .shadow(widgets::outer_shadows(shadows))
          .child(fx::fx_canvas({.fills = {Gradient{135, {{palette::kSurfacePanel, 0}, {palette::kSurfaceDeep, 1}}}},
                                .shadows = shadows, .radius = 14 * m, .outset = 2 * m}))
          .on_hover(panel_handler(cx.weak_entity(), [](PlayPanel& p, bool on, qh_gui::Context<PlayPanel>& pcx) {
            p.set_skin_hover(on, pcx);
          }));
  // The store is tested as well as the cached image: the cache is not emptied when the skin loses
  // its face, so testing the image alone would keep showing the old one. 76 is the 80 px box less
  // a 2 px border on either side.
  if (skin.face && face.image) {
    box.child(qh_gui::img(face.image).id("player-face").absolute().top(px(0)).left(px(0)).size(px(76 * m), px(76 * m)));
  }
  // The outer square stays 80 px, so the growth on hover does not push the neighbouring parts.
  return qh_gui::div().flex_row().flex_none().h(px(80)).justify_center().child(
      qh_gui::div().relative().size(px(80), px(80)).child(std::move(box)));
}

// Only reads the focus and border animations; step_account must have aimed them earlier in the
// same frame.
qh_gui::Element PlayPanel::render_username(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx, bool in,
                                           qh_gui::Instant now) {
  const float f = nickname_focus.value_at(now);
  const std::vector<Shadow> idle{{0, 2, 4, 0, palette::kBlack.at(0.2f), true},
                                 {0, 1, 0, 0, palette::kWhite.at(0.03f)}};
  const std::vector<Shadow> lit{{0, 0, 0, 4, palette::kAccent.at(0.15f)},
                                {0, 2, 4, 0, palette::kBlack.at(0.2f), true},
                                {0, 0, 20, 0, palette::kAccent.at(0.1f)}};
  const std::vector<Shadow> shadows = fx::lerp_shadows(idle, lit, f);
  const Gradient fill{135, {{palette::kSurfaceDeep.at(0.9f), 0}, {palette::kSurfaceWindow.at(0.95f), 1}}};
  auto weak = cx.weak_entity();
  // Signed in, the left padding is 46 px instead of 18 to clear the badge, which starts at 12 px,
  // is 26 px wide and so ends at 38. The mouse handler sits on the whole box, so a press on the
  // padding also puts the caret in the field.
  qh_gui::Element username =
      qh_gui::div()
          .id("username")
          .relative()
          .w(qh_gui::pct(100))
          .h(px(52))
          .flex_row()
          .items_center()
          .padding({0, 18, 0, in ? 46.0f : 18.0f})
          .border(2, to_rgba(nickname_border.current(now)))
          .rounded(12)
          .text_size(15)
          .font_weight(400)
          .line_height_px(20)
          .text_color(to_rgba(palette::kText))
          .shadow(widgets::outer_shadows(shadows))
          .cursor(in ? qh_gui::Cursor::Arrow : qh_gui::Cursor::IBeam)
          .child(fx::fx_canvas({.fills = {fill}, .shadows = shadows, .radius = 12, .outset = 2}))
          .child(qh_gui::div().relative().flex_1().basis(px(0)).min_w(px(0)).h(px(20)).flex_row().child(
              qh_gui::text_input(nickname_input, window, cx.app()).id("nickname-input").w(qh_gui::pct(100))))
          .on_mouse_down(qh_gui::MouseButton::Left, [weak](const qh_gui::MouseDownEvent&, qh_gui::EventContext& e) {
            (void)weak.update(e.app(), [&](PlayPanel& p, auto&) { p.focus_nickname(e.window(), e.app()); });
          });
  // A clear layer over the whole field, added last so that it lies on top. It keeps the mouse away
  // from the input and shows the arrow cursor while the name belongs to the account.
  if (in) {
    username.child(
        qh_gui::div().absolute().top(px(0)).left(px(0)).size_full().cursor(qh_gui::Cursor::Arrow).occlude());
  }
  return username;
}

// The nickname box's place in the row, with the licence badge over its left
// end once signed in.
qh_gui::Element PlayPanel::render_name_holder(qh_gui::Element username, bool in, float scale) {
  // Zero basis and zero minimum width let the box take what the button beside it leaves, and
  // shrink even when the nickname is long.
  qh_gui::Element holder =
      qh_gui::div().relative().flex_1().basis(px(0)).min_w(px(0)).flex_row().items_center().child(std::move(username));
  if (!in) return holder;
  const auto file = assets::Assets::get("images/mojang.svg");
  std::shared_ptr<const qh_gui::RenderImage> picture;
  // If the asset is not found, the cache is marked as filled with no picture for this scale. The
  // badge then keeps its place and tooltip but draws no image.
  if (file) {
    picture = svg_picture(badge, file->contents, 26, scale);
  } else if (!badge.filled || badge.scale != scale) {
    badge = {true, scale, nullptr};
  }
  // The badge is centred in the 52 px field: (52 - 26) / 2 = 13.
  qh_gui::Element b = qh_gui::div().id("mojang-badge").absolute().top(px(13)).left(px(12)).size(px(26), px(26));
  if (picture) b.child(qh_gui::img(picture).size_full().rounded(6));
  return std::move(holder).child(widgets::with_tooltip(std::move(b), "Лицензия подтверждена"));
}

// The sign-in button's spinner angle while signing in (0 with reduced
// motion); the panel ticks only while it turns.
float PlayPanel::step_spinner(bool busy, bool reduce, qh_gui::Instant now, qh_gui::App& app) {
  // Forgetting the start makes the next sign-in begin at angle 0.
  if (!busy) {
    spinner_start.reset();
    set_ticking(false, app);
    return 0;
  }
  // Set on the first busy frame only; later frames measure from it, so the angle does not depend
  // on how often the panel is drawn.
  if (!spinner_start) spinner_start = now;
  if (reduce) {
    set_ticking(false, app);
    return 0;
  }
  const auto e = std::chrono::duration_cast<std::chrono::milliseconds>(now - *spinner_start).count();
  // The panel follows the clock only while the status store is active. Otherwise the angle is
  // still worked out, but the clock no longer asks for repaints.
  set_ticking(stores::Stores::get(app).status.read().active, app);
  // One turn a second: 250 ms gives 90 degrees, and so does 1250 ms, since whole seconds are
  // dropped first.
  return 360.0f * static_cast<float>(e % 1000) / 1000.0f;
}

// Draws from values already stepped: step_account has aimed the three animations, and step_spinner
// has supplied the angle.
qh_gui::Element PlayPanel::render_sign_in(qh_gui::Context<PlayPanel>& cx, bool busy, float spinner_degrees,
                                          float scale, qh_gui::Instant now) {
  const float h = sign_in_hover.value_at(now);
  const float l = sign_in_lift.value_at(now);
  const float o = sign_in_opacity.value_at(now);
  const std::vector<Shadow> rest{{0, 2, 8, 0, palette::kBlack.at(0.3f)}};
  const std::vector<Shadow> up{{0, 4, 12, 0, palette::kBlack.at(0.4f)}};
  // The fill changes at once with the hover flag, while the border and shadow fade along with h.
  const Gradient fill = sign_in_hovered ? Gradient{135, {{kSignInHoverFrom, 0}, {kSignInHoverTo, 1}}}
                                        : Gradient{135, {{kSignInFrom, 0}, {palette::kSurfaceRaised, 1}}};
  qh_gui::Element content;
  if (busy) {
    // The opacity is applied by mixing white into the button's surface colour, so the icon itself
    // is drawn in a solid colour.
    content = widgets::icon("icons/spinner.svg", 18, widgets::composite_over(palette::kWhite, palette::kSurfaceButton, o))
                  .id("sign-in-spinner")
                  .rotate(spinner_degrees);
  } else {
    const auto& logo = svg_picture(microsoft_logo, bytes_of(kMicrosoftLogo), 18, scale);
    // If the logo gave no picture, an empty square of the same size holds its place.
    content = logo ? qh_gui::img(logo).size(px(18), px(18)).flex_none() : qh_gui::div().size(px(18), px(18)).flex_none();
  }
  // Hover and opacity multiply in the border: at rest its alpha is 0.10, hovered 0.20, and hovered
  // while signing in 0.20 * 0.6 = 0.12.
  return widgets::with_tooltip(
      qh_gui::div()
          .id("microsoft-login-btn")
          .relative()
          .lift(l)
          .flex_none()
          .size(px(44), px(44))
          .flex_row()
          .items_center()
          .justify_center()
          .border(1, to_rgba(palette::kWhite.at((0.10f + 0.10f * h) * o)))
          .rounded(10)
          .shadow(widgets::outer_shadows(scale_shadow_alpha(fx::lerp_shadows(rest, up, h), o)))
          .cursor(busy ? qh_gui::Cursor::NotAllowed : qh_gui::Cursor::PointingHand)
          .child(fx::fx_canvas({.fills = {fill}, .radius = 10, .outset = 1, .opacity = o}))
          .child(std::move(content))
          .on_hover(panel_handler(cx.weak_entity(), [](PlayPanel& p, bool on, qh_gui::Context<PlayPanel>& pcx) {
            p.set_sign_in_hover(on, pcx);
          }))
          .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
            state::auth::AuthStore::handle_sign_in_click(e.app());
          }),
      "Войти через Microsoft");
}

qh_gui::Element PlayPanel::render_sign_out(qh_gui::Context<PlayPanel>& cx, qh_gui::Instant now) {
  // One value drives both border and background: at h = 0.5 the border's alpha lies halfway
  // between 0.3 and 0.5, and the background's is 0.05.
  const float h = sign_out_hover.value_at(now);
  return widgets::with_tooltip(
      qh_gui::div()
          .id("logout-btn")
          .flex_none()
          .size(px(42), px(42))
          .flex_row()
          .items_center()
          .justify_center()
          .border(1, to_rgba(widgets::mix_color(palette::kDanger.at(0.3f), palette::kDanger.at(0.5f), h)))
          .bg(to_rgba(palette::kDanger.at(0.1f * h)))
          .rounded(10)
          .cursor(qh_gui::Cursor::PointingHand)
          .child(widgets::icon("icons/logout.svg", 16, palette::kDanger))
          .on_hover(panel_handler(cx.weak_entity(), [](PlayPanel& p, bool on, qh_gui::Context<PlayPanel>& pcx) {
            p.set_sign_out_hover(on, pcx);
          }))
          .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
            state::auth::AuthStore::handle_logout_click(e.app());
          }),
      "Выйти из аккаунта");
}

// The account's animations moved towards what the sign-in state asks.
void PlayPanel::step_account(const state::auth::AuthStore& auth, bool focused, qh_gui::Instant now, bool snap) {
  aim(nickname_focus, focused ? 1.0f : 0.0f, now, snap);
  // An error outranks focus, so a focused field with an error has the danger colour and not the
  // accent.
  nickname_border.retarget(auth.nickname_error ? palette::kDanger : (focused ? palette::kAccent : palette::kBorder),
                           now, snap);
  // The border is a colour tween, which aim does not take, so the request for further frames is
  // recorded by hand.
  if (nickname_border.anim.is_running(now)) animating = true;
  const bool in = signed_in(auth);
  if (auth.account_known && !in) {
    const bool busy = auth.signing_in;
    aim(sign_in_hover, sign_in_hovered ? 1.0f : 0.0f, now, snap);
    // The button lifts only when a click can start something; during a sign-in it settles back
    // even under the pointer.
    aim(sign_in_lift, sign_in_hovered && !busy ? 1.0f : 0.0f, now, snap);
    aim(sign_in_opacity, busy ? 0.6f : 1.0f, now, snap);
  } else {
    // Once the button is out of the row, no event may come to say that the pointer has left it.
    // Clearing the flag keeps it from coming back already hovered.
    sign_in_hovered = false;
  }
  if (auth.account_known && in) {
    aim(sign_out_hover, sign_out_hovered ? 1.0f : 0.0f, now, snap);
  } else {
    // The same rule for the sign-out button.
    sign_out_hovered = false;
  }
}

qh_gui::Element PlayPanel::render_account(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx, qh_gui::Instant now,
                                          bool snap) {
  qh_gui::App& app = cx.app();
  const auto& auth = stores::Stores::get(app).auth.read();
  const bool in = signed_in(auth);
  const bool show_sign_in = auth.account_known && !in;
  const float scale = window.scale_factor();
  // Must come before the render calls below, which read the values it aims.
  step_account(auth, window.is_focused(nickname_input.read().focus_handle()), now, snap);
  // Reduced motion arrives here as snap. The call is made even when no sign-in button is shown,
  // because that is what resets the spinner and stops the ticking.
  const float spinner_degrees = step_spinner(show_sign_in && auth.signing_in, snap, now, app);

  qh_gui::Element row = qh_gui::div().id("account-row").flex_row().flex_none().items_center().gap(8).child(
      render_name_holder(render_username(window, cx, in, now), in, scale));
  // Until the account is known neither button is shown, so the row does not offer a sign-in that
  // may turn out to be needless.
  if (show_sign_in) row.child(render_sign_in(cx, auth.signing_in, spinner_degrees, scale, now));
  if (auth.account_known && in) row.child(render_sign_out(cx, now));
  return row;
}

qh_gui::Element PlayPanel::render(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx) {
  qh_gui::App& app = cx.app();
  const qh_gui::Instant now = app.now();
  // With reduced motion the animations jump to their targets instead of running.
  const bool snap = app.reduced_motion();
  // Cleared before the parts are built, as each of them may set it again through aim.
  animating = false;

  // The parts are built as separate statements because building them has effects: they step
  // animations, refresh picture caches and set animating. The layout below only places them.
  qh_gui::Element header = render_header(window);
  qh_gui::Element skin = render_skin(window, cx, now, snap);
  qh_gui::Element account = render_account(window, cx, now, snap);
  const auto& error = stores::Stores::get(app).auth.read().nickname_error;
  qh_gui::Element play_button = render_play_button(window, cx, now, snap);
  qh_gui::Element tiles = render_tiles(window, app);
  qh_gui::Element addons = render_addons(window, app);
  qh_gui::Element status = render_status(cx, now, snap);
  // Asked for after every part has stepped its animations. When none is running, no frame is
  // requested and the panel rests until a store, the input or a hover wakes it.
  if (animating) window.request_animation_frame();

  qh_gui::Element section = widgets::section_card("play-section").relative();
  // The parts stand 16 px apart, the add-ons button 10 px from its
  // neighbours. At the smallest window the parts and an error line of two
  // lines need more height than the card has: the spaces then give way alike
  // (in proportion to their size), so that every part stays inside the card.
  const auto space = [&section](float size) {
    // The heights act as flex bases, so a shortage is shared by size. With an error shown the
    // spaces total 100 px; if 50 px are missing, each 16 becomes 8 and each 10 becomes 5. The zero
    // minimum lets them close up entirely.
    section.child(qh_gui::div().h(px(size)).grow(0).shrink(1).min_h(px(0)));
  };
  section.child(std::move(header));
  space(16);
  section.child(std::move(skin));
  space(16);
  section.child(std::move(account));
  // The error brings its own space, so without one there is a single 16 px gap between the account
  // row and the Play button, not two.
  if (error) {
    space(16);
    section.child(qh_gui::div()
                      .id("auth-error")
                      .flex_none()
                      .text_size(14)
                      .line_height_px(18)
                      .text_color(to_rgba(palette::kText))
                      .child(qh_gui::text(*error)));
  }
  space(16);
  section.child(std::move(play_button));
  space(16);
  section.child(std::move(tiles));
  space(10);
  section.child(std::move(addons));
  space(10);
  return section.child(std::move(status));
}

}  // namespace qh_ui::views::play
