// The changelog dialog and its link actions.
#include "qh_ui/modals/changelog.hpp"

#include <algorithm>
#include <cmath>

#include "frame.hpp"
#include "qh_ui/modals/addons.hpp"
#include "qh_ui/modals/settings/parts.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/markdown.hpp"
#include "qh_ui/views/news/scrollbar.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::changelog {
namespace {

using qh_gui::px;
using state::changelog::ChangelogStore;
using state::changelog::VersionsState;
using state::overlay::Overlay;
using state::overlay::OverlayStore;
using widgets::Anim;
using widgets::Color;
using widgets::text_line;
using widgets::to_rgba;
namespace scrollbar = views::news::scrollbar;

// Draws a card that shows either the current changes or the earlier versions, and carries out the
// links clicked in the changes. Each render reads the changelog store, lets follow_store reset the
// scroll positions, then builds the header, one scroll area and the footer. The view observes that
// store, so the button that switches views only has to update it and the redraw follows. Hover
// progress lives in animations looked up by string key, so the keys must stay the same from frame
// to frame.
constexpr float kCardWidth = 560;
// The most the changes or the version list show before they scroll.
constexpr float kScrollHeight = 385;
constexpr widgets::Easing kSoftEase{0.25f, 0.1f, 0.25f, 1};

// The grey border towards the accent at 40%, mixed as the changelog mixes.
Color accent_border(float t) { return mix_premultiplied(palette::kBorder, palette::kAccent.at(0.4f), t); }

// A remaining scroll range of 0.4 px counts as fitting and 0.6 px as overflowing, so a sub-pixel
// remainder of the layout does not bring up a scrollbar.
bool overflows(const qh_gui::ScrollHandle& scroll) { return scroll.max_offset().y > 0.5f; }

// Asks for one more frame when the area's overflow no longer matches the frame's.
qh_gui::Element overflow_watcher(const std::shared_ptr<std::uint64_t>& stored, const qh_gui::ScrollHandle& scroll) {
  *stored = overflows(scroll) ? 1 : 0;
  // The frame being built relies on the value just stored, while the callback asks the handle
  // again later. A frame built without a scrollbar stores 0; if the callback then yields 1, the
  // two differ and the frame is out of date.
  return scrollbar::layout_watcher(stored, [scroll] { return overflows(scroll) ? std::uint64_t{1} : 0; });
}

qh_gui::Element placeholder_text(std::string text) {
  return qh_gui::div()
      .flex_none()
      .p(20)
      .text_align(qh_gui::TextAlign::Center)
      .text_size(13)
      .line_height_px(17)
      .text_color(to_rgba(palette::kMuted))
      .child(qh_gui::text(std::move(text)));
}

// The index is part of the row's id and of both animation keys, so hover progress belongs to a
// position in the list and not to a version. If the list changes, whatever item lands in a
// position takes over its progress.
qh_gui::Element version_row(const state::changelog::VersionItem& item, std::size_t i, qh_gui::Window& window,
                            qh_gui::App& cx) {
  // Two animations, because the colours take 200 ms and the lift 150 ms; a single one could not
  // give both speeds.
  auto colors = Anim::keyed("changelog-version-colors#" + std::to_string(i), 200, kSoftEase, window, cx);
  auto lift = Anim::keyed("changelog-version-lift#" + std::to_string(i), 150, kSoftEase, window, cx);
  const float r = Anim::value(colors, window, cx);
  const float l = Anim::value(lift, window, cx);
  qh_gui::Element row =
      qh_gui::div()
          .id("changelog-version-item#" + std::to_string(i))
          .relative()
          .lift(l)
          .flex_row()
          .flex_none()
          .items_center()
          .justify_between()
          .gap(12)
          .w(qh_gui::pct(100))
          .padding({10, 14, 10, 14})
          .bg(to_rgba(mix_premultiplied(palette::kWhite.at(0.03f), palette::kAccent.at(0.08f), r)))
          .border(1, to_rgba(accent_border(r)))
          .rounded(10)
          .cursor(qh_gui::Cursor::PointingHand)
          .on_hover([colors, lift](bool over, qh_gui::EventContext& ecx) {
            // Entering and leaving only turn the two animations on or off; the colours and the
            // lift follow from the values read at the top of the function when the row is built
            // again.
            Anim::update_on(colors, over, ecx.app());
            Anim::update_on(lift, over, ecx.app());
          })
          .on_click([item](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) {
            // The listener owns a copy of the item, so the click still has its version even if the
            // store's list has been replaced since the row was drawn.
            state::changelog::on_version_clicked(ecx.app(), item);
          })
          .child(qh_gui::div()
                     .flex_col()
                     .gap(2)
                     .min_w(px(0))
                     .child(text_line(item.title, 14, 600, 18, palette::kText).ellipsis())
                     .child(text_line(item.subtitle, 12, 400, 16, palette::kMuted)));
  // An empty date adds no child, so the row has no blank column or gap for it. A date that is
  // there keeps its full width, and a long title gives way to it with an ellipsis.
  if (!item.date.empty()) row.child(text_line(item.date, 12, 400, 16, palette::kMuted).no_wrap().flex_none());
  return row;
}

// One of the two scrolling areas: its id, its right padding with and without
// the scrollbar, and that scrollbar.
struct ScrollArea {
  const char* id;
  const char* scrollbar_id;
  float padding_beside_bar;
  float padding_alone;
  // Held by reference, so the style must live as long as the area that names it; the two areas
  // below last for the whole run of the program.
  const scrollbar::BarStyle& bar;
};
// The changes keep 18 px free at the right beside the scrollbar and 8 px without it; the versions
// below use 8 px and 0.
const ScrollArea kChangesArea{"changelog-body", "changelog-scrollbar", 18, 8, scrollbar::BarStyle::ACCENT};
const ScrollArea kVersionsArea{"changelog-versions", "changelog-versions-scrollbar", 8, 0,
                               addons::dialog_scrollbar_style()};

// `inner` scrolling at most kScrollHeight tall, with the scrollbar while it
// overflows and the watcher of that overflow.
qh_gui::Element scroll_area(const ScrollArea& area, const qh_gui::ScrollHandle& scroll,
                            const std::shared_ptr<std::uint64_t>& overflow, qh_gui::Element inner,
                            qh_gui::Window& window, qh_gui::App& cx) {
  // The new content has not been laid out yet, so this answer can only come from an earlier
  // layout. It decides both the padding and the scrollbar, which therefore always agree within one
  // frame.
  const bool over = overflows(scroll);
  qh_gui::Element content = qh_gui::div().relative().flex_col();
  content.child(qh_gui::scroll_col(scroll)
                    .id(area.id)
                    .flex_col()
                    .max_h(px(kScrollHeight))
                    .padding({0, over ? area.padding_beside_bar : area.padding_alone, 0, 0})
                    .child(std::move(inner)));
  // The bar is a sibling of the scrolling column inside the relative box, so it stays in place
  // while the content moves.
  if (over) content.child(scrollbar::scrollbar(area.scrollbar_id, scroll, area.bar, window, cx));
  // Added whether or not the area overflows now, since the change can go either way: content may
  // outgrow the height limit or shrink back under it.
  return std::move(content).child(overflow_watcher(overflow, scroll));
}

// The changes as rich text; its links open pages or other parts of the launcher.
qh_gui::Element changes(const ChangelogStore& store, qh_gui::Window& window, qh_gui::App& cx) {
  auto handler = std::make_shared<const views::markdown::LinkHandler>(
      [](const qh_logic::markdown::RunLink& link, qh_gui::EventContext& ecx) { on_markdown_link(link, ecx.app()); });
  return qh_gui::div().flex_none().child(
      views::markdown::MarkdownElement{.blocks = store.blocks,
                                       .id = "changelog-markdown",
                                       .on_link = std::move(handler),
                                       .variant = views::markdown::MarkdownVariant::Changelog}
          .into_any_element(window, cx));
}

// The earlier versions, or the line standing for them while they load or
// when they cannot be had.
qh_gui::Element version_list(const VersionsState& versions, qh_gui::Window& window, qh_gui::App& cx) {
  // The first two cases return at once, so the items are read only when the versions are loaded.
  switch (versions.kind) {
    case VersionsState::Kind::NotLoaded:
      return placeholder_text("Загрузка…");
    case VersionsState::Kind::Unavailable:
      return placeholder_text("Список версий недоступен");
    case VersionsState::Kind::Loaded:
      break;
  }
  // A loaded but empty list gives an empty column; no placeholder line takes its place.
  qh_gui::Element list = qh_gui::div().flex_none().flex_col().gap(8);
  // Copied: a row's listeners may change the store while this frame is built.
  const auto items = versions.items;
  for (std::size_t i = 0; i < items.size(); ++i) list.child(version_row(items[i], i, window, cx));
  return list;
}

// The title, and under it the meta line when there is one.
qh_gui::Element header(const std::string& title_text, const std::optional<std::string>& meta) {
  qh_gui::Element header = qh_gui::div().flex_col().margin({px(0), px(0), px(28), px(0)});
  qh_gui::Element title = text_line(title_text, 20, 700, 25, palette::kText).id("changelog-title");
  // The 6 px gap belongs to the title and is set only when a meta line follows, so a title on its
  // own keeps just the header's 28 px below it.
  if (meta) title.margin({px(0), px(0), px(6), px(0)});
  header.child(std::move(title));
  if (meta) header.child(text_line(*meta, 13, 500, 17, palette::kDim));
  return header;
}

// The button switching between the changes and the earlier versions.
qh_gui::Element switch_button(bool versions_open, qh_gui::Window& window, qh_gui::App& cx) {
  auto prev = Anim::keyed("changelog-prev-btn", 200, kSoftEase, window, cx);
  const float v = Anim::value(prev, window, cx);
  // The icon and the label share this one colour, so they brighten together.
  const Color text = mix_premultiplied(palette::kMuted, palette::kText, v);
  return widgets::on_hover_anim(
      qh_gui::div()
          .id("changelog-prev-btn")
          .flex_row()
          .flex_none()
          .items_center()
          .gap(6)
          .padding({8, 12, 8, 12})
          .rounded(10)
          .bg(to_rgba(mix_premultiplied(palette::kAccent.at(0), palette::kAccent.at(0.08f), v)))
          .border(1, to_rgba(accent_border(v)))
          .cursor(qh_gui::Cursor::PointingHand)
          .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) {
            sound::play(ecx.app(), sound::SoundKind::Click);
            // The click makes the same call under both labels, so which view comes next is left to
            // the store and not decided here.
            stores::Stores::get(ecx.app()).changelog.update(ecx.app(),
                                                            [](ChangelogStore& c, auto& ccx) { c.load_versions(ccx); });
          })
          .child(widgets::icon("icons/chevron-left.svg", 16, text))
          .child(text_line(versions_open ? "Назад к изменениям" : "Предыдущие версии", 13, 500, 17, text).no_wrap()),
      prev);
}

