// The support dialog.
#include "qh_ui/modals/support.hpp"

#include <array>

#include <qh_gui/services.hpp>

#include "frame.hpp"
#include "looks.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/modals/settings/para.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::support {
namespace {

using qh_gui::px;
using state::overlay::Overlay;
using widgets::Anim;
using widgets::Color;
using widgets::Gradient;
using widgets::to_rgba;

// The card is built at this width, and render derives the wrapping width of the header and the
// description from it, so one change here keeps them in step.
constexpr float kCardWidth = 480;
constexpr const char* kDescription =
    "Если вы столкнулись с ошибками или неполадками лаунчера (не запускается, не скачивается или работает "
    "нестабильно), свяжитесь с разработчиком — мы поможем оперативно решить проблему.";

// The fixed data of one button. The entries of kContacts fill these fields by position, so
// reordering them or inserting one in the middle shifts the strings and colors without a name to
// catch it. The id names the element and anim_id keys its hover animation, so both must differ
// between buttons or two of them would share state.
struct ContactLook {
  Contact kind;
  const char* id;
  const char* anim_id;
  const char* icon;
  const char* label;
  // Resting gradient stops, then the hovered ones. In both entries hover_to equals from: hovering
  // brings in a lighter first stop and moves the resting first color to the end.
  Color from, to, hover_from, hover_to;
  Color glow;
};

// The hovered buttons' lighter first stops, and Telegram's deeper second one.
constexpr Color kDiscordLight = Color::hex(0x6b77f5);
constexpr Color kTelegramLight = Color::hex(0x00aaff);
constexpr Color kTelegramDark = Color::hex(0x006699);

constexpr std::array<ContactLook, 2> kContacts{{
    {Contact::Discord, "support-discord-btn", "support-discord-anim", "icons/discord.svg", "Discord", palette::kDiscord,
     palette::kDiscordDark, kDiscordLight, palette::kDiscord, palette::kDiscord},
    {Contact::Telegram, "support-telegram-btn", "support-telegram-anim", "icons/telegram.svg", "Telegram",
     palette::kTelegram, kTelegramDark, kTelegramLight, palette::kTelegram, palette::kTelegram},
}};

// Hover acts in two ways: the eased value t moves the lift and the shadow gradually, while the
// on/off state swaps the gradient at once. Growth and shrink of 1 on a zero basis give the buttons
// equal shares of the row whatever the length of their labels.
qh_gui::Element contact_button(const ContactLook& look, qh_gui::Window& window, qh_gui::App& cx) {
  auto hover = Anim::keyed(look.anim_id, widgets::kButtonHoverMs, widgets::kButtonEase, window, cx);
  const float t = Anim::value(hover, window, cx);
  const bool hovered = hover.read().is_on();
  const Gradient fill =
      hovered ? looks::diagonal(look.hover_from, look.hover_to) : looks::diagonal(look.from, look.to);
  // The glow goes from 4, 12 and alpha 0.3 at rest to 6, 20 and alpha 0.4 when fully hovered;
  // halfway it is about 5, 16 and 0.35.
  const auto shadows =
      fx::lerp_shadows({{0, 4, 12, 0, look.glow.at(0.3f)}}, {{0, 6, 20, 0, look.glow.at(0.4f)}}, t);
  // The click handler captures this copy, so it does not depend on how long the look reference
  // stays valid.
  const Contact kind = look.kind;
  return widgets::on_hover_anim(
      qh_gui::div()
          .id(look.id)
          .relative()
          .lift(2 * t)
          .flex_row()
          .grow(1)
          .shrink(1)
          .basis(qh_gui::pct(0))
          .items_center()
          .justify_center()
          .gap(10)
          .padding({16, 20, 16, 20})
          .rounded(12)
          .shadow(widgets::outer_shadows(shadows))
          .text_size(14)
          .font_weight(600)
          .line_height_px(18)
          .text_color(to_rgba(palette::kWhite))
          .cursor(qh_gui::Cursor::PointingHand)
          .on_click([kind](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) {
            SupportModal::copy_contact(kind, ecx.app());
          })
          .child(fx::fx_canvas({.fills = {fill}, .radius = 12}))
          .child(widgets::icon(look.icon, 20, palette::kWhite))
          .child(qh_gui::text(look.label).no_wrap()),
      hover);
}

}  // namespace

// The view starts default-built and observes no store: the contacts are read at the click, and
// whether the dialog is open is kept in the overlay store.
qh_gui::Entity<SupportModal> SupportModal::open(qh_gui::App& cx) {
  return cx.new_entity<SupportModal>([](auto&) { return SupportModal{}; });
}

// Runs from a button's click handler and needs no view, just the app.
void SupportModal::copy_contact(Contact kind, qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  // Read at the moment of the click, so a change to the contacts takes effect without rebuilding
  // the dialog.
  const auto contacts = state::overlay::SupportContacts::current(cx);
  // A two-way choice: a kind other than Telegram gets the Discord text and toast, so a third
  // Contact needs its own branch here.
  const bool telegram = kind == Contact::Telegram;
  // Both the services global and its clipboard may be absent; the pointer must be tested first,
  // since the second test reads through it.
  if (auto* services = cx.try_global<qh_gui::ElementServices>(); services != nullptr && services->clipboard) {
    services->clipboard->write_text(telegram ? contacts.telegram : contacts.discord);
  }
  state::overlay::show_contact_copied_toast(cx, telegram);
}

// Shared by the close button and the backdrop, so both ways out play the same sound and change the
// same overlay state.
void SupportModal::close(qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).overlay.update(cx, [](state::overlay::OverlayStore& o, auto& ocx) {
    o.close(Overlay::Support, ocx);
  });
}

qh_gui::Element SupportModal::render(qh_gui::Window& window, qh_gui::Context<SupportModal>& cx) {
  qh_gui::App& app = cx.app();
  // The header and the description both wrap at this width, which leaves out the card's own
  // insets.
  const float content_width = widgets::card_content_width(kCardWidth);
  qh_gui::Element buttons = qh_gui::div().flex_row().gap(12);
  // The buttons are rebuilt on each render; their hover state carries over because the animation
  // is looked up by its key.
  for (const ContactLook& look : kContacts) buttons.child(contact_button(look, window, app));
  qh_gui::Element card =
      widgets::modal_card("support-card", kCardWidth)
          .flex_col()
          .child(frame::close_button("support-close-btn", "support-close-btn",
                                     [](qh_gui::EventContext& ecx) { close(ecx.app()); }, window, app))
          .child(widgets::dialog_header(window, "Техническая поддержка", 20, std::nullopt, content_width, 20))
          .child(qh_gui::div()
                     .margin({px(0), px(0), px(24), px(0)})
                     .child(settings::para::paragraph(kDescription,
                                                      {.color = to_rgba(palette::kMuted),
                                                       .font_size = 13,
                                                       .font_weight = 500,
                                                       .line_height = 20.8f,
                                                       .max_width = content_width},
                                                      window)))
          .child(std::move(buttons));
  return widgets::centered_layer(frame::backdrop("support-overlay", frame::kBackdropAlpha,
                                                 [](qh_gui::EventContext& ecx) { close(ecx.app()); }),
                                 std::move(card))
      .padding({1, 0, 0, 0});
}

}  // namespace qh_ui::modals::support
