// The uninstall dialog.
#include "qh_ui/modals/uninstall.hpp"

#include <qh_log/log.hpp>

#include "frame.hpp"
#include "looks.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/modals/settings/para.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::uninstall {
namespace {

using qh_gui::px;
using state::overlay::Overlay;
using state::overlay::OverlayStore;
using widgets::Anim;
using widgets::Color;
using widgets::Gradient;
using widgets::to_rgba;

// Used by render for the dialog card and by choice_card for its wrapping width, so the two must
// keep sharing it.
constexpr float kCardWidth = 440;
// The background that faded mixes text colors into; if the card were given another color, dimmed
// text would be tinted wrongly.
constexpr Color kCardBg = palette::kSurfaceField;

// Dims text by mixing its color into the card's background instead of making it transparent. At
// opacity 0.5 a channel of 200 over a background of 20 becomes about 110; at 1 the color is
// returned unchanged.
Color faded(Color c, float opacity) { return opacity < 1 ? widgets::composite_over(c, kCardBg, opacity) : c; }

// The flag lives in the overlay store rather than in the view, so it still holds if the view goes
// away during an uninstall. The lambda captures by reference and so relies on update calling it
// before returning.
void set_busy(bool busy, qh_gui::App& cx) {
  stores::Stores::get(cx).overlay.update(
      cx, [&](OverlayStore& o, qh_gui::Context<OverlayStore>& ocx) { o.set_uninstall_busy(busy, ocx); });
}

// The task behind choose, which has already set the busy flag. It takes the mode and the weak view
// by value because they must survive the suspension; on failure it has to undo the busy state
// itself, as nothing else here does.
qh_gui::Task<void> run_uninstall(qh_core::UninstallMode mode, qh_gui::WeakEntity<UninstallModal> view,
                                 qh_gui::App& app) {
  // This local shared pointer keeps the core alive while the coroutine is suspended.
  auto core = stores::Stores::get(app).core;
  const qh_core::CommandResult result = stores::result_or_internal(co_await stores::await_core(app, core->uninstall(mode)));
  // On success the core ends the launcher; the dialog stays busy until then.
  if (result) co_return;
  qh_log::error("[UI] Uninstall failed: {}", result.error().display);
  // The log gets the error's display text, while the user gets the text from the state layer, or a
  // general message when there is none.
  const std::optional<std::string> text = state::error_text(result.error());
  std::string status = text ? "Ошибка: " + *text : std::string("Ошибка: не удалось удалить");
  // Cleared through the store and not inside the view update below, so the flag is released even
  // if the view no longer exists. It must be cleared for the error to appear at all, because
  // render shows the busy text while the flag is set.
  set_busy(false, app);
  (void)view.update(app, [&](UninstallModal& v, qh_gui::Context<UninstallModal>& vcx) {
    // Clearing the flag does not wipe this text: on_overlay_changed resets the status only when
    // the dialog goes from closed to open.
    v.status = std::move(status);
    vcx.notify();
  });
}

// The line under the choices: what is happening, or why it failed.
qh_gui::Element status_line(const std::string& text) {
  // The minimum height of 18 is just above one 17 pixel line, so a short message has a steady
  // height and a longer one can still grow.
  return qh_gui::div()
      .min_h(px(18))
      .margin({px(0), px(0), px(12), px(0)})
      .text_size(13)
      .line_height_px(17)
      .text_color(to_rgba(palette::kMuted))
      .text_align(qh_gui::TextAlign::Center)
      .child(qh_gui::text(text));
}

}  // namespace

qh_gui::Entity<UninstallModal> UninstallModal::open(qh_gui::App& cx) {
  const auto overlay = stores::Stores::get(cx).overlay;
  return cx.new_entity<UninstallModal>([&](qh_gui::Context<UninstallModal>& vcx) {
    UninstallModal v;
    // Starts from the store's present state, so a view created while the dialog is open does not
    // take the next notification for a fresh opening.
    v.is_open = overlay.read().is_open(Overlay::Uninstall);
    // The subscription is kept in the view, which ties the observation to the view's lifetime.
    v.subscription = vcx.observe(overlay, [](UninstallModal& m, auto, auto& c) { m.on_overlay_changed(c); });
    return v;
  });
}