qh_gui::Element footer(bool versions_open, qh_gui::Window& window, qh_gui::App& cx) {
  return qh_gui::div()
      .flex_row()
      .margin({px(14), px(0), px(0), px(0)})
      .padding({12, 0, 0, 0})
      .borders({1, 0, 0, 0}, to_rgba(palette::kBorder))
      .child(switch_button(versions_open, window, cx));
}

// The core and the folder come by value, so the coroutine owns them while it is suspended and does
// not depend on the caller's variables.
qh_gui::Task<void> open_mods_folder(std::shared_ptr<qh_core::CoreApi> core, std::string game_dir, qh_gui::App& app) {
  std::optional<std::string> dir;
  // An empty setting is passed on as no folder at all, so the core never receives an empty path
  // from here.
  if (!game_dir.empty()) dir = std::move(game_dir);
  const auto opened = co_await stores::await_core(app, core->open_mods_folder(std::move(dir)));
  // The order matters: `*opened` may be looked at only once `opened` is known to hold something.
  // No answer and success both end quietly; only an error from the core goes on to the message.
  if (!opened || *opened) co_return;
  settings::parts::show_open_folder_error(app, opened->error());
}

// The changelog is closed before the name is looked at, so a name that matches no branch still
// closes the dialog, but without a sound.
void open_modal_link(const std::string& name, qh_gui::App& cx) {
  const stores::Stores s = stores::Stores::get(cx);
  s.overlay.update(cx, [](OverlayStore& o, auto& ocx) { o.close(Overlay::Changelog, ocx); });
  if (name == "mods") {
    sound::play(cx, sound::SoundKind::Click);
    // The folder is read from the settings at the moment of the click, so a later change of the
    // setting does not affect this run. Detaching lets the task go on after this function returns.
    cx.spawn([core = s.core, dir = s.settings.read().settings.gameDir](qh_gui::App& app) {
        return open_mods_folder(core, dir, app);
      }).detach();
  } else if (name == "addons") {
    sound::play(cx, sound::SoundKind::Click);
    s.overlay.update(cx, [](OverlayStore& o, auto& ocx) { o.open_overlay(Overlay::Addons, ocx); });
    s.addons.update(cx, [](state::addons::AddonsStore& a, auto& acx) { a.load(acx); });
  } else if (name == "support") {
    sound::play(cx, sound::SoundKind::Click);
    s.overlay.update(cx, [](OverlayStore& o, auto& ocx) { o.open_overlay(Overlay::Support, ocx); });
  } else if (name == "settings") {
    sound::play(cx, sound::SoundKind::Click);
    // The draft is asked for before the overlay opens, the reverse of the order in the addons
    // branch, so the settings dialog is not put on screen ahead of it.
    s.settings.update(cx, [](state::settings::SettingsStore& st, auto& scx) { st.open_draft(scx); });
    s.overlay.update(cx, [](OverlayStore& o, auto& ocx) { o.open_overlay(Overlay::Settings, ocx); });
  }
}

}  // namespace

