// The add-ons dialog.
#include "qh_ui/modals/addons.hpp"

#include <qh_logic/rules.hpp>

#include "frame.hpp"
#include "looks.hpp"
#include "qh_ui/modals/addons_action.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/news.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::addons {
namespace {

using qh_gui::px;
using state::addons::AddonsList;
using state::images::ImageLookup;
using state::overlay::Overlay;
using widgets::Anim;
using widgets::Color;
using widgets::to_rgba;

// Builds the dialog that lists add-ons as cards and keeps it in step with the stores.
// AddonsModal::open subscribes to the stores; their changes reload the list, redraw the view or
// switch the animation clock. Rendering goes from the card frame through list and fill_list to
// addon_card, whose button comes from action::action_area. Closing goes through the overlay store
// and comes back to the view as an overlay change, so is_open follows the store and is not set by
// the close button.
constexpr float kCardWidth = 720;
// The animation clock's rate while this dialog holds it.
constexpr float kIconSize = 56;
constexpr widgets::Easing kCardEase{0.25f, 0.1f, 0.25f, 1};

qh_gui::Element tile(float size) {
  return qh_gui::div().size(px(size), px(size)).flex_none().rounded(12).bg(to_rgba(palette::kSurfaceDeep));
}

// Shows a placeholder when there is no usable address or the picture failed, and an empty tile of
// the same size while it is pending. The card's layout therefore does not move when the picture
// arrives; the observer on the image store in AddonsModal::open asks for that redraw.
qh_gui::Element addon_icon(const std::string& icon_url, qh_gui::Window& window, qh_gui::App& cx) {
  const std::optional<std::string> url = qh_logic::sanitize_http_url(icon_url);
  if (icon_url.empty() || !url) return icon_placeholder(kIconSize);
  // The picture is requested for the window's scale factor, not at the logical 56, so the cache
  // lookup depends on the scale too.
  const std::uint32_t side = views::news::device_px(kIconSize, window.scale_factor());
  const auto s = stores::Stores::get(cx);
  const ImageLookup found = s.images.update(cx, [&](state::images::ImageCache& c, auto& icx) {
    return c.get(*url, state::images::ImageSize::square(side), icx);
  });
  if (found.state == ImageLookup::State::Failed) return icon_placeholder(kIconSize);
  qh_gui::Element t = tile(kIconSize);
  if (found.state == ImageLookup::State::Ready) {
    // A ready picture may still have no frame to show; the tile then stays empty for this pass.
    if (auto frame = views::news::current_frame(found.image, "addon-icon:" + *url, window)) {
      t.child(qh_gui::img(std::move(frame)).size_full().rounded(12).fit(qh_gui::ObjectFit::Cover));
    }
  }
  return t;
}

// The add-on's name, opening its page when clicked; it turns orange on hover
// unless the pointer is on the action button.
qh_gui::Element addon_name(const qh_addons::service::AddonListEntry& entry, std::size_t row, qh_gui::Window& window,
                           qh_gui::App& cx) {
  const auto& a = entry.addon;
  std::string title = a.name;
  // An add-on without a name is shown by its first file's name; with neither, the title stays
  // empty.
  if (title.empty() && !a.files.empty()) title = a.files.front().file_name;
  // The key must match the one in step_button: this is the button's own pointer state, read here
  // so that the name knows when the pointer is on the button.
  auto raw = Anim::keyed(addon_key("addon-raw", a.slug), 0, widgets::Easing::linear(), window, cx);
  qh_gui::Element name = qh_gui::div()
                             .id("addon-name#" + std::to_string(row))
                             .text_size(15)
                             .line_height_px(20)
                             .font_weight(700)
                             .text_color(to_rgba(palette::kText))
                             .cursor(qh_gui::Cursor::PointingHand)
                             .on_click([url = a.modrinth_url](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) {
                               // Without a page address the click does nothing.
                               if (url.empty()) return;
                               auto core = stores::Stores::get(ecx.app()).core;
                               ecx.app()
                                   .spawn([core, url](qh_gui::App& app) -> qh_gui::Task<void> {
                                     (void)co_await stores::await_core(app, core->open_external(url));
                                   })
                                   .detach();
                             })
                             .child(qh_gui::text(std::move(title)));
  // The hover colour is left out while the pointer is on the action button, so the name does not
  // look like the target of that click.
  if (!raw.read().is_on()) {
    name.hover_style([](qh_gui::Style& s) { s.text.color = to_rgba(palette::kAccent); });
  }
  return name;
}

// The name with the author beside it, the description and the tags.
qh_gui::Element addon_text(const qh_addons::state::InstalledAddon& a, qh_gui::Element name) {
  qh_gui::Element title_row = qh_gui::div().flex_row().flex_wrap().items(qh_gui::Align::Start).gap(8).child(std::move(name));
  if (!a.author.empty()) {
    title_row.child(qh_gui::div()
                        .text_size(12)
                        .line_height_px(16)
                        .text_color(to_rgba(palette::kDim))
                        .margin({px(3), px(0), px(0), px(0)})
                        .child(qh_gui::text("by " + a.author)));
  }
  // The zero minimum width lets the column shrink below its text's natural width. Without it a
  // long name or description could push the action button out of the card.
  qh_gui::Element column = qh_gui::div().flex_col().flex_1().min_w(px(0)).child(std::move(title_row));
  if (!a.description.empty()) {
    column.child(qh_gui::div()
                     .margin({px(4), px(0), px(0), px(0)})
                     .text_size(12.5f)
                     .line_height(1.4f)
                     .text_color(to_rgba(palette::kMuted))
                     .line_clamp(2)
                     .overflow_hidden()
                     .child(qh_gui::text(a.description)));
  }
  if (!a.tags.empty()) {
    qh_gui::Element tags = qh_gui::div().margin({px(8), px(0), px(0), px(0)}).flex_row().flex_wrap().gap(6);
    for (const auto& t : a.tags) tags.child(tag_chip(t));
    column.child(std::move(tags));
  }
  return column;
}

// Hover state is keyed by slug and not by row, so a card keeps its border animation when the list
// is reordered. The same animation is read for the border colour and handed to on_hover_anim,
// which ties it to the pointer.
qh_gui::Element addon_card(const qh_addons::service::AddonListEntry& entry, std::size_t row, qh_gui::Window& window,
                           qh_gui::App& cx) {
  const auto& a = entry.addon;
  auto hover = Anim::keyed(addon_key("addon-card", a.slug), 200, kCardEase, window, cx);
  const float h = Anim::value(hover, window, cx);
  qh_gui::Element text = addon_text(a, addon_name(entry, row, window, cx));
  return widgets::on_hover_anim(qh_gui::div()
                                    .id(addon_key("addon-card-el", a.slug))
                                    .flex_row()
                                    .flex_none()
                                    .items_center()
                                    .gap(14)
                                    .p(14)
                                    .bg(to_rgba(palette::kSurfaceCard))
                                    .border(1, to_rgba(palette::hover_border(palette::kBorderHover, h)))
                                    .rounded(14)
                                    .child(addon_icon(a.icon_url, window, cx))
                                    .child(std::move(text))
                                    .child(action::action_area(entry, window, cx)),
                                hover);
}

// The list's rows for the store's state: a message, or the cards (after the
// offline note when the server could not be asked).
void fill_list(qh_gui::Element& list, const AddonsList& state, qh_gui::Window& window, qh_gui::App& cx) {
  // Every kind but Loaded adds one message and returns; Loaded leaves the switch and goes on to
  // the cards.
  switch (state.kind) {
    case AddonsList::Kind::NotLoaded:
    case AddonsList::Kind::Loading:
      list.child(state_message("Загрузка...", MessageSpace::Roomy));
      return;
    case AddonsList::Kind::Empty:
      list.child(state_message("Дополнений пока нет", MessageSpace::Roomy));
      return;
    case AddonsList::Kind::Failed:
      list.child(state_message("Ошибка загрузки дополнений", MessageSpace::Roomy));
      return;
    case AddonsList::Kind::Loaded:
      break;
  }
  if (state.offline) {
    list.child(state_message("Нет связи с сервером — показаны только установленные дополнения (их можно удалить)",
                             MessageSpace::Compact));
  }
  // Copied: a card's listeners may change the store while this frame is built.
  const auto entries = state.entries;
  for (std::size_t r = 0; r < entries.size(); ++r) list.child(addon_card(entries[r], r, window, cx));
}

qh_gui::Element heading() {
  return qh_gui::div()
      .flex_col()
      .flex_none()
      .margin({px(0), px(0), px(28), px(0)})
      .child(qh_gui::div()
                 .text_size(20)
                 .line_height_px(25)
                 .font_weight(700)
                 .text_color(to_rgba(palette::kText))
                 .margin({px(0), px(0), px(6), px(0)})
                 .child(qh_gui::text("Дополнения")))
      .child(qh_gui::div()
                 .text_size(13)
                 .line_height_px(17)
                 .font_weight(500)
                 .text_color(to_rgba(palette::kDim))
                 .child(qh_gui::text("Дополнительные моды для игры")));
}

// A column that takes the card's remaining height and may shrink below its content.
qh_gui::Element filling_column() {
  return qh_gui::div().flex_col().grow(1).shrink(1).basis(qh_gui::kAuto).min_h(px(0));
}

}  // namespace