bool UninstallModal::is_busy(qh_gui::App& cx) { return stores::Stores::get(cx).overlay.read().uninstall_busy; }

// Starts the uninstall: the busy flag goes up first, then the status, then the task. The flag has
// to be set before the task is spawned, so that no second choice gets in between.
void UninstallModal::choose(qh_core::UninstallMode mode, qh_gui::Context<UninstallModal>& cx) {
  qh_gui::App& app = cx.app();
  // Busy cards have no click handler, but a click may still arrive before the redraw; this check
  // keeps a second uninstall from starting.
  if (is_busy(app)) return;
  sound::play(app, sound::SoundKind::Click);
  set_busy(true, app);
  status = kBusyText;
  cx.notify();
  // The task holds a weak handle, so it does not keep the view alive, and it is detached, so it
  // runs on without an owner. The captures are passed on as by-value parameters and outlive this
  // lambda.
  app.spawn([mode, view = cx.weak_entity()](qh_gui::App& a) { return run_uninstall(mode, view, a); }).detach();
}

// Serves both the cancel button and the backdrop. The backdrop stays clickable during an
// uninstall, so the refusal to close has to come from the store and not from the missing handler.
void UninstallModal::dismiss(qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).overlay.update(cx, [](OverlayStore& o, qh_gui::Context<OverlayStore>& ocx) {
    o.dismiss(Overlay::Uninstall, ocx);  // stays while the uninstall runs
  });
}

// Runs on any change of the overlay store, including the busy flag, and therefore compares the old
// and the new state to find a real opening.
void UninstallModal::on_overlay_changed(qh_gui::Context<UninstallModal>& cx) {
  const bool now_open = stores::Stores::get(cx.app()).overlay.read().is_open(Overlay::Uninstall);
  // An old error is dropped on reopening. After a failed uninstall the dialog is open before and
  // after the notification, so the error stays. The comparison must come before is_open is
  // overwritten.
  if (now_open && !is_open) status.reset();
  is_open = now_open;
  cx.notify();
}

// Builds the look alone, with no cursor or handlers, so that render can use the same card for the
// live and the dimmed state. Hover drives the lift and the border, hovered picks the fill, and
// opacity dims the whole card.
qh_gui::Element choice_card(const UninstallChoice& choice, float hover, bool hovered, float opacity,
                            qh_gui::Window& window) {
  const Color accent = choice.danger ? palette::kDanger.at(0.5f) : palette::kViolet.at(0.4f);
  Color border = palette::hover_border(accent, hover);
  // The border is dimmed through its alpha, unlike the text: an alpha of 0.4 at opacity 0.5
  // becomes 0.2. The fill takes the opacity in its canvas.
  border.alpha *= opacity;
  // The red fill needs both a dangerous choice and the pointer over it; otherwise the card has the
  // glass fill.
  const Gradient fill = hovered && choice.danger
                            ? looks::diagonal(palette::kDanger.at(0.14f), palette::kDangerDark.at(0.07f))
                            : looks::glass(hovered);
  const Color label = faded(choice.danger ? palette::kDangerLight : palette::kText, opacity);
  const Color description = faded(palette::kDim, opacity);
  // The description wraps at the card's content width less this card's own padding and border.
  const float text_width = widgets::card_content_width(kCardWidth) - 2 * 18 - 2;
  return qh_gui::div()
      .id(choice.id)
      .relative()
      .lift(hover)
      .flex_col()
      .gap(4)
      .padding({16, 18, 16, 18})
      .border(1, to_rgba(border))
      .rounded(12)
      .child(fx::fx_canvas({.fills = {fill}, .radius = 12, .outset = 1, .opacity = opacity}))
      .child(qh_gui::text(choice.label)
                 .text_size(15)
                 .font_weight(600)
                 .line_height_px(20)
                 .text_color(to_rgba(label)))
      .child(settings::para::paragraph(choice.description,
                                       {.color = to_rgba(description),
                                        .font_size = 12,
                                        .font_weight = 400,
                                        .line_height = 17.4f,
                                        .max_width = text_width},
                                       window));
}