// Mixes alpha linearly and weighs each colour channel by its alpha, then divides by the mixed
// alpha to get a plain colour back. Halfway between white at 0.03 and the accent at 0.08 the alpha
// is 0.055, and the accent makes up 0.04 / 0.055, about 73% of the colour, instead of half. The
// more opaque end therefore dominates the hue.
Color mix_premultiplied(Color from, Color to, float t) {
  // Written as a negation so that a NaN progress also gives `from`; with `t <= 0` it would slip
  // through into the arithmetic.
  if (!(t > 0)) return from;
  // The exact end colour is returned here, so a finished animation carries no rounding error.
  if (t >= 1) return to;
  const float a = from.alpha + (to.alpha - from.alpha) * t;
  // With t strictly between 0 and 1, two fully transparent ends give an alpha of 0, which the
  // division below could not take. The result stays invisible but carries the channels of `to`.
  if (a <= 0) return Color{to.red, to.green, to.blue, 0};
  auto channel = [&](std::uint8_t c1, std::uint8_t c2) {
    // When `from` is fully transparent its term vanishes and the result is simply c2 for every t,
    // so a fill that fades in from alpha 0 keeps its hue and only gains opacity.
    const float v = (c1 * from.alpha + (c2 * to.alpha - c1 * from.alpha) * t) / a;
    // Clamped before the cast, because converting a float outside the range of the byte type is
    // undefined.
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
  };
  return Color{channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue), a};
}