// Joins the parts with a colon, so "addon-w" and "maps" give "addon-w:maps". The keys name both
// element ids and kept animation state, in this dialog and in the action button, so a new use
// needs its own prefix, or two pieces of state would meet under one key.
std::string addon_key(std::string_view prefix, std::string_view slug) {
  std::string key(prefix);
  key += ':';
  key += slug;
  return key;
}

// Roomy puts 40 above and below a message that stands alone. Compact uses 6 and 2, because the
// offline note is followed by cards.
qh_gui::Element state_message(std::string text, MessageSpace space) {
  const bool compact = space == MessageSpace::Compact;
  return qh_gui::div()
      .w(qh_gui::pct(100))
      .flex_none()
      .text_align(qh_gui::TextAlign::Center)
      .text_size(14)
      .line_height_px(18)
      .text_color(to_rgba(palette::kDim))
      .padding({compact ? 6.0f : 40.0f, 0, compact ? 2.0f : 40.0f, 0})
      .child(qh_gui::text(std::move(text)));
}

// The icon scales with the tile: at 56 it is drawn at 30.8.
qh_gui::Element icon_placeholder(float size) {
  return tile(size).items_center().justify_center().child(widgets::icon("icons/box.svg", 0.55f * size, palette::kDim));
}

qh_gui::Element tag_chip(std::string text) {
  return qh_gui::div()
      .flex_none()
      .padding({2, 9, 2, 9})
      .text_size(11)
      .line_height_px(14)
      .text_color(to_rgba(palette::kMuted))
      .bg(to_rgba(palette::kWhite.at(0.05f)))
      .border(1, to_rgba(palette::kBorder))
      .rounded(9999)
      .child(qh_gui::text(std::move(text)));
}

