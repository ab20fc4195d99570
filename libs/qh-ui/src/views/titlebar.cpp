// The title bar and its two window buttons.
#include "qh_ui/views/titlebar.hpp"

#include <string>

#include "qh_ui/sound.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/windows.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::views::titlebar {
namespace {

using qh_gui::px;
using widgets::Anim;
using widgets::Color;
using widgets::mix_color;
using widgets::to_rgba;

constexpr widgets::Easing kEase{0.25f, 0.1f, 0.25f, 1.0f};
constexpr std::uint32_t kAnimMs = 150;
constexpr float kButtonWidth = 40;
constexpr float kButtonHeight = 28;

// What tells the two buttons apart; size, timing and behaviour under the pointer are shared in
// `window_button`.
struct ButtonLook {
  const char* id;
  const char* icon;
  Color plate_rest;
  Color plate_hover;
  Color icon_hover;
};

ButtonLook look_of(WindowButton which) {
  if (which == WindowButton::Close) {
    // The resting plate is the hover colour with an alpha of 0, so hovering fades it in without
    // passing through another hue. The minimize button does the same with white.
    return {"close-btn", "icons/close-12.svg", palette::kDanger.at(0), palette::kDanger, palette::kWhite};
  }
  return {"minimize-btn", "icons/minimize.svg", palette::kWhite.at(0), palette::kWhite.at(0.1f),
          palette::kText};
}

}  // namespace

// Builds one button from two independent animations: hover drives the colours, press drives the
// scale. The listeners only set their targets; the values are read again at the next render.
qh_gui::Element window_button(WindowButton which, qh_gui::Window& window, qh_gui::App& cx) {
  const ButtonLook look = look_of(which);
  const std::string id = look.id;
  auto hover = Anim::keyed(id, kAnimMs, kEase, window, cx);
  // Needs a key of its own, or hover and press would share one animation.
  auto press = Anim::keyed(id + "-active", kAnimMs, kEase, window, cx);
  const float h = Anim::value(hover, window, cx);
  const float p = Anim::value(press, window, cx);
  // A full press shrinks the button to 0.92: the 40 by 28 plate becomes 36.8 by 25.76, moved in by
  // 1.6 and 1.12 px to stay centred.
  const float s = 1 - 0.08f * p;
  const Color plate = mix_color(look.plate_rest, look.plate_hover, h);
  const Color icon = mix_color(palette::kDim, look.icon_hover, h);

  // The outer box keeps its full size while the plate and icon shrink inside it, so a press near
  // the edge does not slip off the button.
  return qh_gui::div()
      .id(id)
      .size(px(kButtonWidth), px(kButtonHeight))
      .flex_none()
      .relative()
      .flex_row()
      .items_center()
      .justify_center()
      .cursor(qh_gui::Cursor::PointingHand)
      .child(qh_gui::div()
                 .id(id + "-plate")
                 .absolute()
                 .left(px((kButtonWidth - kButtonWidth * s) / 2))
                 .top(px((kButtonHeight - kButtonHeight * s) / 2))
                 .size(px(kButtonWidth * s), px(kButtonHeight * s))
                 .rounded(4 * s)
                 .bg(to_rgba(plate)))
      .child(widgets::icon(look.icon, 12, icon).scale(s))
      .on_hover([hover](bool over, qh_gui::EventContext& e) { Anim::update_on(hover, over, e.app()); })
      .on_mouse_down(qh_gui::MouseButton::Left,
                     [press](const qh_gui::MouseDownEvent&, qh_gui::EventContext& e) {
                       // Keeps the press from reaching elements further out that also listen for
                       // it.
                       e.stop_propagation();
                       Anim::update_on(press, true, e.app());
                     })
      .on_mouse_up(qh_gui::MouseButton::Left,
                   [press](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { Anim::update_on(press, false, e.app()); })
      // A release elsewhere (the press dragged off the button) lets go too.
      .on_window_mouse_up([press](const qh_gui::MouseUpEvent& up, qh_gui::EventContext& e) {
        // Releases inside the button are left to the listener above; this one hears the whole
        // window and acts only on those outside.
        if (up.button == qh_gui::MouseButton::Left && !e.bounds().contains(up.position)) {
          Anim::update_on(press, false, e.app());
        }
      })
      .on_click([which](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
        sound::play(e.app(), sound::SoundKind::Click);
        // Runs on a completed click, not on the press, so dragging off the button before letting
        // go gives a way out of closing the window.
        if (which == WindowButton::Close) {
          windows::quit(e.app(), qh_core::ShutdownReason::WindowClosed);
        } else {
          e.window().minimize();
        }
      });
}

// The bar is laid over the top of its parent at full width. Its height of 28 equals
// `kButtonHeight`, so the two should change together. The drag region takes whatever width the
// buttons leave, which puts minimize and then close at the right end.
qh_gui::Element TitlebarView::render(qh_gui::Window& window, qh_gui::Context<TitlebarView>& cx) {
  // The free part of the bar moves the window; the button group beside it is
  // no drag region, so its presses reach the buttons.
  return qh_gui::div().relative().size_full().child(
      qh_gui::div()
          .id("titlebar")
          .absolute()
          .top(px(0))
          .left(px(0))
          .w(qh_gui::pct(100))
          .h(px(28))
          .flex_row()
          .items_center()
          .padding({0, 4, 0, 0})
          .child(qh_gui::div().id("titlebar-drag").flex_1().h(qh_gui::pct(100)).drag_region())
          .child(qh_gui::div()
                     .id("titlebar-buttons")
                     .flex_row()
                     .flex_none()
                     .child(window_button(WindowButton::Minimize, window, cx.app()))
                     .child(window_button(WindowButton::Close, window, cx.app()))));
}

}  // namespace qh_ui::views::titlebar