// For a modal link the text is a name for open_modal_link; for other kinds it is the address to
// open. Opening an address leaves the changelog on screen and plays no sound here.
void on_markdown_link(const qh_logic::markdown::RunLink& link, qh_gui::App& cx) {
  if (link.kind == qh_logic::markdown::RunLink::Kind::Modal) {
    open_modal_link(link.text, cx);
    return;
  }
  // An empty target or a bare "#" leads nowhere, so the click is dropped before a task is started.
  if (link.text.empty() || link.text == "#") return;
  cx.spawn([core = stores::Stores::get(cx).core, url = link.text](qh_gui::App& app) -> qh_gui::Task<void> {
      (void)co_await stores::await_core(app, core->open_external(url));
    }).detach();
}

// Serves both the close button and the backdrop. open_modal_link closes the overlay directly
// instead, since its branches play the click themselves and the sound would otherwise come twice.
void close_dialog(qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).overlay.update(cx, [](OverlayStore& o, auto& ocx) { o.close(Overlay::Changelog, ocx); });
}

qh_gui::Entity<ChangelogModal> ChangelogModal::open(qh_gui::App& cx) {
  const auto store = stores::Stores::get(cx).changelog;
  return cx.new_entity<ChangelogModal>([&](qh_gui::Context<ChangelogModal>& vcx) {
    ChangelogModal v;
    // The callback only asks for a redraw and takes nothing from the store, because render reads
    // it afresh.
    v.subscription = vcx.observe(store, [](ChangelogModal&, auto, auto& c) { c.notify(); });
    return v;
  });
}