// Used by both the close button and the backdrop. It only changes the overlay store; the view
// learns of it in on_overlay_changed, which also releases the clock.
void close_dialog(qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).overlay.update(cx, [](state::overlay::OverlayStore& o, auto& ocx) {
    o.close(Overlay::Addons, ocx);
  });
}

// The view keeps its subscriptions as members, so they live as long as it does. Each observer does
// only what its store calls for: a redraw, a new look at the clock rule, or both.
qh_gui::Entity<AddonsModal> AddonsModal::open(qh_gui::App& cx) {
  const stores::Stores s = stores::Stores::get(cx);
  auto view = cx.new_entity<AddonsModal>([&](qh_gui::Context<AddonsModal>& vcx) {
    AddonsModal v;
    // Taken from the store at the start, so the first overlay change is compared with the real
    // state.
    v.is_open = s.overlay.read().is_open(Overlay::Addons);
    v.overlay_sub = vcx.observe(s.overlay, [](AddonsModal& m, auto, auto& c) { m.on_overlay_changed(c); });
    // Work starting or ending changes both what the cards show and whether the clock is needed.
    v.addons_sub = vcx.observe(s.addons, [](AddonsModal& m, auto, auto& c) {
      m.apply_clock_rule(c.app());
      c.notify();
    });
    // Redraws the icons once a requested picture is ready or has failed.
    v.images_sub = vcx.observe(s.images, [](AddonsModal&, auto, auto& c) { c.notify(); });
    // Status matters here only through the clock rule, so there is no redraw.
    v.status_sub = vcx.observe(s.status, [](AddonsModal& m, auto, auto& c) { m.apply_clock_rule(c.app()); });
    // Ticks are ignored unless this dialog holds the clock; otherwise it would redraw for
    // animations it is not running.
    v.clock_sub = vcx.observe(s.clock, [](AddonsModal& m, auto, auto& c) {
      if (m.clock_active) c.notify();
    });
    return v;
  });
  // The observers see only later changes, so the rule is applied once by hand for the state found
  // at opening. It runs on the finished entity, since it changes the view's own clock_active.
  view.update(cx, [](AddonsModal& v, auto& vcx) { v.apply_clock_rule(vcx.app()); });
  return view;
}

