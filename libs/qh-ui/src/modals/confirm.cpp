// The confirmation dialog.
#include "qh_ui/modals/confirm.hpp"

#include <string>

#include "frame.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"

namespace qh_ui::modals::confirm {
namespace {

using qh_gui::px;
using state::overlay::OverlayStore;
using widgets::Anim;
using widgets::DialogButtonTone;

// Shows a question with two answers and hands the chosen one to the overlay store. The texts come
// from the store's pending request, and the two buttons and the backdrop all go through
// ConfirmDialog::answer, so each gives the same click sound and ends in answer_confirm. The view
// keeps neither the texts nor the answer itself; it redraws when the overlay store changes.
constexpr float kCardWidth = 440;

qh_gui::Element answer_button(const char* id, DialogButtonTone tone, std::string label, bool confirmed,
                              qh_gui::Window& window, qh_gui::App& cx) {
  // Both buttons grow equally from a zero minimum width, so a long label does not push the other
  // button out of the row.
  return widgets::hover_dialog_button(id, tone, std::move(label), window, cx)
      .flex_1()
      .min_w(px(0))
      .on_click([confirmed](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) {
        ConfirmDialog::answer(confirmed, ecx.app());
      });
}

}  // namespace

qh_gui::Entity<ConfirmDialog> ConfirmDialog::open(qh_gui::App& cx) {
  const auto overlay = stores::Stores::get(cx).overlay;
  return cx.new_entity<ConfirmDialog>([&](qh_gui::Context<ConfirmDialog>& vcx) {
    ConfirmDialog v;
    v.subscription = vcx.observe(overlay, [](ConfirmDialog&, auto, auto& c) { c.notify(); });
    return v;
  });
}

void ConfirmDialog::answer(bool confirmed, qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).overlay.update(
      cx, [&](OverlayStore& o, qh_gui::Context<OverlayStore>& ocx) { o.answer_confirm(confirmed, ocx); });
}

qh_gui::Element ConfirmDialog::render(qh_gui::Window& window, qh_gui::Context<ConfirmDialog>& cx) {
  qh_gui::App& app = cx.app();
  std::string title, message, ok, cancel;
  // Without a pending request the four strings stay empty and the card is still built. They are
  // copies, because the builders below take them by move while the request stays in the store.
  if (const auto& request = stores::Stores::get(app).overlay.read().confirm_request) {
    title = request->title;
    message = request->message;
    ok = request->confirm_label;
    cancel = request->cancel_label;
  }
  qh_gui::Element card =
      widgets::modal_card("confirm-card", kCardWidth)
          .flex_col()
          .child(widgets::dialog_header(window, std::move(title), 18, std::move(message),
                                        widgets::card_content_width(kCardWidth), 28, 19.5f))
          .child(qh_gui::div()
                     .flex_row()
                     .gap(12)
                     .child(answer_button("confirm-cancel", DialogButtonTone::Neutral, std::move(cancel), false,
                                          window, app))
                     .child(answer_button("confirm-ok", DialogButtonTone::Danger, std::move(ok), true, window, app)));
  // A click beside the card counts as a refusal, just like the cancel button.
  return widgets::centered_layer(
             frame::backdrop("confirm-overlay", frame::kBackdropAlpha,
                             [](qh_gui::EventContext& ecx) { answer(false, ecx.app()); }),
             std::move(card))
      .padding({1, 0, 0, 0});
}

}  // namespace qh_ui::modals::confirm