qh_gui::Element UninstallModal::render(qh_gui::Window& window, qh_gui::Context<UninstallModal>& cx) {
  qh_gui::App& app = cx.app();
  // Read once, so that the cards, the cancel button and the status line agree within one frame.
  const bool busy = is_busy(app);
  const float content_width = widgets::card_content_width(kCardWidth);

  qh_gui::Element choices = qh_gui::div().flex_col().gap(12).margin({px(0), px(0), px(16), px(0)});
  for (const UninstallChoice& choice : kChoices) {
    if (busy) {
      // A busy card gets no hover animation and no handler, and is drawn at rest at half opacity.
      choices.child(choice_card(choice, 0, false, 0.5f, window));
      continue;
    }
    // The choice's id is both the element id and the animation key, so ids in kChoices must be
    // unique.
    auto hover = Anim::keyed(choice.id, widgets::kButtonHoverMs, widgets::kButtonEase, window, app);
    const qh_core::UninstallMode mode = choice.mode;
    choices.child(widgets::on_hover_anim(choice_card(choice, Anim::value(hover, window, app), hover.read().is_on(), 1,
                                                     window)
                                             .cursor(qh_gui::Cursor::PointingHand)
                                             .on_click(cx.listener([mode](UninstallModal& v, const qh_gui::MouseUpEvent&,
                                                                          qh_gui::EventContext&,
                                                                          qh_gui::Context<UninstallModal>& vcx) {
                                               // The listener supplies the view and its context,
                                               // which choose needs to set the status and make the
                                               // weak handle.
                                               v.choose(mode, vcx);
                                             })),
                                         hover));
  }

  qh_gui::Element cancel;
  if (busy) {
    // Dimmed: no hover, no click, and the arrow (the builder shows a hand).
    cancel = widgets::dialog_button("uninstall-cancel-btn", widgets::DialogButtonTone::Neutral, "Отмена", 0, false,
                                    0.5f)
                 .cursor(qh_gui::Cursor::Arrow);
  } else {
    cancel = widgets::hover_dialog_button("uninstall-cancel-btn", widgets::DialogButtonTone::Neutral, "Отмена",
                                          window, app)
                 .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) { dismiss(ecx.app()); });
  }

  qh_gui::Element card = widgets::modal_card("uninstall-card", kCardWidth)
                             .flex_col()
                             .child(widgets::dialog_header(window, "Удалить лаунчер?", 18,
                                                           "Выберите, что удалить. Действие необратимо, лаунчер закроется.",
                                                           content_width, 28, 19.5f))
                             .child(std::move(choices));
  // While busy the text comes from the flag and not from status, so a view created during an
  // uninstall shows it too. With neither, no line is added.
  const std::optional<std::string> line = busy ? std::optional<std::string>(kBusyText) : status;
  if (line) card.child(status_line(*line));
  card.child(qh_gui::div()
                 .id("uninstall-footer")
                 .flex_row()
                 .padding({16, 0, 0, 0})
                 .child(std::move(cancel).grow(1).shrink(1).basis(qh_gui::pct(0))));
  return widgets::centered_layer(
             frame::backdrop("uninstall-overlay", frame::kBackdropAlpha,
                             [](qh_gui::EventContext& ecx) { dismiss(ecx.app()); }),
             std::move(card))
      .padding({1, 0, 0, 0});
}

}  // namespace qh_ui::modals::uninstall