// Runs on any change of the overlay store, including those about other overlays, so it has to work
// out for itself whether this dialog opened or closed.
void AddonsModal::on_overlay_changed(qh_gui::Context<AddonsModal>& cx) {
  qh_gui::App& app = cx.app();
  const stores::Stores s = stores::Stores::get(app);
  const bool now_open = s.overlay.read().is_open(Overlay::Addons);
  // Only the step from closed to open loads the list. The test must come before is_open is
  // overwritten below, or that step could no longer be seen.
  if (now_open && !is_open) {
    s.addons.update(app, [](state::addons::AddonsStore& a, auto& acx) { a.load(acx); });
  }
  // Set before the clock rule runs, because the rule reads it.
  is_open = now_open;
  apply_clock_rule(app);
  cx.notify();
}

// Decides whether the dialog needs animation ticks and passes on only a change of that answer.
// Call it after any change to is_open, the status or the add-ons' work. If the dialog is closed
// during a download, the answer turns false and the clock is let go although the work continues;
// reopening takes it again.
void AddonsModal::apply_clock_rule(qh_gui::App& cx) {
  const stores::Stores s = stores::Stores::get(cx);
  const bool need = is_open && s.status.read().active && s.addons.read().work_in_flight() && !cx.reduced_motion();
  // Store changes come often, and most leave the answer as it was; the clock is told only when it
  // differs.
  if (need == clock_active) return;
  clock_active = need;
  s.clock.update(cx, [&](clock::AnimClock& c, qh_gui::Context<clock::AnimClock>& ccx) {
    c.set_active(kAddonsClockKey, need, frame::kFramesPerSecond, ccx);
  });
}

// Builds the scrolling column and, when the content does not fit, a scrollbar beside it. The
// scroll measurements come from an earlier layout, since this frame's rows are not laid out yet.
// The fingerprint taken from them is handed to check_layout together with the live scroll handle.
qh_gui::Element AddonsModal::list(qh_gui::Window& window, qh_gui::App& cx) {
  // Half a pixel is tolerated, so a rounding remainder such as 0.3 does not bring up a scrollbar.
  // When there is one, the right padding grows from 6 to 14 to keep the cards clear of it.
  const bool overflowing = scroll.max_offset().y > 0.5f;
  *scroll_fingerprint = views::news::scrollbar::scroll_fingerprint(scroll);
  qh_gui::Element list = qh_gui::scroll_col(scroll)
                             .id("addons-list")
                             .flex_col()
                             .grow(1)
                             .shrink(1)
                             .basis(qh_gui::kAuto)
                             .min_h(px(0))
                             .gap(10)
                             .padding({0, overflowing ? 14.0f : 6.0f, 6, 0});
  fill_list(list, stores::Stores::get(cx).addons.read().list, window, cx);
  // The scrollbar is added to this holder and not to the list, so it stays in place while the rows
  // scroll.
  qh_gui::Element holder = filling_column().relative().child(std::move(list));
  if (overflowing) {
    holder.child(views::news::scrollbar::scrollbar("addons-scrollbar", scroll, dialog_scrollbar_style(), window, cx));
  }
  return std::move(holder).child(views::news::scrollbar::check_layout(scroll_fingerprint, scroll));
}

// The heading keeps its height and the list column takes what is left under the 574 limit, so a
// long list scrolls inside the card instead of stretching it.
qh_gui::Element AddonsModal::render(qh_gui::Window& window, qh_gui::Context<AddonsModal>& cx) {
  qh_gui::App& app = cx.app();
  qh_gui::Element card =
      widgets::modal_card("addons-modal-content", kCardWidth)
          .max_h(px(574))
          .flex_col()
          .child(frame::close_button("addons-close-btn", "addons-close-hover",
                                     [](qh_gui::EventContext& ecx) { close_dialog(ecx.app()); }, window, app))
          .child(heading())
          .child(filling_column().overflow_hidden().padding({8, 0, 0, 0}).child(list(window, app)));
  return widgets::centered_layer(frame::backdrop("addons-overlay", frame::kBackdropAlpha,
                                                 [](qh_gui::EventContext& ecx) { close_dialog(ecx.app()); }),
                                 std::move(card));
}

}  // namespace qh_ui::modals::addons