// Compares the store with what the previous frame saw and moves a scroll area to the top when its
// content counts as new.
void ChangelogModal::follow_store(const ChangelogStore& store) {
  const bool versions_open = store.show_versions;
  // The changes go back to the top for a new generation and also on the return from the versions.
  // A new generation that arrives while the versions are open resets only the changes, not the
  // list being read.
  if (store.generation != seen_generation || (seen_versions_open && !versions_open)) {
    seen_generation = store.generation;
    body_scroll.set_offset({0, 0});
  }
  // Holds only for the frame in which the list opens; resetting on every frame would make it
  // impossible to scroll.
  if (versions_open && !seen_versions_open) versions_scroll.set_offset({0, 0});
  // Stored last, because both checks above need the previous frame's value.
  seen_versions_open = versions_open;
}

qh_gui::Element ChangelogModal::render(qh_gui::Window& window, qh_gui::Context<ChangelogModal>& cx) {
  qh_gui::App& app = cx.app();
  const ChangelogStore& store = stores::Stores::get(app).changelog.read();
  // Runs before the scroll areas are built, so this frame already uses the reset offsets.
  follow_store(store);
  const bool versions_open = store.show_versions;
  // Each view has its own scroll handle and overflow cell, so the measurements of one never decide
  // the scrollbar of the other.
  qh_gui::Element content =
      versions_open ? scroll_area(kVersionsArea, versions_scroll, versions_overflow,
                                  version_list(store.versions, window, app), window, app)
                    : scroll_area(kChangesArea, body_scroll, body_overflow, changes(store, window, app), window, app);
  // The automatic width lets the card follow its content, but only between 480 and 560 px.
  qh_gui::Element card =
      widgets::modal_card("changelog-card", kCardWidth)
          .w(qh_gui::kAuto)
          .min_w(px(480))
          .max_w(px(kCardWidth))
          .flex_col()
          .child(frame::close_button("changelog-close-btn", "changelog-close-btn",
                                     [](qh_gui::EventContext& ecx) { close_dialog(ecx.app()); }, window, app))
          .child(header(store.title, store.meta))
          .child(std::move(content))
          .child(footer(versions_open, window, app));
  return widgets::centered_layer(frame::backdrop("changelog-overlay", frame::kBackdropAlpha,
                                                 [](qh_gui::EventContext& ecx) { close_dialog(ecx.app()); }),
                                 std::move(card));
}

}  // namespace qh_ui::modals::changelog
